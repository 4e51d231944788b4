// Backup and archive verbs: the builders that insert, update, deactivate,
// rebind and rename backup versions, insert, update and delete archive
// copies, and start the backup, archive and archive-description queries.
//
// Each builder fills the session's verb buffer, sends it through the
// session's send operation and returns that operation's result; none of them
// reads a reply. Texts follow the fixed part as (offset, length) pairs.
// Object names and descriptions travel as the client holds them; owner and
// node names are converted into the server's code set (key 10). Query
// patterns have their wildcards encoded first; node names in queries are
// upper-cased. For object types 1, 2 and 255 the delimiter that begins the
// low-level name is sent as the last byte of the high-level name.
#pragma once

#include <cstdint>

#include "dates.h"
#include "filespec.h"

struct Sess_o;

// Verb codes of this family.
enum {
  VERB_ARCH_DESC_QRY = 69,
  VERB_ARCH_QRY = 70,
  VERB_BACK_QRY = 71,
  VERB_BACK_ACTIVE_QRY = 96,
  VERB_ARCH_DEL = 136,
  VERB_ARCH_INS = 137,
  VERB_ARCH_UPD = 138,
  VERB_BACK_DEL = 140,
  VERB_BACK_INS = 141,
  VERB_BACK_REBIND = 144,
  VERB_BACK_UPD = 145,
  VERB_BACK_RENAME = 150,
};

// Sizes of the fixed parts, header included.
enum {
  BACK_INS_FIXED_SIZE = 43,
  ARCH_INS_FIXED_SIZE = 47,
  BACK_UPD_FIXED_SIZE = 31,
  BACK_DEL_FIXED_SIZE = 21,
  BACK_REBIND_FIXED_SIZE = 25,
  BACK_RENAME_FIXED_SIZE = 25,
  ARCH_DEL_SIZE = 12,
  BACK_ACTIVE_QRY_SIZE = 9,
  BACK_QRY_FIXED_SIZE = 43,
  ARCH_QRY_FIXED_SIZE = 67,
  ARCH_DESC_QRY_FIXED_SIZE = 46,
  ARCH_UPD_FIXED_SIZE = 26,
};

enum { NULL_FSID = 0, NULL_MGMTCLASS = 0, NULL_COPYGROUP = 0 };

// Object types; other values are aggregates.
enum { OBJ_TYPE_FILE = 1, OBJ_TYPE_DIRECTORY = 2, OBJ_TYPE_SPLIT_AGGREGATE = 255 };

// Version states of BackQry.
enum { QRY_STATE_ACTIVE = 1, QRY_STATE_INACTIVE = 2, QRY_STATE_ANY = 3 };

// Mount-wait byte of the inserts: 2 lets the server mount a volume and
// wait for it; 1 does not.
enum { MOUNT_WAIT_NO = 1, MOUNT_WAIT_YES = 2 };

// The lowest server level that knows ArchUpd: version x 1000 + release x
// 100 + level x 10 + sub-level.
enum { ARCH_UPD_SERVER_LEVEL = 3121 };

int cuBackIns(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
              const char *owner, const unsigned char *attrib, uint16_t attribLength, uint32_t sizeHigh,
              uint32_t sizeLow, uint8_t mountWait);
int cuArchIns(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
              const char *owner, const char *description, const unsigned char *attrib, uint16_t attribLength,
              uint32_t sizeHigh, uint32_t sizeLow, uint8_t mountWait);
// owner and attrib may be NULL: their pairs are then sent as 0, 0.
int cuBackUpd(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t copyGroup, const char *owner,
              const unsigned char *attrib, uint16_t attribLength, uint16_t selector);
int cuBackDel(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t copyGroup);
int cuBackRebind(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t copyGroup, uint32_t newMgmtClass);
// Sends nothing and returns 0 when old and new names are the same.
int cuBackRename(Sess_o *sess, uint32_t fsID, uint8_t objType, const char *oldHl, const char *oldLl,
                 const char *newHl, const char *newLl);
int cuArchDel(Sess_o *sess, uint32_t idHigh, uint32_t idLow);
int cuBackActiveQry(Sess_o *sess, uint32_t fsID, uint8_t objType);
// A NULL date is sent as minus infinity.
int cuBackQry(Sess_o *sess, const char *node, fileSpec_t *spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char *owner, uint8_t state, uint8_t queryFlag, const nfDate *pointInTime);
int cuArchQry(Sess_o *sess, const char *node, fileSpec_t *spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char *owner, uint8_t queryFlag, const nfDate *insertedAfter,
              const nfDate *insertedBefore, const nfDate *secondAfter, const nfDate *secondBefore,
              const char *description);
int cuArchDescQry(Sess_o *sess, const char *node, const char *owner, const nfDate *insertedAfter,
                  const nfDate *insertedBefore, const char *description);
// 58 without sending anything to a server below level 3.1.2.1. unused is
// not carried by the verb.
int cuArchUpd(Sess_o *sess, uint32_t idHigh, uint32_t idLow, uint32_t unused, const char *owner,
              const unsigned char *attrib, uint16_t attribLength, const char *description, uint16_t selector);
// Whether object names are converted into the server's code set: never on
// this platform.
int cuNeedObjNameCharConvert(Sess_o *sess);
