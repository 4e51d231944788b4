// The scheduler's verbs: asking the server for the next pending schedule,
// telling it when a scheduled operation starts and how it ended, listing
// the node's schedules, and reading the server's contact on an inbound
// connection in server-prompted mode.
//
// Texts sent are upper-cased and converted into the server's code set;
// texts received are converted into the client's and kept with a
// terminating zero. A received text longer than the field that keeps it,
// or a pair that reaches beyond its verb, is refused with 136: a cut
// command text or schedule name would run or report another one.
#pragma once

#include <cstdint>

#include "dates.h"

struct Sess_o;

// Verb codes of this family.
enum {
  VERB_CS_QRY_PENDING = 32,
  VERB_CS_QRY_PEND_RESP = 33,
  VERB_CS_START_OP = 34,
  VERB_CS_RESULTS = 35,
  VERB_CS_QRY_SCHEDULES = 36,
  VERB_CS_QRY_SCHED_RESP = 37,
  VERB_CS_PROMPT_CONTACT = 38,
};

// Sizes of the fixed parts, header included.
enum {
  CS_QRY_PENDING_FIXED_SIZE = 20,
  CS_QRY_PEND_RESP_FIXED_SIZE = 49,
  CS_START_OP_FIXED_SIZE = 19,
  CS_RESULTS_FIXED_SIZE = 25,
  CS_QRY_SCHEDULES_FIXED_SIZE = 8,
  CS_QRY_SCHED_RESP_FIXED_SIZE = 61,
  CS_PROMPT_CONTACT_FIXED_SIZE = 8,
  CS_CONFIRM_BUFFER_SIZE = 8,  // the buffer a ConfirmResp is received into
};

// Scheduling modes of cuGetSchedCmd.
enum { SCHED_MODE_POLLING = 1, SCHED_MODE_PROMPTED = 2 };

// Action codes 0 to 6 of a schedule.
enum { SCHED_ACTION_HIGHEST = 6 };

// Field sizes, terminating zero included.
enum {
  SCHED_PENDING_RESERVED_SIZE = 65,
  SCHED_PENDING_NAME_SIZE = 31,
  SCHED_ACTION_NAME_SIZE = 14,
  SCHED_COMMAND_SIZE = 512,
  SCHED_LIST_RESERVED_SIZE = 64,
  SCHED_LIST_NAME_SIZE = 30,
  SCHED_LIST_TEXT2_SIZE = 258,
  SCHED_LIST_TEXT3_SIZE = 512,
  SCHED_LIST_TEXT4_SIZE = 514,
  SCHED_CONTACT_NODE_SIZE = 65,  // 64 characters
};

// The pending schedule, filled by cuGetSchedCmd. When nameLength is 0 or
// less no schedule is pending and only the last four fields are filled.
struct schedPending_t {
  char reserved[SCHED_PENDING_RESERVED_SIZE];  // the scheduler's own; not filled here
  char name[SCHED_PENDING_NAME_SIZE];
  int16_t nameLength;
  nfDate windowStart;
  uint32_t valueA;
  uint32_t valueB;
  char actionName[SCHED_ACTION_NAME_SIZE];  // "Incremental" ... "Command"
  char command1[SCHED_COMMAND_SIZE];
  char command2[SCHED_COMMAND_SIZE];
  int16_t maxCmdRetries;     // negative: not set by the server
  int16_t retryPeriod;       // negative: not set by the server
  int16_t querySchedPeriod;  // negative: not set by the server
  uint32_t serverMode;
};

// One schedule of the node's listing, filled by cuReceiveScheds.
struct schedListEntry_t {
  char reserved[SCHED_LIST_RESERVED_SIZE];  // the caller's own; not filled here
  char name[SCHED_LIST_NAME_SIZE];
  char text2[SCHED_LIST_TEXT2_SIZE];
  uint32_t value1;
  char actionText[SCHED_ACTION_NAME_SIZE];  // the text of the action's message
  char text3[SCHED_LIST_TEXT3_SIZE];
  char text4[SCHED_LIST_TEXT4_SIZE];
  uint32_t value2;
  uint32_t value3;
  uint32_t value4;
  uint32_t value5;
  uint32_t value6;
  uint32_t value7;
  nfDate date;
};

// CSQryPending, then CSQryPendResp into pending: 0, 302 for an action code
// above 6, 136 or a transport code.
int cuGetSchedCmd(Sess_o *sess, schedPending_t *pending, uint16_t mode, const char *portText,
                  const char *addressText);
int SendSchedQuery(Sess_o *sess, uint16_t mode, const char *portText, const char *addressText);
int RecvSchedResp(Sess_o *sess, schedPending_t *pending);
// 0 when the server confirms, 306 when it answers no, 136 or a transport code.
int cuSendStartOp(Sess_o *sess, const schedPending_t *pending);
int cuSendSchedResult(Sess_o *sess, const schedPending_t *pending, int32_t result);
// Asks for the node's schedules inside the caller's transaction.
int cuRequestScheds(Sess_o *sess);
// The next schedule: 0, 121 at the end of the list, -1 for an action code
// outside 0 to 6, 136, the server's abort reason or a transport code.
int cuReceiveScheds(Sess_o *sess, schedListEntry_t *entry);
// The server's contact on an inbound session: 0, 307 for another node, 106
// for a contact from an address that is not the server's, 136 or a
// transport code.
int cuRecvSchedPing(Sess_o *sess);
// Prepares the session for an inbound contact.
int cuInboundInit(Sess_o *sess);
