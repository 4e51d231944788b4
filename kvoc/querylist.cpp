// QUERY BACKUP, QUERY ARCHIVE, QUERY RESTORE and QUERY MGMTCLASS: the
// server's versions, archive copies, restartable restores and the node's
// policy set, shown line by line through KvcDisplayResp (the management
// classes are shown as they are).

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "backverbs.h"
#include "bigendian.h"
#include "filespec.h"
#include "fileio.h"
#include "hlquery.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "operands.h"
#include "options.h"
#include "policy.h"
#include "qryresp.h"
#include "restartlist.h"
#include "restverbs.h"
#include "session.h"
#include "signon.h"
#include "strutil.h"
#include "trace.h"
#include "txnverbs.h"

namespace {

enum {
  QUERY_LINE_SIZE = 4096,  // KvcDisplayResp keeps 2046 characters of it
  FUNCTION_POINT_IN_TIME = 6,
  TYPE_FILES = 1,
  TYPE_DIRECTORIES = 2,
  TYPE_BOTH = 255,
  STATE_ACTIVE = 1,
  STATE_ANY = 255,
  QUERY_FLAG = 2,
  NO_LIMIT = 10000,
  SIZE_FIELD = 17,
};

const char *text(const char *value) { return value != nullptr ? value : ""; }

// The policy set that belongs to the node whose data is queried: the
// other node's set when it is not the node signed on.
int otherNodeFlag(Sess_o *sess) {
  const char *own = sessGetString(sess, SESS_KEY_NODE);
  const char *queried = sessGetString(sess, SESS_KEY_ACCESS_NODE);
  return queried != nullptr && queried[0] != '\0' && own != nullptr && std::strcmp(own, queried) != 0 ? 1 : 0;
}

// A line built piece by piece into a buffer of a given size, cut at its
// end: the listing's hot path, without a format string to interpret per
// object.
struct LineBuilder {
  char *at;
  char *end;  // the place of the terminator

  LineBuilder(char *line, size_t size) : at(line), end(line + size - 1) {}
  void fill(char character, size_t count) {
    while (count-- > 0 && at < end) *at++ = character;
  }
  void put(const char *text, size_t length) {
    size_t room = static_cast<size_t>(end - at);
    if (length > room) length = room;
    std::memcpy(at, text, length);
    at += length;
  }
  // "%*s", "%-*s" and "%-*.*s": the text right- or left-aligned in at
  // least width characters, with cut at most maximum characters of it.
  void right(const char *text, size_t width) {
    size_t length = std::strlen(text);
    if (length < width) fill(' ', width - length);
    put(text, length);
  }
  void left(const char *text, size_t width, size_t maximum = SIZE_MAX) {
    size_t length = std::strlen(text);
    if (length > maximum) length = maximum;
    put(text, length);
    if (length < width) fill(' ', width - length);
  }
  void text(const char *value) { put(value, std::strlen(value)); }
  // "%17s  %10s %-10s  ": the columns both listings begin with.
  void sizeAndDate(const char *sizeColumn, const kvocQueryLine *f) {
    right(sizeColumn, 17);
    fill(' ', 2);
    right(f->dateText != nullptr ? f->dateText : "", 10);
    fill(' ', 1);
    left(f->timeText != nullptr ? f->timeText : "", 10);
    fill(' ', 2);
  }
  void character(char value) { put(&value, 1); }
  void finish() { *at = '\0'; }
};

// "%17s  %10s %-10s  %-10.10s  %c  %s%s%s"
void backupLine(const char *sizeColumn, const kvocQueryLine *f, char *line, size_t size) {
  if (size == 0) return;
  LineBuilder out(line, size);
  out.sizeAndDate(sizeColumn, f);
  out.left(text(f->className), 10, 10);
  out.fill(' ', 2);
  out.character(f->state);
  out.fill(' ', 2);
  out.text(text(f->fsName));
  out.text(text(f->hl));
  out.text(text(f->ll));
  out.finish();
}

// "%17s  %10s %-10s  %s%s%s %s %s"
void archiveLine(const char *sizeColumn, const kvocQueryLine *f, char *line, size_t size) {
  if (size == 0) return;
  LineBuilder out(line, size);
  out.sizeAndDate(sizeColumn, f);
  out.text(text(f->fsName));
  out.text(text(f->hl));
  out.text(text(f->ll));
  out.character(' ');
  out.text(text(f->expiration));
  out.character(' ');
  out.text(text(f->description));
  out.finish();
}

// "API", the scaled size right-aligned in 11 characters and the unit: 17
// characters, more only when the scaled size needs them.
void apiSizeColumn(kvUint64_t objectSize, char column[QUERY_SIZE_COLUMN]) {
  char number[SCALED_SIZE_TEXT];
  char unit = ' ';
  ScaleFileSize(objectSize, number, &unit);
  LineBuilder out(column, QUERY_SIZE_COLUMN);
  out.text("API ");
  out.right(number, 11);
  out.character(' ');
  out.character(unit);
  out.finish();
}

// The plain size with thousands separators.
void sizeColumn(kvUint64_t objectSize, char column[QUERY_SIZE_COLUMN]) {
  if (itoca64(objectSize, column, QUERY_SIZE_COLUMN) == nullptr) column[0] = '\0';
}

}  // namespace

