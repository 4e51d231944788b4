// Drawing utilities shared by the toolkit and the drawn list views: the
// rectangle Range, the default-font query, the mnemonic preparation of menu
// texts, and text drawing and measuring by the locale's character class.
//
// Character classes (the first field of the locale object): 1 single-byte;
// 3 multibyte, drawn and measured through the context's font set; 2 wide
// characters, through the font set as well; 4 (single-byte string
// functions) as class 1. A context without a font (class 1 and 4) or
// without a font set (classes 2 and 3) draws nothing.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "icon.h"
#include "motifapplication.h"

// A rectangle of ints with inclusive corners: x2 = x + width - 1 and
// y2 = y + height - 1 after every setter. Width or height below 1: empty.
class Range {
 public:
  Range();
  // Corners in any order.
  Range(int x1, int y1, int x2, int y2);
  void setXYXY(int x1, int y1, int x2, int y2);
  void setXYWH(int x, int y, int w, int h);
  bool hasCoordinates(int px, int py) const;
  bool hasIntersection(const Range &r) const;
  bool isEmpty() const;
  // Width and height 0, the corners kept.
  void setEmpty();
  // "range (x/y) - (x2/y2)  w=width h=height", to standard error.
  void print() const;

  int x;
  int y;
  int x2;
  int y2;
  int width;
  int height;
};

// The font of w's font list (the first font of the default character set)
// or NULL. When fontSet is given it receives the font set of the list's
// first entry, or NULL when that entry is a font. With a font found, each
// given output receives a value of the font's maximum bounds: width the
// widest character, height ascent + descent. Without a font the outputs
// stay as they were.
XFontStruct *GetDefaultFont(Widget w, short *width, short *height, short *lbearing, short *rbearing,
                            short *ascent, short *descent, XFontSet *fontSet);

// Copies text into out without its first marker character and points
// *mnemonic (when given) at the character after the marker in text; 1.
// Without a marker out holds the copy and 0 is returned; 0 also when text
// or out is missing. out must hold strlen(text) + 1 bytes.
int MotUtilPrepareMnemonic(const char *text, char marker, char *out, char **mnemonic);

// The named icon as a pixmap on the root window of the application's
// screen, in the application's colours 1 over 0 at the given depth (the
// colour-cell pixels below depth 9, the true-colour pixels otherwise); the
// question mark for a name the library lacks. Its size goes to w and h when
// given. 0 without an application or when no pixmap can be made.
Pixmap MotUtilIconToPixmap(const char *iconName, MotifApplication *app, int depth, int *w, int *h);
// The same scaled to width x height by mode; with transparent non-zero an
// indexed icon's colour 0 is drawn in the background pixel.
Pixmap MotUtilIconToPixmap(const char *iconName, MotifApplication *app, int depth, int width, int height,
                           MotifIconConvertMode_t mode, int *w, int *h, char transparent, unsigned long background);

// Draws text at (x, y) with the context's display, drawable and graphics
// context, by the character class.
void MotUtilDrawString(const MotifDrawingContext *ctx, int x, int y, const char *text);

// The width of text in pixels by the character class: the font's text width
// (classes 1 and 4), the logical extent of the font set (classes 2 and 3;
// the font's text width without a font set); 0 for NULL, "" or a context
// without a font; 1 for an unknown class.
int MotUtilTextWidth(const MotifDrawingContext *ctx, const char *text);
