// Backup and archive verbs, built in the session's verb buffer.
#include "backverbs.h"

#include <cassert>
#include <cstring>

#include "bigendian.h"
#include "codeset.h"
#include "kvtypes.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "optclient.h"
#include "options.h"
#include "session.h"
#include "trace.h"
#include "verbbuild.h"

using namespace verbbuild;

namespace {

// Stands in for the file spec's dirDelimiter in cuBackRename, which receives bare name strings and
// no fileSpec_t.
constexpr char THIS_PLATFORM_DELIMITER = '/';

// For any other type addNames moves or adds no delimiter: both names go out divided as the caller
// passed them.
bool splitsNames(uint8_t objType) {
  return objType == OBJ_TYPE_FILE || objType == OBJ_TYPE_DIRECTORY || objType == OBJ_TYPE_SPLIT_AGGREGATE;
}

// The two names of an object. For the split types the delimiter that begins
// the low-level name ends the high-level one; in a pattern whose low-level
// part does not begin with it, the delimiter is appended to the high-level
// pattern and the low-level pattern goes whole.
void addNames(VerbBuild *build, uint32_t highPair, uint32_t lowPair, const char *hl, const char *ll,
              char delimiter, uint8_t objType, bool pattern) {
  // A null name becomes empty text, so low[0] can be read below without a further check.
  const char *high = hl != nullptr ? hl : "";
  const char *low = ll != nullptr ? ll : "";
  uint8_t form = pattern ? TEXT_PATTERN : TEXT_AS_IS;
  // The high-level name may consist of two pieces, so it is opened and closed by hand and one pair
  // covers name and delimiter. The low-level name is a single piece and goes through addText.
  beginText(build);
  appendText(build, high);
  // With delimiter '/', "/home" and "/a.txt" go out as "/home/" and "a.txt". Only this one leading
  // byte changes sides, so the two texts joined still read the same.
  if (splitsNames(objType) && low[0] == delimiter) {
    appendBytes(build, low, 1);
    ++low;
  } else if (splitsNames(objType) && pattern) {
    // Reached only by patterns: "/home" and "*" become "/home/" and "*", and an empty low-level
    // pattern also leaves "/home/". A literal name without the leading delimiter gets none added,
    // so "/home" and "a.txt" stay as they are.
    appendBytes(build, &delimiter, 1);
  }
  endText(build, highPair, form);
  addText(build, lowPair, low, form);
}

// The head most work verbs share: file space (4-7), object type (8), the
// two names (9-16) and the copy group (17-20).
void putObjectHead(VerbBuild *build, const fileSpec_t *spec, uint8_t objType, uint32_t copyGroup) {
  // Writes through build->verb, so startVerb must have run first. The head ends at byte 20; the
  // callers put their own fields from byte 21 on.
  SetFour(build->verb + 4, spec->fsID);
  build->verb[8] = objType;
  // The names are sent as literals here, since these verbs address one object; the queries use
  // addNames with pattern set.
  addNames(build, 9, 13, spec->hl, spec->ll, spec->dirDelimiter, objType, false);
  SetFour(build->verb + 17, copyGroup);
}

// The start of both inserts: the head and the management class (21-24).
void startInsert(VerbBuild *build, Sess_o *sess, uint8_t code, uint32_t fixedSize, const fileSpec_t *spec,
                 uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup) {
  // These checks exist only in builds without NDEBUG. Elsewhere a NULL_ id would go into the verb
  // unchanged, so callers must pass real ids.
  assert(spec->fsID != NULL_FSID);
  assert(mgmtClass != NULL_MGMTCLASS);
  assert(copyGroup != NULL_COPYGROUP);
  startVerb(build, sess, code, fixedSize);
  putObjectHead(build, spec, objType, copyGroup);
  SetFour(build->verb + 21, mgmtClass);
}

// The head both object queries share: node (4-7), file space (8-11), type
// (12), the two name patterns (13-20), copy group (21-24), class (25-28)
// and owner pattern (29-32).
void startObjectQuery(VerbBuild *build, Sess_o *sess, uint8_t code, uint32_t fixedSize, const char *node,
                      const fileSpec_t *spec, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
                      const char *owner) {
  // Unlike startInsert this asserts nothing about the ids; cuBackQry checks the file space itself,
  // and class and copy group are sent as given.
  startVerb(build, sess, code, fixedSize);
  addText(build, 4, node, TEXT_UPPER_CASED | TEXT_CONVERTED);
  SetFour(build->verb + 8, spec->fsID);
  build->verb[12] = objType;
  // Sent as patterns, so a low-level part such as "*" makes addNames close the high-level pattern
  // with the spec's delimiter.
  addNames(build, 13, 17, spec->hl, spec->ll, spec->dirDelimiter, objType, true);
  // On the wire the copy group comes before the class, the reverse of the parameter order. Both
  // are plain 32-bit values, so the compiler would not notice them being swapped.
  SetFour(build->verb + 21, copyGroup);
  SetFour(build->verb + 25, mgmtClass);
  addOwnerPattern(build, 29, sess, owner);
}


// Serves the trace alone. Whatever is neither file nor directory reads as AGGR, so the text does
// not identify the type exactly.
const char *typeName(uint8_t objType) {
  if (objType == OBJ_TYPE_FILE) return "FILE";
  if (objType == OBJ_TYPE_DIRECTORY) return "DIR";
  return "AGGR";
}

// Any state other than active or inactive is traced as "*"; the verb itself carries the caller's
// byte.
const char *stateLetter(uint8_t state) {
  if (state == QRY_STATE_ACTIVE) return "A";
  if (state == QRY_STATE_INACTIVE) return "I";
  return "*";
}

// Only the value 1 reads as true. A flag of 2 would be traced as "false" although the verb carries
// 2.
const char *flagText(uint8_t flag) { return flag == 1 ? "true" : "false"; }

// Keeps null pointers away from the %s conversions of the trace, and lets cuBackRename treat a
// null name and an empty one as equal.
const char *textOf(const char *text) { return text != nullptr ? text : ""; }

bool tracingVerbs() { return Trace[TR_VERBINFO] != 0; }

// Date and time texts of a traced date.
struct DateTexts {
  // Both texts live in the struct and are returned by value, so one trace call can print several
  // dates without them overwriting each other.
  char date[DATE_TEXT_SIZE];
  char time[DATE_TEXT_SIZE];
};

// A null date is traced as minus infinity, so callers can pass their optional dates straight on.
DateTexts datesOf(const nfDate *date) {
  DateTexts texts{};
  nfDate value;
  if (date != nullptr) value = *date;
  else dateSetMinusInfinite(&value);
  dateFmt(&value, texts.date, texts.time);
  return texts;
}

}  // namespace