void ScaleFileSizeBa(kvUint64_t objectSize, const kvocQueryLine *fields, char *line, size_t size) {
  char column[QUERY_SIZE_COLUMN];
  apiSizeColumn(objectSize, column);
  backupLine(column, fields, line, size);
}

void ScaleFileSizeAr(kvUint64_t objectSize, const kvocQueryLine *fields, char *line, size_t size) {
  char column[QUERY_SIZE_COLUMN];
  apiSizeColumn(objectSize, column);
  archiveLine(column, fields, line, size);
}

namespace {

// The buffers of one answer, kept off the stack of the per-answer loop.
struct QueryAnswer {
  uint32_t fsID;
  char hl[QRY_NAME_BUFFER_SIZE];
  char ll[QRY_NAME_BUFFER_SIZE];
  char description[QRY_DESCRIPTION_BUFFER_SIZE];
  Attrib attrib;
  ServerAttrib server;
  char line[QUERY_LINE_SIZE];
  nfDate formatted;  // the date of dateText and timeText
  bool formattedValid;
  char dateText[DATE_TEXT_SIZE];
  char timeText[DATE_TEXT_SIZE];
};

// Step 1: whether a backup version falls outside the FROMDATE/TODATE range.
bool outsideDates(const kvocControlBlock *cb, const nfDate *inserted) {
  if (cb->fromDateGiven && dateCmp(inserted, &cb->fromDate) < 0) return true;
  if (cb->toDateGiven && dateCmp(inserted, &cb->toDate) > 0) return true;
  return false;
}

// Step 2: the date and time texts of the insert date. Objects of one
// backup share their insert dates, so the last date's texts are kept.
void formatInsertDate(QueryAnswer &answer) {
  if (answer.formattedValid && std::memcmp(&answer.formatted, &answer.server.insertDate, sizeof(nfDate)) == 0) return;
  dateFmt(&answer.server.insertDate, answer.dateText, answer.timeText);
  answer.formatted = answer.server.insertDate;
  answer.formattedValid = true;
}

// Steps 2 to 5: the line of one answer; otherNode as otherNodeFlag gives
// it for the listing.
void formatAnswer(Sess_o *sess, int kind, int otherNode, const char *fsName, QueryAnswer &answer) {
  formatInsertDate(answer);
  kvocQueryLine fields{};
  fields.fsName = fsName;
  fields.hl = answer.hl;
  fields.ll = answer.ll;
  fields.dateText = answer.dateText;
  fields.timeText = answer.timeText;
  bool api = answer.attrib.platformCode == ATTRIB_PLATFORM_API;
  char column[QUERY_SIZE_COLUMN];
  if (kind == QUERY_BACKUP) {
    PolicyObject *policy = sessGetPolicy(sess);
    fields.className =
        policy != nullptr ? psqGetMCName(policy, answer.attrib.classId, otherNode) : nullptr;
    fields.state = answer.server.versionState == SRV_STATE_ACTIVE ? 'A' : 'I';
    if (api) {
      ScaleFileSizeBa(answer.attrib.size, &fields, answer.line, sizeof answer.line);
    } else {
      sizeColumn(answer.attrib.size, column);
      backupLine(column, &fields, answer.line, sizeof answer.line);
    }
    return;
  }
  char expiration[NL_MSG_BUFFER_SIZE];
  expiration[0] = '\0';
  if (GetTwo(answer.server.secondDate.year) == DATE_PLUS_INFINITE_YEAR)
    nlsprintf(expiration, NL_CHECKED(11040));
  else
    dateFmt(&answer.server.secondDate, expiration, nullptr);
  fields.expiration = expiration;
  fields.description = answer.description;
  if (api) {
    ScaleFileSizeAr(answer.attrib.size, &fields, answer.line, sizeof answer.line);
  } else {
    sizeColumn(answer.attrib.size, column);
    archiveLine(column, &fields, answer.line, sizeof answer.line);
  }
}

}  // namespace

