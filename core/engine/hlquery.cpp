// High-level queries (see hlquery.h).
#include "hlquery.h"

#include <cstring>

#include "backverbs.h"
#include "kvtypes.h"
#include "txnverbs.h"

namespace {

// The process-wide to-date; NULL when none is set.
const nfDate *toDateptr = nullptr;

bool laterThan(const nfDate &a, const nfDate &b) {
  return std::memcmp(&a, &b, sizeof(nfDate)) > 0;
}

}  // namespace

void hlSettoDate(const nfDate *date) { toDateptr = date; }

void hlResettoDate(void) { toDateptr = nullptr; }

int hlNextAnswer(Sess_o *sess, bool archive, char *hl, char *ll, Attrib *attrib, ServerAttrib *server) {
  uint32_t fsID = 0;
  *attrib = Attrib{};
  *server = ServerAttrib{};
  return archive ? cuGetArchQryResp(sess, &fsID, hl, ll, attrib, server, nullptr)
                 : cuGetBackQryResp(sess, &fsID, hl, ll, attrib, server);
}

bool hlIsHeld(const ServerAttrib *server) {
  static const ServerAttrib none{};
  return std::memcmp(server, &none, sizeof none) != 0;
}

int hlQryOneObj(Sess_o *sess, int kind, fileSpec_t *spec, uint8_t objectState, const char *node, const char *owner,
                uint8_t flag, Attrib *attrib, ServerAttrib *server, const char *description) {
  // 1.
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  // 2.
  if (kind == HL_BACKUP) {
    rc = cuBackQry(sess, node, spec, OBJ_TYPE_DIRECTORY, 0, 0, owner, objectState, flag, nullptr);
  } else {
    nfDate plus;
    dateSetPlusInfinite(&plus);
    rc = cuArchQry(sess, node, spec, OBJ_TYPE_DIRECTORY, 0, 0, owner, 2, nullptr, &plus, nullptr, &plus,
                   description);
  }
  if (rc != 0) return rc;
  // 3.
  std::memset(server, 0, sizeof *server);
  char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE];
  bool any = false;
  for (;;) {
    Attrib answerAttrib;
    ServerAttrib answer;
    rc = hlNextAnswer(sess, kind != HL_BACKUP, hl, ll, &answerAttrib, &answer);
    if (rc != 0) break;
    any = true;
    if (toDateptr != nullptr && laterThan(answer.insertDate, *toDateptr)) continue;
    if (!hlIsHeld(server) || laterThan(answer.insertDate, server->insertDate)) {
      *server = answer;
      *attrib = answerAttrib;
    }
    if (fmSetPathName(spec, hl) != 0 || fmSetFileName(spec, ll) != 0) rc = RC_NO_MEMORY;
    if (rc != 0) break;
  }
  // 4.
  if (rc == RC_END_OF_LIST) return any ? 0 : RC_NOTHING_FOUND;
  return rc;
}