// Sends the insert only and reads no answer: 0 means that sendBuilt succeeded. After the shared
// head come the owner pair at 25 and the attribute pair at 29, then the size and the mount flag.
int cuBackIns(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
              const char *owner, const unsigned char *attrib, uint16_t attribLength, uint32_t sizeHigh,
              uint32_t sizeLow, uint8_t mountWait) {
  VerbBuild build;
  startInsert(&build, sess, VERB_BACK_INS, BACK_INS_FIXED_SIZE, spec, objType, mgmtClass, copyGroup);
  addText(&build, 25, owner, TEXT_CONVERTED);
  addBytes(&build, 29, attrib, attribLength);
  // The size is 64 bits in two words, high word first: 5 GiB, or 5368709120 bytes, is sizeHigh 1
  // and sizeLow 1073741824.
  SetFour(build.verb + 33, sizeHigh);
  SetFour(build.verb + 37, sizeLow);
  build.verb[42] = mountWait;
  // Traced before the send, so the arguments are on record even when the send fails. The names
  // appear as the caller gave them, before addNames moved the delimiter.
  if (tracingVerbs()) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20085, spec->fsID, typeName(objType), mgmtClass, copyGroup));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20086, textOf(spec->hl), textOf(spec->ll), textOf(owner)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20087, sizeHigh, sizeLow, static_cast<int>(attribLength),
                                      static_cast<int>(mountWait)));
  }
  int rc = sendBuilt(sess, &build);
  // A failed send is logged whether or not verb tracing is on, and the caller receives the code
  // unchanged.
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20090, rc));
  return rc;
}