int PrintQryResp(Sess_o *sess, int kind, const char *fsName, int *lineCounter) {
  kvocControlBlock *cb = &kvocCB;
  auto *answer = static_cast<QueryAnswer *>(kvoCalloc(1, sizeof(QueryAnswer), TRACE_SRC));
  if (answer == nullptr) return RC_NO_MEMORY;
  int otherNode = otherNodeFlag(sess);
  int rc = 0;
  for (;;) {
    if (kind == QUERY_BACKUP)
      rc = cuGetBackQryResp(sess, &answer->fsID, answer->hl, answer->ll, &answer->attrib, &answer->server);
    else
      rc = cuGetArchQryResp(sess, &answer->fsID, answer->hl, answer->ll, &answer->attrib, &answer->server,
                            answer->description);
    // An answer refused before the end leaves the rest of the server's
    // stream unread: it is dropped, so that the next command starts in step.
    if (rc != 0) {
      rc = hlEndAnswersOnError(sess, rc);
      break;
    }
    // 1.
    if (kind == QUERY_BACKUP && outsideDates(cb, &answer->server.insertDate)) continue;
    // 2. to 5.
    formatAnswer(sess, kind, otherNode, fsName, *answer);
    // 6.
    rc = KvcDisplayResp(answer->line, kind, lineCounter);
    if (rc != 0) {
      nlprintf(NL_CHECKED(11323));
      cuFlushServerStream(sess);
      nlprintf(NL_CHECKED(11324));
      break;
    }
  }
  kvoFree(answer, TRACE_SRC);
  return rc == RC_END_OF_LIST ? 0 : rc;
}

namespace {

// Everything QueryBA made, freed on every way out.
int endQuery(fileSpec_t *spec, int rc) {
  fmDeleteFileSpec(spec);
  return rc;
}

}  // namespace

int QueryBA(int kind) {
  kvocControlBlock *cb = &kvocCB;
  Sess_o *sess = cb->sess;
  // 1. Operand 0 is the sub-command word.
  if (cb->operandCount < 2 || cb->operands == nullptr || cb->operands[1] == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1079));
    return -1;
  }
  const char *operand = cb->operands[1];
  // 2.
  int rc = CheckSession(sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return 1;
  }
  // 3.
  if (cb->pitDateGiven && !sessTestFuncMap(sess, FUNCTION_POINT_IN_TIME)) {
    nlfprintf(stderr, NL_CHECKED(1093));
    return -1;
  }
  // 4.
  const char *node = sessGetString(sess, SESS_KEY_ACCESS_NODE);
  const char *owner = sessGetString(sess, SESS_KEY_ACCESS_OWNER);
  char fsName[PS_PATH_SIZE] = "";
  fileSpec_t *spec = parseRestOperand(operand, node, fsName, cb->serverTable, sess);
  if (spec == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1081, operand));
    return -1;
  }
  trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(21552, operand, text(spec->fs), text(spec->hl), text(spec->ll)));
  // 5.
  if (spec->fsID == 0) {
    if (kind == QUERY_ARCHIVE)
      nlfprintf(stderr, NL_CHECKED(1083, operand));
    else
      nlfprintf(stderr, NL_CHECKED(1084, operand));
    return endQuery(spec, -1);
  }
  // 6.
  uint8_t objectType = cb->filesOnly ? TYPE_FILES : cb->dirsOnly ? TYPE_DIRECTORIES : TYPE_BOTH;
  uint8_t state = cb->inactive ? STATE_ANY : STATE_ACTIVE;
  trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(21553, text(node), text(owner)));
  trNlsLogPrintf(TRACE_SRC, TR_GENERAL,
                 NL_CHECKED(21554, static_cast<int>(spec->fsID), text(spec->fs), text(spec->hl), text(spec->ll)));
  // 7.
  const clientOptions *values = sessGetOptions(sess);
  if (values != nullptr && values->subdir == 1 &&
      (fmConCat(spec, spec->dirDelimiterText, FM_PART_HL) != 0 || fmConCat(spec, "*", FM_PART_HL) != 0)) {
    ProcessError2(RC_NO_MEMORY, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return endQuery(spec, -1);
  }
  // 8.
  rc = cuBeginTxn(sess);
  if (rc == 0) {
    if (kind == QUERY_BACKUP) {
      rc = cuBackQry(sess, node, spec, objectType, 0, 0, owner, state, QUERY_FLAG,
                     cb->pitDateGiven ? &cb->pitDate : nullptr);
    } else {
      nfDate plusInfinity{};
      SetTwo(plusInfinity.year, DATE_PLUS_INFINITE_YEAR);
      const char *description = cb->description[0] != '\0' ? cb->description : "*";
      rc = cuArchQry(sess, node, spec, objectType, 0, 0, owner, QUERY_FLAG, cb->fromDateGiven ? &cb->fromDate : nullptr,
                     cb->toDateGiven ? &cb->toDate : &plusInfinity, nullptr, &plusInfinity, description);
    }
  }
  if (rc != 0) {
    nlfprintf(stderr, NL_CHECKED(1091));
    return endQuery(spec, -1);
  }
  // 9.
  int lineCounter = 0;
  rc = PrintQryResp(sess, kind, text(spec->fs), &lineCounter);
  if (rc != 0 && rc != RC_NOTHING_FOUND) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return endQuery(spec, -1);
  }
  if (lineCounter == 0) nlfprintf(stderr, NL_CHECKED(1092, "", "", ""));
  return endQuery(spec, 0);
}

