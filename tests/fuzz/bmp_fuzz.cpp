// The BMP reader and import on arbitrary files. The input is written as a
// file in a private directory; the reader walks every row, and the import
// saves it into a fresh library: nothing may be read or written outside the
// file or its buffers, and an imported icon has the picture's size and only
// the colours 0 and 2 to 19.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bmpinfo.h"
#include "fuzz_support.h"
#include "icon.h"
#include "iconlibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  enterPrivateFuzzDirectory("bmp_fuzz");
  FILE *out = fopen("pic.bmp", "wb");
  if (out == nullptr || fwrite(data, 1, size, out) != size || fclose(out) != 0) std::abort();

  BMPInfoType bmp;
  bmp.Init();
  int width = 0, height = 0;
  if (bmp.setFileName("pic.bmp") == 0 && bmp.analyze() == 0) {
    width = bmp.width;
    height = bmp.height;
    if (bmp.paletteRead < 0 || bmp.paletteRead > 256) std::abort();
    while (bmp.readData() == 0) {
    }
  }
  bmp.Done();

  // A fresh empty library, written directly (IconLibCreate syncs the disk).
  static const unsigned char emptyLibrary[12] = {'N', 'C', 'C', '-', '1', '7', '0', '1', 0, 0, 0, 0};
  FILE *library = fopen("icons.ncc", "wb");
  if (library == nullptr || fwrite(emptyLibrary, 1, sizeof emptyLibrary, library) != sizeof emptyLibrary ||
      fclose(library) != 0)
    std::abort();
  if (AddBMPtoIcons("pic.bmp", "pic") != 1) return 0;
  Icon icon("pic", (char)1);
  if (icon.kind != ICON_INDEXED || icon.width != width || icon.height != height) std::abort();
  for (int y = 0; y < icon.height; y++)
    for (int x = 0; x < icon.width; x++) {
      unsigned int c = icon.GetIconPoint(x, y);
      if (c == 1 || c > 19) std::abort();
    }
  return 0;
}
