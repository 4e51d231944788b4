// Answers of the backup, archive and archive-description queries, read one
// per call, and ServerAttrib, what an answer says about one stored version.
//
// The server streams one answer verb per matching object and ends the
// stream with EndTxn. Each parser receives the next verb into the session's
// verb buffer and returns 0 for an answer, 121 at the end of the list, 2
// when the query matched nothing, another abort reason as the server gave
// it, and 136 for a verb out of sequence or a field that lies outside the
// verb or beyond the caller's buffer. An answer whose attribute block is of
// a format this client does not read is logged and passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dates.h"
#include "fileio.h"
#include "kvuint64.h"

struct Sess_o;

// Verb codes of the answers.
enum {
  VERB_ARCH_QRY_RESP = 13,
  VERB_BACK_QRY_RESP = 14,
  VERB_ARCH_DESC_QRY_RESP = 15,
  VERB_BACK_QRY_RESP_ENHANCED2 = 89,
  VERB_BACK_ACTIVE_QRY_RESP = 97,
  VERB_ARCH_QRY_RESP_ENHANCED2 = 195,
};

// What the callers' buffers hold, terminator included.
enum {
  QRY_NAME_BUFFER_SIZE = 1024,         // each of the two object names
  QRY_DESCRIPTION_BUFFER_SIZE = 256,   // an archive description
  QRY_OWNER_BUFFER_SIZE = 65,
};

// Version states and the second date's year when there is none.
enum { SRV_STATE_ACTIVE = 1, SRV_STATE_INACTIVE = 2 };

// The server's facts about one stored version or copy. The directory tree
// keeps one per directory as the server stores it.
struct ServerAttrib {
  kvUint64_t objId;          // the server's number of the version or copy
  uint8_t versionState;      // 1 active, 2 inactive; archive copies 1
  nfDate insertDate;         // when the server stored it
  nfDate secondDate;         // expiration or deactivation; year 65535 when none
  uint8_t objType;           // 1 file, 2 directory, other values aggregates
  kvUint160_t restoreOrder;  // the order of the server's volumes
};
static_assert(std::is_standard_layout_v<ServerAttrib> && std::is_trivially_copyable_v<ServerAttrib>);
static_assert(sizeof(ServerAttrib) == 44 && offsetof(ServerAttrib, insertDate) == 9 &&
                  offsetof(ServerAttrib, objType) == 23 && offsetof(ServerAttrib, restoreOrder) == 24,
              "ServerAttrib is 44 bytes: id, state, two dates, type, key");

// Reads BackQryResp, BackQryRespEnhanced2 or BackActiveQryResp. fsID and
// sAttrib must not be NULL; BackActiveQryResp leaves *fsID alone and
// *sAttrib zero. hl and ll hold QRY_NAME_BUFFER_SIZE bytes.
int cuGetBackQryResp(Sess_o *sess, uint32_t *fsID, char *hl, char *ll, Attrib *attrib, ServerAttrib *sAttrib);
// Reads ArchQryResp or ArchQryRespEnhanced2; description may be NULL, else
// it holds QRY_DESCRIPTION_BUFFER_SIZE bytes.
int cuGetArchQryResp(Sess_o *sess, uint32_t *fsID, char *hl, char *ll, Attrib *attrib, ServerAttrib *sAttrib,
                     char *description);
// Reads ArchDescQryResp, answering the server's Confirm on the way with
// yes when goOn is 1, else no; a list the client cut short ends with 907.
// Every text may be NULL; description and secondText hold
// QRY_DESCRIPTION_BUFFER_SIZE bytes, owner QRY_OWNER_BUFFER_SIZE.
int cuGetArchDescQryResp(Sess_o *sess, char *description, char *owner, uint32_t *value, char *secondText,
                         nfDate *date, uint8_t *byte, int goOn);

// 1 when the names of the answer last read into the session's verb buffer
// hold a NUL byte (the names handed out end at it), else 0. A restore
// refuses such an object rather than make a shorter name of it.
int cuAnswerNamesHoldNul(Sess_o *sess);

// The text of a media class; "UNKNOWN" for a code without one.
const char *GetMediaClassName(uint8_t code);
