// Fetching the server-defined options: the option query's reply records are
// walked item by item and each item is applied through the option object,
// which decides whether the server may set it.
#include <cstring>

#include "codeset.h"
#include "optserver.h"
#include "optverbs.h"
#include "session.h"
#include "trace.h"

namespace {

// Step 4.1: the item's value text, terminated and in the client's code set,
// into a buffer of OPT_SERVER_TEXT_SIZE bytes. False for a text too long for
// the buffer: such an item is skipped, never cut, because a shortened
// pattern could select more than the server meant.
bool itemText(const char *text, uint16_t itemLength, uint8_t codeSet, char *buffer) {
  uint32_t textLength = itemLength - OPT_SERVER_ITEM_HEAD_SIZE;
  if (textLength >= OPT_SERVER_TEXT_SIZE) return false;
  std::memcpy(buffer, text, textLength);
  buffer[textLength] = '\0';
  Cvt2ClientCS(codeSet, buffer, static_cast<int>(textLength));
  return true;
}

// Step 4.2 and 4.3 for one item.
void applyItem(optionObject *object, uint16_t id, uint8_t force, char *text) {
  id = ConvertInclExcl(id, text);
  if (id == 0) return;
  if (Trace[TR_CONFIG])
    trPrintf(TRACE_SRC, "calling optApplyServerOption(): item(%d) string(%s) force(%d)\n", id, text, force);
  int rc = object->optApplyServerOption(object, id, text, force);
  if (Trace[TR_CONFIG])
    trPrintf(TRACE_SRC, "apply server option: rc(%d) item(%d) string(%s) force(%d)\n", rc, id, text, force);
}

// Step 4: every item of one reply record. An item whose length is below its
// head or reaches beyond the record ends the record's walk: nothing behind
// it can be found reliably.
void applyRecord(optionObject *object, const unsigned char *record, uint32_t recordLength, uint8_t codeSet) {
  char text[OPT_SERVER_TEXT_SIZE];
  uint32_t offset = 0;
  while (offset < recordLength) {
    uint16_t id = 0;
    uint16_t length = 0;
    uint8_t force = 0;
    const char *value = nullptr;
    if (GetItemFields(record + offset, recordLength - offset, &id, &length, &force, &value) != RC_OK) {
      if (Trace[TR_CONFIG])
        trPrintf(TRACE_SRC, "optSendQuery: unusable option item at offset %u of a %u-byte record; rest skipped\n",
                 offset, recordLength);
      return;
    }
    offset += length;
    if (!itemText(value, length, codeSet, text)) {
      if (Trace[TR_CONFIG])
        trPrintf(TRACE_SRC, "optSendQuery: the value of option item %d is longer than %d characters; skipped\n",
                 id, OPT_SERVER_TEXT_SIZE - 1);
      continue;
    }
    applyItem(object, id, force, text);
  }
}

}  // namespace

int optSendQuery(Sess_o *sess) {
  // 1.
  if (Trace[TR_ENTER]) trPrintf(TRACE_SRC, "Enter function: optSenQuery\n");
  optionObject *object = optGetThreadOptionObjectP();
  if (object == nullptr) return RC_BAD_PARAMETER;
  // 2.
  int rc = cuOptQry(sess);
  if (rc != 0) return rc;
  // 3.
  uint8_t codeSet = sess->sessGetUint8(sess, SESS_KEY_SERVER_CODE_SET);
  // 4.
  const unsigned char *record = nullptr;
  uint32_t recordLength = 0;
  while ((rc = cuGetOptQryResp(sess, &record, &recordLength)) == RC_CALLBACK_CONTINUE)
    applyRecord(object, record, recordLength, codeSet);
  // 5.
  return rc;
}
