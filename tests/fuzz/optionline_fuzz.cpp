// Option lines on arbitrary text: every line is looked up and handed to its
// option's rule in each file mode, checked and stored; no rule may read or
// write outside the line, the token buffer or the values record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "nls.h"
#include "options.h"
#include "trace.h"

namespace {

const uint8_t fileModes[] = {VALID_COMBINED, VALID_SYSTEM, VALID_USER, VALID_INCLEXCL, VALID_ANY};

// One line through the keyword lookup and optValidateOption, as a reader
// hands it over: the first word upper-cased.
void validateLine(optionObject *obj, const std::string &line, int set) {
  std::string copy = line;
  size_t start = copy.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  size_t end = copy.find_first_of(" \t", start);
  if (end == std::string::npos) end = copy.size();
  if (end - start >= OPT_TOKEN_SIZE) return;
  char keyword[OPT_TOKEN_SIZE] = {};
  std::memcpy(keyword, copy.data() + start, end - start);
  nls.str.strUpper(keyword);
  optValidateOption(obj, copy.data() + end, keyword, 1, set, OPT_SOURCE_FILE);
}

}  // namespace

// No trace object exists here, so the trace options set flags at most and
// open no file; the flags are cleared for every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::memset(Trace, 0, sizeof Trace);
  std::memset(trTestVec, 0, sizeof trTestVec);
  optionObject *obj = new_optionObject(ctCLBackup, nullptr);
  if (obj == nullptr) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t lineStart = 0;
  for (unsigned lineNumber = 0; lineStart <= text.size(); ++lineNumber) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    line = line.substr(0, std::strlen(line.c_str()));  // a NUL ends the line
    optSetValidMode(obj, fileModes[lineNumber % sizeof fileModes]);
    validateLine(obj, line, 0);
    validateLine(obj, line, 1);
    std::string anyLine = line;
    optValidateAnyOptionStr(obj, anyLine.data(), 1, OPT_SOURCE_SERVER);
    lineStart = lineEnd + 1;
  }
  delete_optionObject(obj);
  return 0;
}
