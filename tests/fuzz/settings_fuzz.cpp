// The settings file ".zemorc" on arbitrary contents. The input is written
// into the private directory and loaded as a text store and as the settings
// store: no line may be longer than a read or end in a line end, the key at
// the start of each of the first lines must be found, a value set under it
// must read back after a save and a new load, and one save must make the
// lines a fixed point (the saved file loads as the same lines).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dataserver.h"
#include "fuzz_support.h"
#include "textstore.h"

namespace {

void writeWhole(const std::string &path, const uint8_t *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != (ssize_t)size) std::abort();
  close(fd);
}

std::vector<std::string> linesOf(TextStoreClass *store) {
  std::vector<std::string> lines;
  for (int i = 0; i < store->getNumberOfLines(); i++) {
    const char *line = store->getLine(i);
    if (line == nullptr) std::abort();
    size_t length = strlen(line);
    if (length > size_t(TEXT_STORE_LINE_MAX)) std::abort();
    if (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) std::abort();
    lines.push_back(line);
  }
  return lines;
}

// The text before the first "=" or blank of a line.
std::string keyOf(const std::string &line) { return line.substr(0, line.find_first_of("= ")); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  enterPrivateFuzzDirectory("settings_fuzz");
  const std::string input = ".zemorc";
  const std::string saved = "saved";
  writeWhole(input, data, size);

  // The lines, and the fixed point of one save.
  TextStoreClass *first = new TextStoreClass(input.c_str());
  if (first == nullptr) return 0;
  std::vector<std::string> lines = linesOf(first);
  if (first->saveToFile(saved.c_str()) != 0) std::abort();
  delete first;
  TextStoreClass *again = new TextStoreClass(saved.c_str());
  if (again == nullptr) return 0;
  if (linesOf(again) != lines) std::abort();
  delete again;

  // The keys of the first lines, read, set and read back after a save.
  DcgBaseDataServer *store = new DcgBaseDataServer(input.c_str());
  if (store == nullptr) return 0;
  char buffer[DATA_SERVER_VALUE_SIZE];
  std::vector<std::string> keys;
  for (size_t i = 0; i < lines.size() && i < 8; i++) {
    std::string key = keyOf(lines[i]);
    if (key.empty() || key.size() > 400) continue;
    if (store->getString(key.c_str(), buffer) != 1) std::abort();
    if (store->setString(key.c_str(), "fuzz value") != 1) std::abort();
    keys.push_back(key);
  }
  store->saveAllData();
  delete store;
  store = new DcgBaseDataServer(input.c_str());
  if (store == nullptr) return 0;
  for (const std::string &key : keys)
    if (store->getString(key.c_str(), buffer) != 1 || strcmp(buffer, "fuzz value") != 0) std::abort();
  delete store;
  return 0;
}
