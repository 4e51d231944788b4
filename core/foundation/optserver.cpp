// Server-defined options on the option object: whether the server may set an
// option, applying its value, the source bytes that record who set what, and
// the reply items of the option query.
#include "optserver.h"

#include <cstdio>
#include <cstring>

#include "bigendian.h"
#include "nls.h"
#include "trace.h"

namespace {

// The longest option line handed to the option's handler, keyword included.
constexpr size_t SERVER_LINE_SIZE = 1024;

// The sources of a value the client set itself.
constexpr uint8_t CLIENT_SOURCES = OPT_SOURCE_FILE | OPT_SOURCE_APPLICATION | OPT_SOURCE_EDITOR;

bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr &&
         obj->privateData->sources != nullptr;
}

bool isIncludeExcludeId(uint16_t id) {
  return (id >= OPT_EXCLUDE && id <= OPT_EXCLUDE_SPACEMGMT) || id == OPT_INCLUDE || id == OPT_INCLUDE_FILE;
}

// BOOKS names a command that the client runs through the shell: a value
// from the server would be a command chosen by the server, so it is never
// taken from there, administered or not.
bool neverFromServer(uint16_t id) { return id == OPT_BOOKS; }

const char *skipBlanks(const char *text) {
  while (*text != '\0' && nls.str.isSpace(text)) text = nls.str.charAdv(text);
  return text;
}

}  // namespace

int optAlwaysForceOpt(optionObject *, uint16_t id) {
  return id == OPT_DOMAIN || isIncludeExcludeId(id) || id == OPT_QUIET || id == OPT_VERBOSE ? 1 : 0;
}

int optIsOptServerForced(optionObject *obj, uint16_t id, int *forced) {
  if (forced != nullptr) *forced = 0;
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  if (id >= OPT_LAST_ENTRY) return RC_OPTION_INVALID;
  if (forced != nullptr) *forced = (obj->privateData->sources[id] & OPT_SOURCE_SERVER_FORCED) != 0 ? 1 : 0;
  return RC_OK;
}

int optGetSourceEntry(optionObject *obj, uint16_t id, uint8_t *sourceByte) {
  if (!isComplete(obj) || sourceByte == nullptr || id >= OPT_LAST_ENTRY) return 0;
  *sourceByte = obj->privateData->sources[id];
  return 1;
}

int optApplyServerOption(optionObject *obj, uint16_t id, const char *value, int force) {
  // 1.
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  uint8_t source = force != 0 ? OPT_SOURCE_SERVER_FORCED : OPT_SOURCE_SERVER;
  // 2. The keyword of the id.
  const optSharedEntry *entry = obj->sharedTable != nullptr ? obj->sharedTable->optSTGetEntry(obj->sharedTable, id) : nullptr;
  if (entry == nullptr) return RC_OPTION_INVALID;
  bool always = optAlwaysForceOpt(obj, id) != 0;
  // 3. Only administered options, forced or not.
  if ((!entry->administered && !always) || neverFromServer(id)) return RC_SERVER_OPTION_NOT_ADMINISTERED;
  // 4. An unforced value never replaces one the client set.
  if (force == 0 && !always && (obj->privateData->sources[id] & CLIENT_SOURCES) != 0)
    return RC_SERVER_OPTION_CLIENT_SET;
  // 5.
  if (value == nullptr) value = "";
  if (Trace[TR_CONFIG])
    trPrintf(TRACE_SRC, "validating server option(%s) value(%s)\n", entry->keyword, value);
  // 6. The option line, never cut: a shortened pattern could mean more.
  char line[SERVER_LINE_SIZE];
  int length = std::snprintf(line, sizeof line, "%s %s", entry->keyword, value);
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) return RC_OPTION_INVALID;
  return obj->optValidateAnyOptionStr(obj, line, 1, source);
}

int GetItemFields(const unsigned char *item, uint32_t available, uint16_t *id, uint16_t *length, uint8_t *force,
                  const char **text) {
  if (available < OPT_SERVER_ITEM_HEAD_SIZE) return RC_PROTOCOL_ERROR;
  uint16_t itemLength = GetTwo(item);
  if (itemLength < OPT_SERVER_ITEM_HEAD_SIZE || itemLength > available) return RC_PROTOCOL_ERROR;
  *length = itemLength;
  *id = GetTwo(item + 2);
  *force = item[4];
  *text = reinterpret_cast<const char *>(item + OPT_SERVER_ITEM_HEAD_SIZE);
  return RC_OK;
}

uint16_t ConvertInclExcl(uint16_t id, char *text) {
  if (id != OPT_INCLEXCL) return id;
  const char *start = skipBlanks(text);
  const char *end = start;
  while (*end != '\0' && !nls.str.isSpace(end)) end = nls.str.charAdv(end);
  char keyword[OPT_SERVER_TEXT_SIZE];
  size_t wordLength = static_cast<size_t>(end - start);
  std::memcpy(keyword, start, wordLength);
  keyword[wordLength] = '\0';
  nls.str.strUpper(keyword);
  uint16_t statementId = optGetOptionId(keyword);
  if (wordLength == 0 || !isIncludeExcludeId(statementId)) {
    if (Trace[TR_CONFIG]) trPrintf(TRACE_SRC, "Illegal syntax found in INCLEXCL option: %s\n", text);
    return 0;
  }
  const char *rest = skipBlanks(end);
  std::memmove(text, rest, std::strlen(rest) + 1);
  return statementId;
}
