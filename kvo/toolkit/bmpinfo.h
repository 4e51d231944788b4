// Reader of uncompressed BMP pictures of 1, 4, 8 or 24 bits per pixel, row
// by row, for importing into the icon library. Every header value is checked
// before use; nothing here makes X calls.
#pragma once

struct BMPInfoType {
  // Entries red, green, blue; entries not in the file stay 0.
  unsigned char palette[256][3];
  char *fileName;
  // One unpacked row: a palette index per pixel, or red, green, blue per
  // pixel for 24 bits; and its cursor.
  unsigned char *rowBuffer;
  int rowCursor;
  // One row as the file holds it.
  unsigned char *rawRow;
  int width;
  int height;
  int fd;
  int bitsPerPixel;
  int coloursUsed;
  int importantColours;
  int paletteRead;
  int bytesPerPixel;
  int bytesPerRow;
  int currentRow;
  int fillerBytes;
  int rowsPerRead;
  int bufferSize;
  // Set when rowBuffer was allocated here.
  char ownsBuffer;

  void Init();
  // Frees the buffers and the name, and closes the file.
  void Done();
  // 0 when the name was kept.
  int setFileName(const char *path);
  // Opens the file and reads its headers: 0; -1 when the file cannot be
  // opened or a header or the palette is short; -2 when it does not begin
  // with "BM"; -3 for a picture this reader does not take (compressed,
  // bits other than 1, 4, 8 and 24, width or height outside 1..65535).
  int analyze();
  int readHeader();
  // Reads the next file row (the bottom row comes first) into rowBuffer:
  // 0, or -1 on a read error or when every row was read.
  int readData();
  int resetFile();
  void close();
  void print();
  // Rows are then unpacked into buf, which must hold width * bytesPerPixel
  // bytes.
  void setBuffer(char *buf);
};
