// Restore verbs: asking for the data of objects by id (ObjRtrv), the
// server-driven restore (NoQueryRestore), listing and cancelling the
// server's restartable restores, and draining what is left of a server
// stream when a restore stops early, so that the session can be used again.
#pragma once

#include <cstdint>

#include "dates.h"
#include "filespec.h"

struct Sess_o;

// Verb codes of this family.
enum {
  VERB_OBJ_RTRV = 72,
  VERB_NO_QUERY_RESTORE = 83,
  VERB_END_NO_QUERY_RESTORE = 85,
  VERB_MEDIA_MOUNT = 87,
  VERB_RESTORE_QRY = 98,
  VERB_RESTORE_QRY_RESP = 99,
  VERB_CANCEL_RESTORE = 100,
};

// Repository selectors.
enum {
  REPOSITORY_ALL = 1,
  REPOSITORY_ARCHIVE = 10,
  REPOSITORY_BACKUP = 11,
  REPOSITORY_ANY_MATCH = 12,
  REPOSITORY_DISASTER_BACKUP = 13,
};

// Sizes, header included.
enum {
  OBJ_RTRV_FIXED_SIZE = 10,
  NO_QUERY_RESTORE_FIXED_SIZE = 58,
  RESTORE_QRY_FIXED_SIZE = 20,
  RESTORE_QRY_RESP_FIXED_SIZE = 65,
  CANCEL_RESTORE_SIZE = 26,
  // The options record the restore engine fills; answers add the restore's
  // id at the server behind it.
  RESTORE_OPTIONS_SIZE = 28,
  RESTORE_OPTIONS_ANSWER_SIZE = 32,
  // The buffers cuGetRestQryResp writes the node name and owner into:
  // 64 characters and the terminator.
  RESTORE_QRY_NAME_SIZE = 65,
};

// Byte offsets of the options record.
enum {
  RESTORE_OPT_STARTED = 0,        // 7-byte date, answers only
  RESTORE_OPT_POINT_IN_TIME = 7,  // 7-byte date, answers only
  RESTORE_OPT_OBJECT_TYPES = 14,  // 1 files, 2 directories, 5 both
  RESTORE_OPT_PROMPT_MODE = 15,   // 1 mount questions wanted, 2 not
  RESTORE_OPT_CONSTANT = 16,      // always 2
  RESTORE_OPT_IF_NEWER = 17,      // 1: if-newer set or replace mode 3
  RESTORE_OPT_BYTE_18 = 18,
  RESTORE_OPT_BYTE_19 = 19,
  RESTORE_OPT_TXN_BYTE_LIMIT = 20,
  RESTORE_OPT_CONFIRM_SIZE = 24,
  RESTORE_OPT_RESTORE_ID = 28,    // answers only
};

// Sends ObjRtrv for count object ids (high word, low word each).
int cuObjRtrv(Sess_o *sess, const uint32_t (*ids)[2], uint16_t count, uint8_t repository, uint8_t mountWait);

// Sends NoQueryRestore. The specification's file-space id must be set.
// options is the 28-byte options record; block (of blockLength bytes) the
// no-query restore options block; pointInTime NULL sends minus infinity.
int cuNoQryRestore(Sess_o *sess, fileSpec_t *spec, const char *node, const char *owner,
                   const unsigned char *options, uint32_t restart, const unsigned char *block,
                   uint16_t blockLength, const nfDate *pointInTime);

// Sends VB_RestoreQry inside the caller's transaction.
int cuRestQry(Sess_o *sess, const char *node, const char *owner);

// Reads one answer of VB_RestoreQry. node and owner are buffers of
// RESTORE_QRY_NAME_SIZE bytes, options one of RESTORE_OPTIONS_ANSWER_SIZE.
// *block points into the session's verb buffer until the next verb is
// received. 0, the server's abort reason, 121 at the end, or 136.
int cuGetRestQryResp(Sess_o *sess, char *node, char *owner, unsigned char *options, const unsigned char **block,
                     uint16_t *blockLength);

// Cancels the restartable restore of this id at the server, begun at
// started: BeginTxn, CancelRestore and the server's EndTxn. 0 or the
// server's abort reason.
int cuCancelRestore(Sess_o *sess, uint32_t restoreId, const nfDate *started);

// Drains a server stream up to its EndTxn, refusing every Confirm.
int cuFlushServerStream(Sess_o *sess);

// Drains a no-query restore stream up to EndNoQueryRestore, refusing every
// question and aborting every transaction on the way.
int cuFlushServer(Sess_o *sess);
