// The inbound acceptor of server-prompted scheduling: it owns the listening
// endpoint, a communication object of its own (not tied to a session) in a
// small pool, accepts one connection at a time into a session's
// communication object, and reports the listening address and port as the
// texts the scheduler sends to the server.
//
// It can also run an accept loop that hands each connection, in a new pool
// and communication object of its own, to a session function through a
// starter.
#pragma once

#include <cstdint>

#include "commobj.h"
#include "options.h"

struct AcceptorObj;

// The record a session function of the accept loop receives: the
// connection's communication object, its pool, the acceptor's argument.
struct acceptorSessionRecord_t {
  CommObj *comm;
  int pool;
  void *argument;
};

typedef int (*acceptorSessionFunction_t)(void *record);

// Runs a session function with its record, on a thread or process of its
// own or at once; the first slot is the start operation. 0 or an error.
struct acceptorStarter_t {
  int (*start)(acceptorStarter_t *starter, acceptorSessionFunction_t function, void *record, int flags,
               const char *name);
};

// The values of acceptorGetValue.
enum { ACCEPTOR_VALUE_ADDRESS = 1, ACCEPTOR_VALUE_PORT = 2 };

struct acceptorPrivate_t {
  CommObj *listening;
  acceptorSessionFunction_t sessionFunction;
  void *argument;
  int pool;  // MEMPOOL_INVALID when none
  uint16_t method;
  int32_t nonBlocking;
  clientOptions *optionValues;
};

// The object. Slot order is part of the interface.
struct AcceptorObj {
  int (*acceptorInit)(AcceptorObj *obj, CommInfo *info);                                      // 0
  int (*acceptOne)(AcceptorObj *obj, CommObj *target);                                        // 1
  int (*acceptor)(AcceptorObj *obj, acceptorStarter_t *starter, CommInfo *info);              // 2
  int (*acceptorTerm)(AcceptorObj *obj);                                                      // 3
  int (*acceptorGetValue)(AcceptorObj *obj, uint8_t item, char *text);                         // 4
  acceptorPrivate_t *privateData;  // follows the object in the same block
};

AcceptorObj *new_AcceptorObj(acceptorSessionFunction_t function, void *argument, uint16_t method,
                             int32_t nonBlocking, clientOptions *optionValues);
void delete_AcceptorObj(AcceptorObj *obj);

// Loads the method into the listening object, takes its options from info
// (methods 1, 12 and 13 only, else 156) or from the option values, and
// listens.
int acceptorInit(AcceptorObj *obj, CommInfo *info);
// Accepts one connection into target; 101 when the user stopped the wait,
// -50 when the listener can no longer accept.
int acceptOne(AcceptorObj *obj, CommObj *target);
// The accept loop; returns the code that ended it.
int acceptor(AcceptorObj *obj, acceptorStarter_t *starter, CommInfo *info);
int acceptorTerm(AcceptorObj *obj);
// Item 1: the listening address text (text holds OPT_NAME_SIZE bytes);
// item 2: the listening port in decimal (TCP_VALUE_TEXT_SIZE bytes). Any
// other item returns 0 and writes nothing.
int acceptorGetValue(AcceptorObj *obj, uint8_t item, char *text);
// The per-connection set-up of the accept loop: a new pool of the
// listener's size and a communication object in it, loaded and given its
// options. 0, 102 or the method's code.
int createInboundCommObject(acceptorPrivate_t *data, CommObj **comm, int *pool, CommInfo *info);