// Laid out like cuBackIns up to the owner. The description pair at 29 then pushes every later
// field four bytes back: attributes to 33, size to 37 and 41, mount flag to 46.
int cuArchIns(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
              const char *owner, const char *description, const unsigned char *attrib, uint16_t attribLength,
              uint32_t sizeHigh, uint32_t sizeLow, uint8_t mountWait) {
  VerbBuild build;
  startInsert(&build, sess, VERB_ARCH_INS, ARCH_INS_FIXED_SIZE, spec, objType, mgmtClass, copyGroup);
  addText(&build, 25, owner, TEXT_CONVERTED);
  // The description is stored text here and goes as it is; the archive queries send theirs as a
  // pattern.
  addText(&build, 29, description, TEXT_AS_IS);
  addBytes(&build, 33, attrib, attribLength);
  SetFour(build.verb + 37, sizeHigh);
  SetFour(build.verb + 41, sizeLow);
  build.verb[46] = mountWait;
  if (tracingVerbs()) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20056, spec->fsID, typeName(objType), mgmtClass, copyGroup));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20057, textOf(spec->hl), textOf(spec->ll), textOf(owner)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20058, textOf(description), sizeHigh, sizeLow,
                                      static_cast<int>(attribLength), static_cast<int>(mountWait)));
  }
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20061, rc));
  return rc;
}

// The selector goes out as given. Nothing here compares it with the owner and attrib pointers, so
// the caller has to keep them consistent.
int cuBackUpd(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t copyGroup, const char *owner,
              const unsigned char *attrib, uint16_t attribLength, uint16_t selector) {
  assert(spec->fsID != NULL_FSID);
  assert(copyGroup != NULL_COPYGROUP);
  VerbBuild build;
  startVerb(&build, sess, VERB_BACK_UPD, BACK_UPD_FIXED_SIZE);
  putObjectHead(&build, spec, objType, copyGroup);
  SetTwo(build.verb + 21, selector);
  // A null owner or attrib means "not being updated": its pair is not written, and attribLength is
  // then ignored. An empty owner string is not null and does get written.
  if (owner != nullptr) addText(&build, 23, owner, TEXT_CONVERTED);
  if (attrib != nullptr) addBytes(&build, 27, attrib, attribLength);
  if (tracingVerbs()) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20097, spec->fsID, typeName(objType), copyGroup, static_cast<int>(selector)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20098, textOf(spec->hl), textOf(spec->ll), owner != nullptr ? "UPDATING" : "-",
                                      attrib != nullptr ? "UPDATING" : "-"));
  }
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20099, rc));
  return rc;
}

// The shared head is the whole request: the object is found by file space, type, names and copy
// group, whereas cuArchDel goes by object id.
int cuBackDel(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t copyGroup) {
  assert(spec->fsID != NULL_FSID);
  assert(copyGroup != NULL_COPYGROUP);
  VerbBuild build;
  startVerb(&build, sess, VERB_BACK_DEL, BACK_DEL_FIXED_SIZE);
  putObjectHead(&build, spec, objType, copyGroup);
  if (tracingVerbs()) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20083, spec->fsID, typeName(objType), copyGroup));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20088, textOf(spec->hl), textOf(spec->ll)));
  }
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20084, rc));
  return rc;
}

// The head carries the object's copy group, and the new class takes bytes 21 to 24, where the
// inserts put theirs.
int cuBackRebind(Sess_o *sess, fileSpec_t *spec, uint8_t objType, uint32_t copyGroup, uint32_t newMgmtClass) {
  assert(spec->fsID != NULL_FSID);
  assert(copyGroup != NULL_COPYGROUP);
  assert(newMgmtClass != NULL_MGMTCLASS);
  VerbBuild build;
  startVerb(&build, sess, VERB_BACK_REBIND, BACK_REBIND_FIXED_SIZE);
  putObjectHead(&build, spec, objType, copyGroup);
  SetFour(build.verb + 21, newMgmtClass);
  if (tracingVerbs()) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20093, spec->fsID, typeName(objType), copyGroup, newMgmtClass));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20094, textOf(spec->hl), textOf(spec->ll)));
  }
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20096, rc));
  return rc;
}

