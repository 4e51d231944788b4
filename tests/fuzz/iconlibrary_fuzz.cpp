// The icon library reader on arbitrary library files. The input is written
// as "icons.ncc" in a private directory and walked by the search, every
// record found is read whole through a read-open, and a record is then
// appended and the file compacted: nothing may read or write outside the
// file or its buffers, a found record's payload must read to its size, and
// a file that takes the new record must compact and still hold the name;
// a record loaded as an icon holds its pixels. The same bytes, taken as the
// built-in array, are searched in memory.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "icon.h"
#include "iconlibrary.h"

namespace {

void readWhole(const char *name) {
  int kind = 0, size = -1;
  IconLibrary *lib = IconLibReadOpen(name, &kind, &size, 1);
  if (lib == nullptr) return;
  if (size < 0) std::abort();
  std::vector<unsigned char> payload((size_t)size + 1);
  int got = 0, n;
  while ((n = IconLibReadRead(lib, payload.data() + got, size + 1 - got)) > 0) got += n;
  if (got != size) std::abort();
  IconLibReadClose(lib);
  // The record as an icon: a picture only of a size it holds.
  Icon icon(name, (char)1);
  if (icon.data != nullptr) {
    unsigned long pixels = Icon::dataSize(icon.kind, icon.width, icon.height);
    if (pixels == 0 || pixels > (unsigned long)size) std::abort();
    icon.GetIconPoint(icon.width - 1, icon.height - 1);
  } else if (icon.width != 0 || icon.kind != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  enterPrivateFuzzDirectory("iconlib_fuzz");
  FILE *out = fopen("icons.ncc", "wb");
  if (out == nullptr || fwrite(data, 1, size, out) != size || fclose(out) != 0) std::abort();

  std::vector<std::string> names;
  IconLibrary *search = IconLibSearchOpen(1);
  if (search != nullptr) {
    char name[ICON_LIB_NAME_MAX];
    int kind, recordSize;
    while (names.size() < 16 && IconLibSearchNext(search, name, &kind, &recordSize)) {
      if (memchr(name, 0, sizeof name) == nullptr || recordSize < 0) std::abort();
      names.push_back(name);
    }
    IconLibSearchClose(search);
  }
  for (const std::string &name : names) readWhole(name.c_str());
  readWhole("a");

  IconLibrary *write = IconLibWriteOpen("a", ICON_KIND_RGB);
  if (write != nullptr) {
    static const unsigned char pixel[] = {1, 0, 0, 0, 1, 0, 0, 0, 9, 8, 7};
    if (IconLibWriteWrite(write, pixel, sizeof pixel) != (int)sizeof pixel) std::abort();
    if (IconLibWriteClose(write) != 1 || IconLibReorg() != 1) std::abort();
    int kind = 0, recordSize = 0;
    IconLibrary *again = IconLibReadOpen("a", &kind, &recordSize, 1);
    // An older live "a" that the outside file held twice may come first.
    if (again == nullptr) std::abort();
    IconLibReadClose(again);
  } else {
    IconLibDelete("a");
    IconLibReorg();
  }

  // The same bytes as the built-in array.
  IconLibrary memory;
  memory.Init(LIB_READ);
  memory.base = data;
  memory.baseSize = size;
  if (memory.Open(O_RDONLY, "/nonexistent/icons.ncc") && memory.CheckValid()) {
    unsigned long at;
    unsigned int n;
    memory.FindRecord("a", &at, &n);
  }
  memory.Close();
  return 0;
}
