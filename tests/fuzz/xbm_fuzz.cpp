// The X bitmap reader on arbitrary files. The input is written as a file in a
// private directory and read as an icon: nothing may be read or written
// outside its buffers, and a picture, when there is one, is a bitmap of a
// size in 1..65535 whose every pixel reads 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  enterPrivateFuzzDirectory("xbm_fuzz");
  FILE *out = fopen("pic.xbm", "wb");
  if (out == nullptr || fwrite(data, 1, size, out) != size || fclose(out) != 0) std::abort();
  Icon icon("unused", "pic.xbm");
  if (icon.data == nullptr) {
    if (icon.width != 0 || icon.height != 0) std::abort();
    return 0;
  }
  if (icon.kind != ICON_BITMAP || icon.colourCount != 2 || icon.width < 1 || icon.width > ICON_MAX_SIDE ||
      icon.height < 1 || icon.height > ICON_MAX_SIDE)
    std::abort();
  for (int y = 0; y < icon.height; y++)
    for (int x = 0; x < icon.width; x++)
      if (icon.GetIconPoint(x, y) > 1) std::abort();
  return 0;
}
