// Pictures from outside files: the X bitmap reader and the BMP import into
// the icon library. Both files are outside input; every value is checked
// before use, and nothing here makes X calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmpinfo.h"
#include "icon.h"
#include "motifapplication.h"

namespace {

// A header line holds at most this many characters.
const int kXbmLineLength = 99;

// Opens an outside file for reading: non-blocking, so that a FIFO cannot
// hang us, and only when it is a regular file.
FILE *openRegularFile(const char *path) {
  if (path == nullptr) return nullptr;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE *file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return file;
}

// The number right after the last word in line (the picture's name before it
// may hold the word too); false when no number follows it.
bool numberAfter(const char *line, const char *word, int *value) {
  const char *at = nullptr;
  for (const char *found = strstr(line, word); found != nullptr; found = strstr(found + 1, word)) at = found;
  if (at == nullptr) return false;
  const char *start = at + strlen(word);
  char *end = nullptr;
  errno = 0;
  long number = strtol(start, &end, 10);
  if (end == start) return false;
  // Out of range reads as a value that no side takes.
  *value = errno == ERANGE || number > INT_MAX || number < INT_MIN ? -1 : (int)number;
  return true;
}

int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the byte values of an X bitmap's data from a stream of characters:
// the (at most two) hexadecimal digits after each 'x'.
struct XbmValues {
  int state = 0;  // 0 looking for 'x', 1 after 'x', 2 after one digit
  int value = 0;

  // Feeds one character; returns the value it completes, or -1.
  int feed(int c) {
    int digit = hexDigit(c);
    if (state == 1 && digit >= 0) {
      value = digit;
      state = 2;
      return -1;
    }
    if (state == 2 && digit >= 0) {
      state = 0;
      return value << 4 | digit;
    }
    int done = state == 2 ? value : -1;
    state = c == 'x' || c == 'X' ? 1 : 0;
    return done;
  }

  // The value still open at the end of the data.
  int finish() {
    int done = state == 2 ? value : -1;
    state = 0;
    return done;
  }
};

// Sets the pixels of one data byte: bit k is pixel 8 * column + k of the
// row, while inside the width.
void putXbmByte(Icon *icon, long index, int bytesPerRow, int value) {
  int y = (int)(index / bytesPerRow);
  int column = (int)(index % bytesPerRow);
  for (int k = 0; k < 8; k++) {
    int x = 8 * column + k;
    if (x >= icon->width) break;
    icon->SetIconPoint(x, y, (unsigned int)(value >> k) & 1u);
  }
}

// What an X bitmap's header gives.
struct XbmHeader {
  int width = 0;
  int height = 0;
  // The header's last line, and in it the values' opening brace (or NULL
  // when the brace is on a later line).
  char line[kXbmLineLength + 1];
  const char *dataStart = nullptr;
};

// Reads the lines up to the first one holding "bits" (a line that gives the
// width or the height does not end it, whatever its name); false when the
// file ends before.
bool readXbmHeader(FILE *file, XbmHeader *header) {
  while (fgets(header->line, sizeof header->line, file) != nullptr) {
    char *line = header->line;
    line[strcspn(line, "\r\n")] = '\0';
    if (numberAfter(line, "_width", &header->width) || numberAfter(line, "_height", &header->height)) continue;
    if (strstr(line, "bits") != nullptr) {
      // The values follow the brace; the name before it is no data.
      header->dataStart = strchr(line, '{');
      return true;
    }
  }
  return false;
}

// Whether the rest of the file can hold wanted values: each takes at least
// two characters ('x' and a digit).
bool fileCanHold(FILE *file, const XbmHeader &header, long wanted) {
  struct stat st;
  long position = ftell(file);
  if (fstat(fileno(file), &st) != 0 || position < 0) return false;
  long rest = (long)st.st_size - position;
  if (header.dataStart != nullptr) rest += (long)strlen(header.dataStart);
  return wanted <= rest / 2;
}

// Reads the values into the icon's rows; the number of values read, or -1
// when the values' brace never comes.
long readXbmValues(FILE *file, const XbmHeader &header, Icon *icon, long wanted) {
  int bytesPerRow = (icon->width + 7) / 8;
  long index = 0;
  XbmValues values;
  if (header.dataStart != nullptr) {
    for (const char *p = header.dataStart + 1; *p != '\0' && index < wanted; p++) {
      int v = values.feed((unsigned char)*p);
      if (v >= 0) putXbmByte(icon, index++, bytesPerRow, v);
    }
  } else {
    int c;
    while ((c = getc(file)) != EOF && c != '{') {
    }
    if (c == EOF) return -1;
  }
  for (int c; index < wanted && (c = getc(file)) != EOF;) {
    int v = values.feed(c);
    if (v >= 0) putXbmByte(icon, index++, bytesPerRow, v);
  }
  if (index < wanted) {
    int v = values.finish();
    if (v >= 0) putXbmByte(icon, index++, bytesPerRow, v);
  }
  return index;
}

}  // namespace