int cuBackRename(Sess_o *sess, uint32_t fsID, uint8_t objType, const char *oldHl, const char *oldLl,
                 const char *newHl, const char *newLl) {
  assert(fsID != NULL_FSID);
  // Renaming to the same names succeeds without sending anything. High and low parts are compared
  // separately, so "/a/" with "b" and "/a" with "/b" count as different, although addNames would
  // send both alike for a file.
  if (nls.str.strCmp(textOf(oldHl), textOf(newHl)) == 0 && nls.str.strCmp(textOf(oldLl), textOf(newLl)) == 0)
    return 0;
  VerbBuild build;
  startVerb(&build, sess, VERB_BACK_RENAME, BACK_RENAME_FIXED_SIZE);
  SetFour(build.verb + 4, fsID);
  build.verb[8] = objType;
  // Both name pairs follow the same split, and the single fsID covers old and new name, so a
  // rename cannot leave its file space.
  addNames(&build, 9, 13, oldHl, oldLl, THIS_PLATFORM_DELIMITER, objType, false);
  addNames(&build, 17, 21, newHl, newLl, THIS_PLATFORM_DELIMITER, objType, false);
  if (tracingVerbs()) {
    trPrintf(TRACE_SRC, "cuBackRename: fsID: %lu, objType: %s\n", static_cast<unsigned long>(fsID),
             typeName(objType));
    trPrintf(TRACE_SRC, "              Old Path: %s Old Name: %s\n", textOf(oldHl), textOf(oldLl));
    trPrintf(TRACE_SRC, "              New Path: %s New Name: %s\n", textOf(newHl), textOf(newLl));
  }
  int rc = sendBuilt(sess, &build);
  if (rc != 0)
    trLogPrintf(TRACE_SRC, TR_SESSION, "cuBackRename: Received rc: %d trying to send BackRename verb\n", rc);
  return rc;
}

// An archived object is addressed by its 64-bit id in two words, high word first. No names are
// needed, so the verb has no text to add.
int cuArchDel(Sess_o *sess, uint32_t idHigh, uint32_t idLow) {
  VerbBuild build;
  startVerb(&build, sess, VERB_ARCH_DEL, ARCH_DEL_SIZE);
  SetFour(build.verb + 4, idHigh);
  SetFour(build.verb + 8, idLow);
  if (tracingVerbs()) trNlsPrintf(TRACE_SRC, NL_CHECKED(20053, idHigh, idLow));
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20055, rc));
  return rc;
}

// Asks by file space and type alone; there are no name patterns, and this call only sends the
// query.
int cuBackActiveQry(Sess_o *sess, uint32_t fsID, uint8_t objType) {
  assert(fsID != NULL_FSID);
  VerbBuild build;
  startVerb(&build, sess, VERB_BACK_ACTIVE_QRY, BACK_ACTIVE_QRY_SIZE);
  SetFour(build.verb + 4, fsID);
  build.verb[8] = objType;
  if (tracingVerbs()) trNlsPrintf(TRACE_SRC, NL_CHECKED(20081, fsID, typeName(objType)));
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20082, rc));
  return rc;
}

int cuBackQry(Sess_o *sess, const char *node, fileSpec_t *spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char *owner, uint8_t state, uint8_t queryFlag, const nfDate *pointInTime) {
  // Only the file space must be a real id here; the class and copy group are not checked.
  assert(spec->fsID != NULL_FSID);
  VerbBuild build;
  startObjectQuery(&build, sess, VERB_BACK_QRY, BACK_QRY_FIXED_SIZE, node, spec, objType, mgmtClass, copyGroup, owner);
  build.verb[33] = state;
  build.verb[35] = queryFlag;
  putDate(&build, 36, pointInTime);
  if (tracingVerbs()) {
    // The dates are formatted inside the trace branch, so an untraced query does not pay for it.
    DateTexts when = datesOf(pointInTime);
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20089, textOf(node), spec->fsID, typeName(objType), stateLetter(state)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20091, textOf(spec->hl), textOf(spec->ll), textOf(owner)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20095, mgmtClass, copyGroup, flagText(queryFlag), when.date, when.time));
  }
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20092, rc));
  return rc;
}

int cuArchQry(Sess_o *sess, const char *node, fileSpec_t *spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char *owner, uint8_t queryFlag, const nfDate *insertedAfter,
              const nfDate *insertedBefore, const nfDate *secondAfter, const nfDate *secondBefore,
              const char *description) {
  VerbBuild build;
  startObjectQuery(&build, sess, VERB_ARCH_QRY, ARCH_QRY_FIXED_SIZE, node, spec, objType, mgmtClass, copyGroup, owner);
  build.verb[33] = queryFlag;
  // Each date takes seven bytes, so the four run from 34 to 61 and the description pair begins at
  // 62. The order is lower bound, then upper bound, for each of the two ranges.
  putDate(&build, 34, insertedAfter);
  putDate(&build, 41, insertedBefore);
  putDate(&build, 48, secondAfter);
  putDate(&build, 55, secondBefore);
  addText(&build, 62, description, TEXT_PATTERN);
  if (tracingVerbs()) {
    DateTexts after = datesOf(insertedAfter), before = datesOf(insertedBefore);
    DateTexts secondFrom = datesOf(secondAfter), secondTo = datesOf(secondBefore);
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20054, textOf(node), spec->fsID, typeName(objType)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20057, textOf(spec->hl), textOf(spec->ll), textOf(owner)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20059, mgmtClass, copyGroup, flagText(queryFlag)));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20060, after.date, after.time, before.date, before.time));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20062, secondFrom.date, secondFrom.time, secondTo.date, secondTo.time,
                                      textOf(description)));
  }
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20063, rc));
  return rc;
}

