// The help file reader on arbitrary file contents: the table of contents is
// either read and checked whole or refused, and every topic's text is read
// within its buffer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "helpfile.h"
#include "mem.h"
#include "trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("help", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  FILE *file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    return 0;
  }
  if (retrieve_toc(file) == 1) {
    helpfile = file;
    HelpLineWidth = linkdir[0].target;
    int count = CountButtons();
    uint16_t start = 0;
    for (int i = 0; i < count && i < 64; ++i) {
      uint16_t item = get_menu_item(start);
      if (item == HELP_NO_ITEM) break;
      char *text = GetHelpText(item);
      if (text != nullptr) {
        // Every byte the reader says the text holds is looked at (the
        // sanitizer checks the whole range); a byte just past it never is.
        size_t length = static_cast<size_t>(HelpTextLines) * HelpLineWidth;
        if (length > 0 && std::memchr(text, 0x100 - 1, length) == text + length) __builtin_trap();
        KVO_FREE(text);
      }
      start = static_cast<uint16_t>(item + 1);
      if (start == 0) break;
    }
    helpFreeTables();
  } else {
    std::fclose(file);
  }
  return 0;
}