void Icon::readBitmapFile(const char *xbmPath) {
  FILE *file = openRegularFile(xbmPath);
  if (file == nullptr) return;
  XbmHeader header;
  long wanted = 0;
  if (readXbmHeader(file, &header) && header.width > 0 && header.height > 0) {
    wanted = ((long)header.width + 7) / 8 * header.height;
    // A file too short for the size it claims is refused before the picture
    // is allocated, and data that falls short leaves no picture.
    if (fileCanHold(file, header, wanted) && allocate(ICON_BITMAP, header.width, header.height) &&
        readXbmValues(file, header, this, wanted) != wanted)
      clear();
  }
  fclose(file);
}

int IconNearestColour(unsigned char red, unsigned char green, unsigned char blue) {
  if (red == 0 && green == 255 && blue == 255) return 0;
  int best = 2;
  long bestDistance = LONG_MAX;
  for (int i = 2; i < MOTIF_APP_COLOURS; i++) {
    long dr = (long)red - MotifBuiltInColours[i][0];
    long dg = (long)green - MotifBuiltInColours[i][1];
    long db = (long)blue - MotifBuiltInColours[i][2];
    long distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

namespace {

// Reads the picture's rows into an indexed icon of its size, bottom row
// first; false on a read error.
bool readBmpPixels(BMPInfoType *bmp, Icon *icon) {
  unsigned char mapped[256];
  for (int i = 0; i < 256; i++) {
    mapped[i] = (unsigned char)IconNearestColour(bmp->palette[i][0], bmp->palette[i][1], bmp->palette[i][2]);
    icon->colourTable[i] =
        (unsigned int)bmp->palette[i][0] << 16 | (unsigned int)bmp->palette[i][1] << 8 | bmp->palette[i][2];
  }
  icon->colourCount = bmp->paletteRead;
  for (int r = 0; r < bmp->height; r++) {
    if (bmp->readData() != 0) return false;
    unsigned char *row = icon->data + (unsigned long)(bmp->height - 1 - r) * (unsigned long)bmp->width;
    const unsigned char *in = bmp->rowBuffer;
    if (bmp->bitsPerPixel == 24) {
      for (int x = 0; x < bmp->width; x++, in += 3) row[x] = (unsigned char)IconNearestColour(in[0], in[1], in[2]);
    } else {
      for (int x = 0; x < bmp->width; x++) row[x] = mapped[in[x]];
    }
  }
  return true;
}

// Whether the file holds every row after the pixel data's start (where the
// reader stands after the headers): a picture cut short is refused before
// its icon is allocated.
bool holdsEveryRow(BMPInfoType *bmp) {
  struct stat st;
  off_t start = lseek(bmp->fd, 0, SEEK_CUR);
  if (start < 0 || fstat(bmp->fd, &st) != 0 || st.st_size < start) return false;
  return (unsigned long long)(st.st_size - start) >= (unsigned long long)bmp->bytesPerRow * (unsigned long long)bmp->height;
}

}  // namespace

int AddBMPtoIcons(const char *bmpPath, const char *name) {
  if (bmpPath == nullptr || name == nullptr || name[0] == '\0') return 0;
  BMPInfoType bmp;
  bmp.Init();
  int saved = 0;
  if (bmp.setFileName(bmpPath) == 0 && bmp.analyze() == 0 && bmp.width > 0 && bmp.height > 0 &&
      holdsEveryRow(&bmp)) {
    Icon *icon = new Icon(ICON_INDEXED, bmp.width, bmp.height);
    // A picture cut short is not saved.
    if (icon != nullptr && icon->data != nullptr && readBmpPixels(&bmp, icon)) saved = icon->IconSaveIcon(name);
    delete icon;
  }
  bmp.Done();
  return saved;
}
