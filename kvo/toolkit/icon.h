// One picture of the icon library in memory, and its conversion into an X
// pixmap drawn in the application's colours.
//
// Kinds: 1 bitmap ((width * height + 7) / 8 bytes; pixel i = y * width + x
// is bit i mod 8 of byte i / 8, least significant first, no filler between
// rows; a set bit is colour 1), 2 indexed (width * height bytes, each an
// application colour number), 3 RGB (width * height * 3 bytes: red, green,
// blue). Width and height lie in 1..65535 and the pixel data fits an
// unsigned int; anything else leaves an icon empty (width 0, no data).
//
// Loading, the X bitmap reader and the BMP import make no X calls.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>

enum { ICON_BITMAP = 1, ICON_INDEXED = 2, ICON_RGB = 3 };

// 0 fit (keep the aspect ratio), 1 stretch to the requested size; any other
// value, which callers may pass, gives the requested size (hence the fixed
// underlying type: every int is a value of the type).
enum MotifIconConvertMode_t : int { MOTIF_ICON_FIT = 0, MOTIF_ICON_STRETCH = 1 };

// The longest side of an icon, in pixels.
constexpr int ICON_MAX_SIDE = 65535;

class Icon {
 public:
  // Allocated zero-filled through MemAlloc; NULL when memory runs out, and
  // then no constructor runs.
  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *p) noexcept;

  // An empty icon: size 0, kind 0, no data.
  Icon();
  // Zeroed pixel data of the kind's size; any other kind allocates nothing.
  // Bitmaps get colour count 2 and the table white, black.
  Icon(int kind, int width, int height);
  // Loads the record name from the icon library; fileOnly 0 lets the
  // built-in set be used. Empty on any failure.
  Icon(const char *name, char fileOnly);
  Icon(const char *name, int fileOnly) : Icon(name, (char)(fileOnly != 0)) {}
  // Reads an X bitmap file; name is not used. Empty when the file is missing
  // or its header or data fall short.
  Icon(const char *name, const char *xbmPath);
  ~Icon();
  Icon(const Icon &) = delete;
  Icon &operator=(const Icon &) = delete;

  // One pixel; coordinates outside the icon are ignored (reading gives 0),
  // and so is writing into shared data. Bitmaps: bit 0 of value; indexed:
  // the byte; RGB: red * 65536 + green * 256 + blue.
  void SetIconPoint(int x, int y, unsigned int value);
  unsigned int GetIconPoint(int x, int y) const;

  // Writes the icon into "icons.ncc" as a record of its kind (77001, 77002,
  // 77003): width and height, for indexed icons the colour count 20 and the
  // built-in colour table in entries 0 to 19 (the rest zero), then the
  // pixels. 1 when every byte was written; 0 for a missing name, an empty
  // icon or another kind.
  int IconSaveIcon(const char *name) const;

  // Bytes of pixel data for a kind and size; 0 for another kind, a side
  // outside 1..65535 or a size that does not fit an unsigned int.
  static unsigned long dataSize(int kind, int width, int height);

  int width;
  int height;
  int kind;
  int colourCount;
  // red * 65536 + green * 256 + blue; kept as read, never used for drawing.
  unsigned int colourTable[256];
  // Set when the pixel data belongs to a static and must not be freed.
  char sharedData;
  unsigned char *data;

 private:
  // Allocates zeroed data of the kind's size and sets the fields; false
  // (the icon left empty) when the size is refused or memory runs out.
  bool allocate(int iconKind, int iconWidth, int iconHeight);
  void clear();
  void loadRecord(const char *name, char fileOnly);
  void readBitmapFile(const char *xbmPath);
};

// The built-in 16 x 16 question mark (a bitmap with shared data), built on
// the first call.
Icon *IconLoadDefaultIcon();

// A pixmap of the named icon at its own size, drawn in the given depth: a
// bitmap in fg over bg; RGB below depth 24 in fg (pixels darker than mean
// 128) over bg, from depth 24 in the pixel's own colour (components halved
// when fg > bg); indexed pixels in pixels[colour number]. pixels holds 256
// entries. The question mark is drawn for a name the library lacks. Stores
// the size into w and h when given; 0 when no pixmap could be made.
Pixmap IconServerLoadToBitmap(const char *name, Display *d, Drawable dr, unsigned long fg, unsigned long bg,
                              int depth, unsigned long *pixels, int *w, int *h);
// The same, with indexed icons scaled to width x height by nearest
// neighbour (mode 0 keeping the aspect ratio, mode 1 stretching); with
// transparent non-zero, colour 0 is drawn in background. Bitmap and RGB
// icons keep their own size, which is what w and h then report. A requested
// side below 1 gives 0.
Pixmap IconServerLoadToSizedBitmap(const char *name, Display *d, Drawable dr, unsigned long fg, unsigned long bg,
                                   int depth, int width, int height, MotifIconConvertMode_t mode,
                                   unsigned long *pixels, int *w, int *h, char transparent,
                                   unsigned long background);

// The conversions of an icon already in memory (what the two above do after
// loading).
Pixmap IconConvertToPixmap(const Icon *icon, Display *d, Drawable dr, unsigned long fg, unsigned long bg, int depth,
                           unsigned long *pixels);
Pixmap IconConvertToSizedPixmap(const Icon *icon, Display *d, Drawable dr, unsigned long fg, unsigned long bg,
                                int depth, int width, int height, MotifIconConvertMode_t mode, unsigned long *pixels,
                                int *w, int *h, char transparent, unsigned long background);

// The size mode 0 or 1 gives an icon of iconWidth x iconHeight asked for
// width x height (each side at least 1); false for a requested side below 1.
bool IconScaledSize(int iconWidth, int iconHeight, int width, int height, MotifIconConvertMode_t mode, int *newWidth,
                    int *newHeight);

// Imports a BMP picture of 1, 4, 8 or 24 bits as an indexed icon under name:
// exactly (0, 255, 255) becomes colour 0, any other colour the nearest of
// the colours 2 to 19 (the first of equal distances). 1 when it was saved; 0
// for a file that cannot be read or that the reader does not take.
int AddBMPtoIcons(const char *bmpPath, const char *name);

// The application colour a BMP colour is imported as.
int IconNearestColour(unsigned char red, unsigned char green, unsigned char blue);
