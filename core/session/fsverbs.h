// File-space verbs: register, update, delete and query the node's file
// spaces at the server, and read the query's answers.
//
// FSAdd, FSUpd and FSDel each run a transaction of their own (BeginTxn,
// the verb, EndTxn with a commit vote); FSQry leaves its transaction open
// for the FSQryResp answers that cuGetFSQryResp reads one per call. Names
// and types travel in the server's code set, the information field as the
// caller gives it.
#pragma once

#include <cstdint>

#include "dates.h"
#include "kvuint64.h"

struct Sess_o;

// Verb codes of this family.
enum {
  VERB_FS_ADD = 176,
  VERB_FS_UPD = 177,
  VERB_FS_DEL = 178,
  VERB_FS_QRY = 179,
  VERB_FS_QRY_RESP = 180,
};

// Sizes of the fixed parts, header included.
enum {
  FS_ADD_FIXED_SIZE = 35,
  FS_UPD_FIXED_SIZE = 39,
  FS_DEL_SIZE = 9,
  FS_QRY_FIXED_SIZE = 12,
  FS_QRY_RESP_FIXED_SIZE = 53,
};

// Bits of FSUpd's update mask.
enum {
  FS_UPD_NAME = 0x01,
  FS_UPD_TYPE = 0x02,
  FS_UPD_BACKUP_START = 0x08,     // the server records its current time as the backup start
  FS_UPD_BACKUP_COMPLETE = 0x10,  // and as the backup completion
  FS_UPD_DELIMITER = 0x80,
  FS_UPD_SIZES = 0xE0,            // the delimiter with occupancy and capacity
};

// The server's abort reason for FSAdd of a name the node has already.
enum { FS_REASON_NAME_EXISTS = 19 };

// Repository selectors of FSDel.
enum {
  FS_DEL_ALL = 1,
  FS_DEL_ARCHIVE = 10,
  FS_DEL_BACKUP = 11,
  FS_DEL_ANY_MATCH = 12,
  FS_DEL_DISASTER_BACKUP = 13,
};

// What the callers' buffers hold, terminator included: an answer whose
// name or type is longer is refused with 136. At most FS_INFO_COPIED bytes
// of the information field are copied.
enum {
  FS_NAME_BUFFER_SIZE = 1024,
  FS_TYPE_BUFFER_SIZE = 32,
  FS_INFO_COPIED = 8,
};

int cuFSAdd(Sess_o *sess, const char *name, const char *type, const unsigned char *info, uint16_t infoLength,
            char delimiter, uint16_t value, uint32_t capacityHigh, uint32_t capacityLow, uint32_t occupancyHigh,
            uint32_t occupancyLow);
// Every optional argument may be NULL; a missing field is sent as zeros.
int cuFSUpd(Sess_o *sess, uint32_t fsID, uint16_t mask, const char *name, const char *type, const unsigned char *info,
            uint16_t infoLength, const kvUint64_t *capacity, const kvUint64_t *occupancy, const char *delimiter);
int cuFSDel(Sess_o *sess, uint32_t fsID, uint8_t selector);
// node may be NULL. Leaves the transaction open for the answers.
int cuFSQry(Sess_o *sess, const char *node, const char *pattern);
// The same query for one file space by its name, sent as it stands: a "*"
// or "?" in a mount point's name is no wildcard and matches only itself.
int cuFSQryName(Sess_o *sess, const char *node, const char *name);
// One answer: 0; 121 at the end, 2 when the query matched nothing, the
// server's abort reason, 136 for another verb or a field outside the verb,
// or the receive's error. Every out-parameter may be NULL; name and type
// need FS_NAME_BUFFER_SIZE and FS_TYPE_BUFFER_SIZE bytes, info
// FS_INFO_COPIED bytes; *infoLength is the length as sent.
int cuGetFSQryResp(Sess_o *sess, char *name, uint32_t *fsID, char *type, unsigned char *info, uint16_t *infoLength,
                   char *delimiter, uint16_t *value, nfDate *backupStart, nfDate *backupComplete);
