// Icons into X pixmaps: the pixels are drawn with XDrawPoints in runs of one
// colour of at most 999 points, through one graphics context whose
// foreground changes between runs (and one more for a background fill).
#include <X11/Xutil.h>

#include "icon.h"
#include "motifapplication.h"

namespace {

// Turns an icon's pixel bytes into a server-side pixmap, at the icon's own size or, for indexed
// icons, scaled to a requested one. The entry points first swap an unusable icon for the default
// one through shownIcon, then create the pixmap and choose a drawing function by kind. The drawing
// functions walk the pixels row by row and hand points to a PointRuns object. Its destructor sends
// the last points, so a pixmap is complete only when that object has gone out of scope. The
// returned pixmap belongs to the caller, and 0 means none was made.
const int kRunPoints = 999;

// X coordinates are 16-bit signed: a larger icon cannot be drawn.
const int kMaxDrawnSide = 32767;

// Collects consecutive points of one colour and draws them together.
class PointRuns {
 public:
  PointRuns(Display *d, Drawable target) : display(d), drawable(target) {
    gc = XCreateGC(display, drawable, 0, nullptr);
  }
  // Up to 998 points can still be buffered here; they are drawn first because flush needs the
  // graphics context that is freed next.
  ~PointRuns() {
    flush();
    XFreeGC(display, gc);
  }
  // A copy would draw the buffered points twice and free the same graphics context twice.
  PointRuns(const PointRuns &) = delete;
  PointRuns &operator=(const PointRuns &) = delete;

  void add(int x, int y, unsigned long pixel) {
    // The old run must go out before colour is overwritten, since flush draws with colour.
    if (count > 0 && pixel != colour) flush();
    colour = pixel;
    points[count].x = (short)x;
    points[count].y = (short)y;
    // Flushing as soon as the buffer is full keeps count below kRunPoints on entry, so
    // points[count] is in range.
    if (++count == kRunPoints) flush();
  }

 private:
  void flush() {
    if (count == 0) return;
    // A run of 2000 points in one colour costs one XSetForeground and three XDrawPoints, of 999,
    // 999 and 2 points. foregroundSet makes the first run set its colour even when that pixel is
    // 0, the starting value of foreground.
    if (!foregroundSet || foreground != colour) {
      XSetForeground(display, gc, colour);
      foreground = colour;
      foregroundSet = true;
    }
    XDrawPoints(display, drawable, gc, points, count, CoordModeOrigin);
    count = 0;
  }