int QueryRE(void) {
  kvocControlBlock *cb = &kvocCB;
  Sess_o *sess = cb->sess;
  // 1.
  int rc = CheckSession(sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return 1;
  }
  // 2.
  const char *node = sessGetString(sess, SESS_KEY_ACCESS_NODE);
  const char *owner = sessGetString(sess, SESS_KEY_ACCESS_OWNER);
  trNlsLogPrintf(TRACE_SRC, TR_GENERAL, NL_CHECKED(22226, text(node), text(owner)));
  // 3.
  RestartList_t *list = new_RestartList();
  if (list == nullptr) return RC_NO_MEMORY;
  rc = KvcGetRestartList(sess, list);
  if (rc == 0) {
    // 4. A listing the user ended is a normal end.
    KvcPrintRestQryResp(list);
  }
  delete_RestartList(list);
  return rc;
}

namespace {

// A copy group's limit: the first message with the number, or the second
// with the no-limit text when the limit is 10000.
template <unsigned NumberMessage, unsigned NoLimitMessage>
void showLimit(uint16_t value, const char *noLimit) {
  if (value == NO_LIMIT)
    nlprintf(NL_CHECKED(NoLimitMessage, noLimit));
  else
    nlprintf(NL_CHECKED(NumberMessage, static_cast<int>(value)));
}

void showSerialization(uint8_t serialization) {
  switch (serialization) {
    case 1: nlprintf(NL_CHECKED(11189)); break;
    case 2: nlprintf(NL_CHECKED(11190)); break;
    case 3: nlprintf(NL_CHECKED(11191)); break;
    case 4: nlprintf(NL_CHECKED(11192)); break;
    default: break;
  }
}

void showMode(uint8_t mode) {
  if (mode == PS_MODE_MODIFIED)
    nlprintf(NL_CHECKED(11193));
  else if (mode == PS_MODE_ABSOLUTE)
    nlprintf(NL_CHECKED(11194));
}

void showBackupGroup(const pmBackupCopyGroup *group, const char *noLimit) {
  nlprintf(NL_CHECKED(11178, text(group->name)));
  nlprintf(NL_CHECKED(11179));
  nlprintf(NL_CHECKED(11180, static_cast<int>(group->frequency)));
  showLimit<11181, 11182>(group->value4040, noLimit);
  showLimit<11183, 11184>(group->value4050, noLimit);
  showLimit<11185, 11186>(group->value4060, noLimit);
  showLimit<11187, 11188>(group->value4070, noLimit);
  showSerialization(group->serialization);
  showMode(group->mode);
  nlprintf(NL_CHECKED(11195, text(group->destination)));
}

void showArchiveGroup(const pmArchiveCopyGroup *group, const char *noLimit) {
  nlprintf(NL_CHECKED(11178, text(group->name)));
  nlprintf(NL_CHECKED(11196));
  nlprintf(NL_CHECKED(11197));
  showLimit<11198, 11199>(group->value4080, noLimit);
  showSerialization(group->serialization);
  showMode(group->mode);
  nlprintf(NL_CHECKED(11195, text(group->destination)));
}

void showSpaceManagement(const pmMgmtClass *mc) {
  char value[NL_MSG_BUFFER_SIZE] = "";
  // 1.
  switch (mc->technique) {
    case PS_TECHNIQUE_AUTO: nlsprintf(value, NL_CHECKED(11211)); break;
    case PS_TECHNIQUE_SELECTIVE: nlsprintf(value, NL_CHECKED(11212)); break;
    case PS_TECHNIQUE_NONE: nlsprintf(value, NL_CHECKED(11213)); break;
    default: nlsprintf(value, NL_CHECKED(11214)); break;
  }
  nlprintf(NL_CHECKED(11207, static_cast<const char *>(value)));
  // 2.
  nlprintf(NL_CHECKED(11208, static_cast<int>(mc->value3050)));
  // 3.
  if (mc->flag3060)
    nlsprintf(value, NL_CHECKED(11088));
  else
    nlsprintf(value, NL_CHECKED(11089));
  nlprintf(NL_CHECKED(11209, static_cast<const char *>(value)));
  // 4. A text the server sent empty is no text either.
  nlprintf(NL_CHECKED(11210, mc->text3070 != nullptr && mc->text3070[0] != '\0' ? mc->text3070 : "<NULL>"));
}

}  // namespace