// Searches by node, owner, description and insert date only. There is no file space or object
// name, so startObjectQuery does not fit and the fields are placed here.
int cuArchDescQry(Sess_o *sess, const char *node, const char *owner, const nfDate *insertedAfter,
                  const nfDate *insertedBefore, const char *description) {
  VerbBuild build;
  startVerb(&build, sess, VERB_ARCH_DESC_QRY, ARCH_DESC_QRY_FIXED_SIZE);
  addText(&build, 4, node, TEXT_UPPER_CASED | TEXT_CONVERTED);
  addText(&build, 8, description, TEXT_PATTERN);
  addOwnerPattern(&build, 12, sess, owner);
  putDate(&build, 16, insertedAfter);
  putDate(&build, 23, insertedBefore);
  if (tracingVerbs()) {
    DateTexts after = datesOf(insertedAfter), before = datesOf(insertedBefore);
    trPrintf(TRACE_SRC, "cuArchDescQry: owner: '%s', descr: '%s'\n", textOf(owner), textOf(description));
    trPrintf(TRACE_SRC, "           insDateLower: %s %s, insDateUpper: %s %s\n", after.date, after.time,
             before.date, before.time);
  }
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trLogPrintf(TRACE_SRC, TR_SESSION, "cuArchDescQry: Received rc: %d trying to send ArchQry verb\n", rc);
  return rc;
}

int cuArchUpd(Sess_o *sess, uint32_t idHigh, uint32_t idLow, uint32_t unused, const char *owner,
              const unsigned char *attrib, uint16_t attribLength, const char *description, uint16_t selector) {
  (void)unused;
  uint16_t version = 0, release = 0, level = 0, sublevel = 0;
  sess->sessGetServerLevel(sess, &version, &release, &level, &sublevel);
  uint32_t serverLevel = version * 1000u + release * 100u + level * 10u + sublevel;
  // Tested before the build starts, so a server below the required level is sent nothing and the
  // caller gets a distinct code.
  if (serverLevel < ARCH_UPD_SERVER_LEVEL) return RC_SERVER_LEVEL_TOO_LOW;
  VerbBuild build;
  startVerb(&build, sess, VERB_ARCH_UPD, ARCH_UPD_FIXED_SIZE);
  SetFour(build.verb + 4, idHigh);
  SetFour(build.verb + 8, idLow);
  SetTwo(build.verb + 12, selector);
  // Each of the three optional parts is written only when its pointer is set. As in cuBackUpd, the
  // selector is the caller's to match with them.
  if (owner != nullptr) addText(&build, 14, owner, TEXT_CONVERTED);
  if (attrib != nullptr) addBytes(&build, 18, attrib, attribLength);
  if (description != nullptr) addText(&build, 22, description, TEXT_PATTERN);
  if (tracingVerbs())
    trPrintf(TRACE_SRC, "cuArchUpd: objId: %lu.%lu, selector: %d, owner: %s, attributes: %s, descr: '%s'\n",
             static_cast<unsigned long>(idHigh), static_cast<unsigned long>(idLow), static_cast<int>(selector),
             owner != nullptr ? "UPDATING" : "-", attrib != nullptr ? "UPDATING" : "-", textOf(description));
  int rc = sendBuilt(sess, &build);
  if (rc != 0) trLogPrintf(TRACE_SRC, TR_SESSION, "cuArchUpd: Received rc: %d trying to send ArchUpd verb\n", rc);
  return rc;
}

int cuNeedObjNameCharConvert(Sess_o *sess) {
  (void)sess;
  cliType_t kind = ctCLBackup;
  (void)optGetClientType(optGetThreadOptionObjectP(), &kind);
  return 0;
}