  Display *display;
  Drawable drawable;
  GC gc;
  unsigned long colour = 0;
  unsigned long foreground = 0;
  bool foregroundSet = false;
  int count = 0;
  XPoint points[kRunPoints];
};

// A new pixmap has undefined contents, so painters that draw only the foreground points need this
// first.
void fillBackground(Display *d, Pixmap pixmap, unsigned long bg, int width, int height) {
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XSetForeground(d, gc, bg);
  XFillRectangle(d, pixmap, gc, 0, 0, (unsigned int)width, (unsigned int)height);
  XFreeGC(d, gc);
}

// The icon that is drawn: the question mark in place of one without
// pixels, or one too large for X coordinates.
const Icon *shownIcon(const Icon *icon) {
  // The null test must come first, as the others read the icon. A side of 32768 is refused because
  // it would need coordinates beyond a short.
  if (icon == nullptr || icon->data == nullptr || icon->width < 1 || icon->height < 1 ||
      icon->width > kMaxDrawnSide || icon->height > kMaxDrawnSide ||
      (icon->kind != ICON_BITMAP && icon->kind != ICON_INDEXED && icon->kind != ICON_RGB))
    return IconLoadDefaultIcon();
  return icon;
}

// Bits are packed lowest first and run on across rows without padding. With width 10, byte 0 and
// bits 0 and 1 of byte 1 make row 0, and bit 2 of byte 1 starts row 1.
void drawBitmap(const Icon *icon, Display *d, Pixmap pixmap, unsigned long fg, unsigned long bg) {
  fillBackground(d, pixmap, bg, icon->width, icon->height);
  PointRuns runs(d, pixmap);
  unsigned long pixels = (unsigned long)icon->width * (unsigned long)icon->height;
  int x = 0, y = 0;
  for (unsigned long i = 0; i < pixels; i += 8) {
    unsigned int byte = icon->data[i / 8];
    // The last byte may be partly used: with 10 pixels, the step at i = 8 takes only 2 bits.
    int run = pixels - i < 8 ? (int)(pixels - i) : 8;
    for (int k = 0; k < run; k++) {
      if (byte >> k & 1u) runs.add(x, y, fg);
      if (++x == icon->width) {
        x = 0;
        y++;
      }
    }
  }
}

// Dark pixels take the foreground: (200, 100, 80) averages 126 and is drawn, while an average of
// 128 keeps the background.
void drawRgbTwoColours(const Icon *icon, Display *d, Pixmap pixmap, unsigned long fg, unsigned long bg) {
  fillBackground(d, pixmap, bg, icon->width, icon->height);
  PointRuns runs(d, pixmap);
  const unsigned char *p = icon->data;
  for (int y = 0; y < icon->height; y++)
    for (int x = 0; x < icon->width; x++, p += 3)
      if ((p[0] + p[1] + p[2]) / 3 < 128) runs.add(x, y, fg);
}

// The 8-bit component placed into a visual's mask, its top bit at the top
// of the mask (as the application's colours are made).
inline unsigned long placeComponent(unsigned int value, int shift, unsigned long mask) {
  // The shift is negative for a mask whose top bit lies below bit 7: mask 0x1f gives -3, and 255
  // becomes 31.
  unsigned long placed = shift >= 0 ? (unsigned long)value << shift : (unsigned long)value >> -shift;
  return placed & mask;
}

void drawRgbTrueColour(const Icon *icon, Display *d, Pixmap pixmap, unsigned long fg, unsigned long bg) {
  Visual *visual = DefaultVisual(d, DefaultScreen(d));
  unsigned long redMask = visual->red_mask, greenMask = visual->green_mask, blueMask = visual->blue_mask;
  int redShift = MotifColourShift(redMask), greenShift = MotifColourShift(greenMask);
  int blueShift = MotifColourShift(blueMask);
  // When the foreground pixel is numerically above the background pixel, each component is halved,
  // 200 becoming 100, which darkens the icon.
  int halve = fg > bg ? 1 : 0;
  PointRuns runs(d, pixmap);
  const unsigned char *p = icon->data;
  for (int y = 0; y < icon->height; y++)
    for (int x = 0; x < icon->width; x++, p += 3)
      runs.add(x, y,
               placeComponent(p[0] >> halve, redShift, redMask) | placeComponent(p[1] >> halve, greenShift, greenMask) |
                   placeComponent(p[2] >> halve, blueShift, blueMask));
}

// No background fill is needed since every pixel gets a point. The table must have an entry for
// each index that occurs in the data.
void drawIndexed(const Icon *icon, Display *d, Pixmap pixmap, const unsigned long *pixels) {
  PointRuns runs(d, pixmap);
  const unsigned char *p = icon->data;
  for (int y = 0; y < icon->height; y++)
    for (int x = 0; x < icon->width; x++) runs.add(x, y, pixels[*p++]);
}

void drawIndexedScaled(const Icon *icon, Display *d, Pixmap pixmap, int width, int height, const unsigned long *pixels,
                       char transparent, unsigned long background) {
  PointRuns runs(d, pixmap);
  for (int y = 0; y < height; y++) {
    // Picks the source row by rounding down: from 16 rows to 24, y = 1 reads row 0 and y = 23
    // reads row 15. As y stays below height, the row stays inside the icon.
    const unsigned char *row = icon->data + (unsigned long)((long)y * icon->height / height) * icon->width;
    for (int x = 0; x < width; x++) {
      unsigned char c = row[(long)x * icon->width / width];
      // With transparent set, index 0 shows the background and its table entry is not used.
      runs.add(x, y, transparent && c == 0 ? background : pixels[c]);
    }
  }
}

void reportSize(int *w, int *h, int width, int height) {
  if (w != nullptr) *w = width;
  if (h != nullptr) *h = height;
}

}  // namespace

// Fitting divides both sides by the larger ratio, so the proportions hold and neither side exceeds
// the request: 64 by 32 into 32 by 32 has ratios 2 and 1 and gives 32 by 16. Smaller icons are
// enlarged in the same way. Other modes take the requested size as it is. On false the outputs are
// left untouched.
bool IconScaledSize(int iconWidth, int iconHeight, int width, int height, MotifIconConvertMode_t mode, int *newWidth,
                    int *newHeight) {
  if (width < 1 || height < 1) return false;
  int w = width, h = height;
  if (mode == MOTIF_ICON_FIT) {
    float rx = (float)iconWidth / (float)width;
    float ry = (float)iconHeight / (float)height;
    float ratio = rx > ry ? rx : ry;
    // Limited to the requested size before the conversion to int, which a
    // value beyond int cannot take.
    double fitWidth = (float)iconWidth / ratio + 0.5;
    double fitHeight = (float)iconHeight / ratio + 0.5;
    w = fitWidth >= width ? width : (int)fitWidth;
    h = fitHeight >= height ? height : (int)fitHeight;
    // A side that rounds to nothing still gets one pixel.
    if (w < 1) w = 1;
    // A 100 by 1 icon fitted into 10 by 10 has ratio 10; its height of 0.6 is cut to 0 and raised
    // to 1 here.
    if (h < 1) h = 1;
  }
  *newWidth = w;
  *newHeight = h;
  return true;
}

