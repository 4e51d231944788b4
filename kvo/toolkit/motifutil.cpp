// Drawing utilities.
#include "motifutil.h"

#include <Xm/Xm.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "motifmemory.h"
#include "nls.h"

// ---- Range -------------------------------------------------------------------

Range::Range() : x(0), y(0), x2(0), y2(0), width(0), height(0) {}

Range::Range(int x1, int y1, int x2, int y2) : Range() { setXYXY(x1, y1, x2, y2); }

// The corners may come in either order and both belong to the range, hence the + 1: (5, 0) and (2,
// 0) give x = 2, x2 = 5, width 4, height 1. A range set this way therefore covers at least one
// point.
void Range::setXYXY(int x1, int y1, int xb, int yb) {
  x = x1 < xb ? x1 : xb;
  x2 = x1 < xb ? xb : x1;
  y = y1 < yb ? y1 : yb;
  y2 = y1 < yb ? yb : y1;
  width = x2 - x + 1;
  height = y2 - y + 1;
}

// Keeps the size as given, without swapping corners. A width of 0 puts x2 at x - 1, so callers
// that need a real area test isEmpty(), which also catches negative sizes.
void Range::setXYWH(int px, int py, int w, int h) {
  x = px;
  y = py;
  width = w;
  height = h;
  x2 = x + w - 1;
  y2 = y + h - 1;
}

// The sizes are tested first because setEmpty() leaves the old corners in place; the corner
// comparison alone would still accept points of the former area.
bool Range::hasCoordinates(int px, int py) const {
  return width != 0 && height != 0 && x <= px && px <= x2 && y <= py && py <= y2;
}

// On each axis two spans overlap exactly when one of them starts inside the other. Ends are
// inclusive, so 0..4 and 4..8 intersect at 4. Both axes must overlap.
bool Range::hasIntersection(const Range &r) const {
  if (width == 0 || height == 0 || r.width == 0 || r.height == 0) return false;
  bool xOverlap = (x <= r.x && r.x <= x2) || (r.x <= x && x <= r.x2);
  bool yOverlap = (y <= r.y && r.y <= y2) || (r.y <= y && y <= r.y2);
  return xOverlap && yOverlap;
}

bool Range::isEmpty() const { return width < 1 || height < 1; }

// Clears only the sizes; x, y, x2 and y2 keep their last values and mean nothing until the next
// set call.
void Range::setEmpty() {
  width = 0;
  height = 0;
}

void Range::print() const {
  fprintf(stderr, "range (%d/%d) - (%d/%d)  w=%d h=%d\n", x, y, x2, y2, width, height);
}

// ---- Default font --------------------------------------------------------------

namespace {

void fill(short *out, int value) {
  if (out != nullptr) *out = short(value);
}

// The font set of the font list's first entry, or NULL when it is a font.
XFontSet firstEntryFontSet(XmFontList fontList) {
  XFontSet fontSet = nullptr;
  XmFontContext context = nullptr;
  // No context exists after a failed init, so there is nothing to free on this return.
  if (!XmFontListInitFontContext(&context, fontList)) return nullptr;
  XmFontListEntry entry = XmFontListNextEntry(context);
  if (entry != nullptr) {
    XmFontType type = XmFONT_IS_FONT;
    // The font set still belongs to the font list, so the caller must not free it.
    XtPointer font = XmFontListEntryGetFont(entry, &type);
    if (type == XmFONT_IS_FONTSET) fontSet = static_cast<XFontSet>(font);
  }
  XmFontListFreeFontContext(context);
  return fontSet;
}

}  // namespace

// The outputs are written only when a font is found; on a NULL return they keep what the caller
// put there. Any output pointer may be NULL. On success *fontSet can still be NULL, when the first
// entry is a plain font.
XFontStruct *GetDefaultFont(Widget w, short *width, short *height, short *lbearing, short *rbearing,
                            short *ascent, short *descent, XFontSet *fontSet) {
  if (w == nullptr) return nullptr;
  XmFontList fontList = nullptr;
  XtVaGetValues(w, XmNfontList, &fontList, nullptr);
  if (fontList == nullptr) return nullptr;
  XFontStruct *font = nullptr;
  XmFontContext context = nullptr;
  if (XmFontListInitFontContext(&context, fontList)) {
    XmStringCharSet charset = nullptr;
    if (!XmFontListGetNextFont(context, &charset, &font)) font = nullptr;
    // The charset is allocated for the caller by XmFontListGetNextFont; XtFree accepts the NULL
    // left by a failed call.
    XtFree(charset);
    XmFontListFreeFontContext(context);
  }
  if (font == nullptr) return nullptr;
  if (fontSet != nullptr) *fontSet = firstEntryFontSet(fontList);
  const XCharStruct &bounds = font->max_bounds;
  fill(width, bounds.width);
  fill(height, bounds.ascent + bounds.descent);
  fill(lbearing, bounds.lbearing);
  fill(rbearing, bounds.rbearing);
  fill(ascent, bounds.ascent);
  fill(descent, bounds.descent);
  return font;
}

// ---- Mnemonics -------------------------------------------------------------------

int MotUtilPrepareMnemonic(const char *text, char marker, char *out, char **mnemonic) {
  if (text == nullptr || out == nullptr) return 0;
  nls.str.strCpy(out, text);
  char *found = nls.str.strChr(text, static_cast<unsigned char>(marker));
  if (found == nullptr) return 0;
  char *after = nls.str.charAdv(found);
  if (mnemonic != nullptr) *mnemonic = after;
  // The offset is the same in both buffers, so the tail overwrites the copy from the marker
  // onwards.
  nls.str.strCpy(out + (found - text), after);
  return 1;
}