int DisplayMC(const pmMgmtClass *mc) {
  if (mc == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1103, "", "", ""));
    return -1;
  }
  nlprintf(NL_CHECKED(11175, text(mc->name)));
  nlprintf(NL_CHECKED(11176, text(mc->description)));
  if (!kvocCB.detail) return 0;
  // 1. to 4.
  showSpaceManagement(mc);
  // 5.
  char noLimit[NL_MSG_BUFFER_SIZE] = "";
  nlsprintf(noLimit, NL_CHECKED(11206));
  nlprintf(NL_CHECKED(11177));
  // 6. and 7. A class holds at most one group of each kind.
  for (const pmBackupCopyGroup *group = mc->backupGroup; group != nullptr; group = group->next)
    showBackupGroup(group, noLimit);
  for (const pmArchiveCopyGroup *group = mc->archiveGroup; group != nullptr; group = group->next)
    showArchiveGroup(group, noLimit);
  return 0;
}

int QueryMC(void) {
  Sess_o *sess = kvocCB.sess;
  // 1.
  PolicyObject *policy = sessGetPolicy(sess);
  int rc = CheckSession(sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return rc;
  }
  if (policy == nullptr) policy = sessGetPolicy(sess);
  int otherNode = otherNodeFlag(sess);
  pmPolicySetHeader *header = policy != nullptr ? psqGetPolHdr(policy, otherNode) : nullptr;
  if (header == nullptr) {
    ProcessError2(RC_UNEXPECTED_ERROR, sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return RC_UNEXPECTED_ERROR;
  }
  // 2.
  char dateText[DATE_TEXT_SIZE] = "";
  char timeText[DATE_TEXT_SIZE] = "";
  dateFmt(&header->date, dateText, timeText);
  nlprintf(NL_CHECKED(11200, text(header->name2010)));
  nlprintf(NL_CHECKED(11201, text(header->name2020)));
  nlprintf(NL_CHECKED(11202, static_cast<const char *>(dateText), static_cast<const char *>(timeText)));
  nlprintf(NL_CHECKED(11203, text(header->defaultClassName)));
  nlprintf(NL_CHECKED(11204, static_cast<int>(header->value2070)));
  nlprintf(NL_CHECKED(11205, static_cast<int>(header->value2080)));
  // 3.
  char **names = psqGetMCList(policy, otherNode);
  if (names == nullptr) return RC_NO_MEMORY;
  rc = 0;
  for (char **name = names; *name != nullptr && rc == 0; ++name) rc = DisplayMC(psqGetMC(policy, *name, otherNode));
  kvoFree(names, TRACE_SRC);
  return rc;
}