Pixmap IconConvertToPixmap(const Icon *icon, Display *d, Drawable dr, unsigned long fg, unsigned long bg, int depth,
                           unsigned long *pixels) {
  icon = shownIcon(icon);
  // Tested before the pixmap is created, so this return leaves nothing to free.
  if (icon->kind == ICON_INDEXED && pixels == nullptr) return 0;
  Pixmap pixmap = XCreatePixmap(d, dr, (unsigned int)icon->width, (unsigned int)icon->height, (unsigned int)depth);
  if (pixmap == 0) return 0;
  switch (icon->kind) {
    case ICON_BITMAP:
      drawBitmap(icon, d, pixmap, fg, bg);
      break;
    case ICON_RGB:
      // Below 24 bits, RGB icons are reduced to the foreground and background colours.
      if (depth < 24)
        drawRgbTwoColours(icon, d, pixmap, fg, bg);
      else
        drawRgbTrueColour(icon, d, pixmap, fg, bg);
      break;
    default:
      drawIndexed(icon, d, pixmap, pixels);
      break;
  }
  return pixmap;
}

Pixmap IconConvertToSizedPixmap(const Icon *icon, Display *d, Drawable dr, unsigned long fg, unsigned long bg,
                                int depth, int width, int height, MotifIconConvertMode_t mode, unsigned long *pixels,
                                int *w, int *h, char transparent, unsigned long background) {
  icon = shownIcon(icon);
  // Only indexed icons are scaled; the others keep their own size, and that size is what the
  // caller is told.
  if (icon->kind != ICON_INDEXED) {
    reportSize(w, h, icon->width, icon->height);
    return IconConvertToPixmap(icon, d, dr, fg, bg, depth, pixels);
  }
  int newWidth = 0, newHeight = 0;
  // IconScaledSize has to run first, since it fills in the sizes tested after it.
  if (!IconScaledSize(icon->width, icon->height, width, height, mode, &newWidth, &newHeight) ||
      newWidth > kMaxDrawnSide || newHeight > kMaxDrawnSide || pixels == nullptr) {
    reportSize(w, h, 0, 0);
    return 0;
  }
  reportSize(w, h, newWidth, newHeight);
  Pixmap pixmap = XCreatePixmap(d, dr, (unsigned int)newWidth, (unsigned int)newHeight, (unsigned int)depth);
  if (pixmap == 0) return 0;
  drawIndexedScaled(icon, d, pixmap, newWidth, newHeight, pixels, transparent, background);
  return pixmap;
}

Pixmap IconServerLoadToBitmap(const char *name, Display *d, Drawable dr, unsigned long fg, unsigned long bg,
                              int depth, unsigned long *pixels, int *w, int *h) {
  Icon *loaded = new Icon(name, (char)0);
  // The icon is chosen here too, so that the size reported below is that of the icon really drawn,
  // which may be the default one.
  const Icon *icon = shownIcon(loaded);
  Pixmap pixmap = IconConvertToPixmap(icon, d, dr, fg, bg, depth, pixels);
  reportSize(w, h, icon->width, icon->height);
  // Only the loaded icon is deleted, never the default one, and only after its size has been read.
  delete loaded;
  return pixmap;
}

Pixmap IconServerLoadToSizedBitmap(const char *name, Display *d, Drawable dr, unsigned long fg, unsigned long bg,
                                   int depth, int width, int height, MotifIconConvertMode_t mode,
                                   unsigned long *pixels, int *w, int *h, char transparent,
                                   unsigned long background) {
  Icon *loaded = new Icon(name, (char)0);
  Pixmap pixmap =
      IconConvertToSizedPixmap(loaded, d, dr, fg, bg, depth, width, height, mode, pixels, w, h, transparent, background);
  // The pixels are already in the drawing requests, so the pixmap does not depend on the icon any
  // more.
  delete loaded;
  return pixmap;
}