// ---- Icons ---------------------------------------------------------------------

namespace {

// The application's pixel of every colour number for a depth.
unsigned long *pixelTable(MotifApplication *app, int depth) {
  // Depth 8 still takes the indexed table, depth 9 and above the true-colour one.
  return depth < 9 ? app->indexPixels : app->trueColourPixels;
}

}  // namespace

Pixmap MotUtilIconToPixmap(const char *iconName, MotifApplication *app, int depth, int *w, int *h) {
  if (app == nullptr) return 0;
  return IconServerLoadToBitmap(iconName, app->display, app->rootWindow, app->getPixelForIndex(1),
                                app->getPixelForIndex(0), depth, pixelTable(app, depth), w, h);
}

Pixmap MotUtilIconToPixmap(const char *iconName, MotifApplication *app, int depth, int width, int height,
                           MotifIconConvertMode_t mode, int *w, int *h, char transparent, unsigned long background) {
  if (app == nullptr) return 0;
  return IconServerLoadToSizedBitmap(iconName, app->display, app->rootWindow, app->getPixelForIndex(1),
                                     app->getPixelForIndex(0), depth, width, height, mode, pixelTable(app, depth), w,
                                     h, transparent, background);
}

// ---- Text by character class -------------------------------------------------------

namespace {

// Class 4 uses the single-byte string functions and draws as class 1.
bool singleByteClass(uint32_t charClass) { return charClass == NLS_CLASS_SBCS || charClass == NLS_CLASS_SBCS_LIBCHR; }

bool canDraw(const MotifDrawingContext *ctx) {
  return ctx != nullptr && ctx->display != nullptr && ctx->drawable != 0 && ctx->gc != nullptr;
}

// The wide characters of text in a block from MemAlloc (freed by the
// caller), their number in *count; NULL when the text does not convert.
wchar_t *wideCopy(const char *text, int *count) {
  size_t length = mbstowcs(nullptr, text, 0);
  // The limit keeps the block's byte size, terminator included, within an int: with a 4-byte
  // wchar_t the length stays below 536870911.
  if (length == size_t(-1) || length >= INT_MAX / sizeof(wchar_t)) return nullptr;
  wchar_t *wide = static_cast<wchar_t *>(
      MemAlloc(unsigned(sizeof(wchar_t)), int(length + 1), "wchar_t", "wideCopy", "wide text"));
  if (wide == nullptr) return nullptr;
  mbstowcs(wide, text, length + 1);
  *count = int(length);
  return wide;
}

int clampLength(size_t length) { return length > size_t(INT_MAX) ? INT_MAX : int(length); }

}  // namespace

void MotUtilDrawString(const MotifDrawingContext *ctx, int x, int y, const char *text) {
  if (text == nullptr || !canDraw(ctx)) return;
  // Both byte-based calls below take a length in bytes; the wide branch uses the count from the
  // conversion instead.
  int length = clampLength(nls.str.strLenInByte(text));
  if (singleByteClass(nls.charClass)) {
    if (ctx->font != nullptr) XDrawString(ctx->display, ctx->drawable, ctx->gc, x, y, text, length);
  } else if (nls.charClass == NLS_CLASS_MBCS) {
    if (ctx->fontSet != nullptr) XmbDrawString(ctx->display, ctx->drawable, ctx->fontSet, ctx->gc, x, y, text, length);
  } else if (nls.charClass == 2 && ctx->fontSet != nullptr) {
    int count = 0;
    wchar_t *wide = wideCopy(text, &count);
    if (wide == nullptr) return;
    XwcDrawString(ctx->display, ctx->drawable, ctx->fontSet, ctx->gc, x, y, wide, count);
    MemFree(wide, "wide text");
  }
}

int MotUtilTextWidth(const MotifDrawingContext *ctx, const char *text) {
  if (ctx == nullptr || text == nullptr) return 0;
  int characters = clampLength(nls.str.strLenInChar(text));
  if (characters == 0) return 0;
  uint32_t charClass = nls.charClass;
  // Decided before any font is looked at, so non-empty text in another class measures 1 even
  // without a font.
  if (!singleByteClass(charClass) && charClass != NLS_CLASS_MBCS && charClass != 2) return 1;
  if (ctx->fontSet != nullptr && charClass == NLS_CLASS_MBCS) {
    // The bytes of the first characters, by the locale's character step.
    const char *end = text;
    // XmbTextExtents wants bytes, not characters: three two-byte characters move end by 6. The
    // terminator test stops the walk should the count run past the text.
    for (int i = 0; i < characters && *end != '\0'; i++) end = nls.str.charAdv(end);
    XRectangle ink, logical;
    XmbTextExtents(ctx->fontSet, text, int(end - text), &ink, &logical);
    return logical.width;
  }
  if (ctx->fontSet != nullptr && charClass == 2) {
    int count = 0;
    wchar_t *wide = wideCopy(text, &count);
    if (wide == nullptr) return 0;
    XRectangle ink, logical;
    // The two counts come from different libraries, so the smaller one is used and nothing beyond
    // the converted text is measured.
    XwcTextExtents(ctx->fontSet, wide, count < characters ? count : characters, &ink, &logical);
    MemFree(wide, "wide text");
    return logical.width;
  }
  if (ctx->font == nullptr) return 0;
  // In the single-byte classes the character count is also the byte count that XTextWidth expects.
  return XTextWidth(ctx->font, text, characters);
}
