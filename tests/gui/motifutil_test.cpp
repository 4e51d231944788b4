// Tests of the drawing utilities on the virtual X servers: the default font
// of a widget, named icons as pixmaps in the application's colours, and
// text measuring and drawing by the locale's character
// class, single-byte with the pinned 8x13 font and multibyte in
// ja_JP.eucJP with a font set of the 14-pixel fonts of xfonts-base
// (7 pixels for JIS X 0201, 14 for JIS X 0208).
#include "widget_test.h"

#include <Xm/Label.h>

#include <clocale>
#include <cstring>
#include <functional>

#include "iconlibrary.h"
#include "motifutil.h"
#include "nls.h"

namespace guitest {
namespace {

// "abc" and the two kana "a" and "i" of EUC-JP.
const char kEucText[] = "abc\xa4\xa2\xa4\xa4";

class DrawingUtilities : public WidgetTest {
 protected:
  void TearDown() override {
    if (fontSet != nullptr) XFreeFontSet(display, fontSet);
    if (pixmap != 0) XFreePixmap(display, pixmap);
    if (gc != nullptr) XFreeGC(display, gc);
    nls.charClass = savedClass;
    nls.str = savedFunctions;
    std::setlocale(LC_ALL, "C");
    WidgetTest::TearDown();
  }

  // A 200 x 40 pixmap filled with colour 0, and a graphics context that
  // draws in colour 1 with the given font (none: the server's default).
  void makeCanvas(XFontStruct *font) {
    pixmap = XCreatePixmap(display, app->rootWindow, 200, 40, unsigned(app->screenDepth));
    gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, app->getPixelForIndex(0));
    XFillRectangle(display, pixmap, gc, 0, 0, 200, 40);
    XSetForeground(display, gc, app->getPixelForIndex(1));
    XSetBackground(display, gc, app->getPixelForIndex(0));
    if (font != nullptr) XSetFont(display, gc, font->fid);
  }

  MotifDrawingContext canvasContext() {
    MotifDrawingContext ctx(app);
    ctx.drawable = pixmap;
    ctx.gc = gc;
    return ctx;
  }

  // Foreground pixels inside and outside a box of the canvas.
  void countForeground(int x, int y, int width, int height, int *inside, int *outside) {
    XSync(display, False);
    XImage *image = XGetImage(display, pixmap, 0, 0, 200, 40, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    *inside = *outside = 0;
    for (int py = 0; py < 40; py++)
      for (int px = 0; px < 200; px++) {
        if (XGetPixel(image, px, py) != app->getPixelForIndex(1)) continue;
        bool in = px >= x && px < x + width && py >= y && py < y + height;
        (in ? *inside : *outside) += 1;
      }
    XDestroyImage(image);
  }

  // Switches the process to ja_JP.eucJP and the multibyte class; false,
  // with skipReason set, when the locale or the font set is missing.
  bool useJapanese() {
    if (std::setlocale(LC_ALL, "ja_JP.eucJP") == nullptr) {
      skipReason = "locale ja_JP.eucJP missing (scripts/locales generates it)";
      return false;
    }
    if (!XSupportsLocale()) {
      skipReason = "Xlib does not support ja_JP.eucJP";
      return false;
    }
    char **missing = nullptr;
    int missingCount = 0;
    char *defaultText = nullptr;
    fontSet = XCreateFontSet(display, "-misc-fixed-medium-r-normal--14-*", &missing, &missingCount, &defaultText);
    if (missing != nullptr) XFreeStringList(missing);
    if (fontSet == nullptr || missingCount != 0) {
      skipReason = "no 14-pixel font set for ja_JP.eucJP (xfonts-base)";
      return false;
    }
    nls.charClass = NLS_CLASS_MBCS;
    nls.str = nlsMbcsFuncs;
    return true;
  }

  XFontSet fontSet = nullptr;
  Pixmap pixmap = 0;
  GC gc = nullptr;
  uint32_t savedClass = nls.charClass;
  nlsStrFuncs_t savedFunctions = nls.str;
};

#define USE_JAPANESE()                  \
  do {                                  \
    if (!useJapanese()) {               \
      GTEST_SKIP() << skipReason;       \
    }                                   \
  } while (0)

// ---- Default font ---------------------------------------------------------------

TEST_F(DrawingUtilities, DefaultFontOfALabelGivesTheMaximumBounds) {
  START_APPLICATION(24);
  Widget label = XmCreateLabel(topLevel, const_cast<char *>("label"), nullptr, 0);
  short width = 0, height = 0, lbearing = -1, rbearing = 0, ascent = 0, descent = 0;
  XFontSet set = reinterpret_cast<XFontSet>(&width);
  XFontStruct *font = GetDefaultFont(label, &width, &height, &lbearing, &rbearing, &ascent, &descent, &set);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 13);
  EXPECT_EQ(ascent, 11);
  EXPECT_EQ(descent, 2);
  EXPECT_EQ(lbearing, font->max_bounds.lbearing);
  EXPECT_EQ(rbearing, font->max_bounds.rbearing);
  // The pinned font list holds a font, not a font set.
  EXPECT_EQ(set, nullptr);
  XtDestroyWidget(label);
}

TEST_F(DrawingUtilities, DefaultFontWithOnlyTheFontSetFillsOnlyThat) {
  START_APPLICATION(24);
  Widget label = XmCreateLabel(topLevel, const_cast<char *>("label"), nullptr, 0);
  XtVaSetValues(label, XtVaTypedArg, XmNfontList, XmRString, "8x13:", 6, nullptr);
  XFontSet set = nullptr;
  XFontStruct *font = GetDefaultFont(label, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &set);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->max_bounds.width, 8);
  EXPECT_NE(set, nullptr);
  // Without any output the font comes back all the same.
  EXPECT_EQ(GetDefaultFont(label, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), font);
  EXPECT_EQ(GetDefaultFont(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &set), nullptr);
  XtDestroyWidget(label);
}

// ---- Measuring ----------------------------------------------------------------------

TEST_F(DrawingUtilities, SingleByteWidthIsTheFontsTextWidth) {
  START_APPLICATION(24);
  MotifDrawingContext ctx(app);
  ASSERT_NE(ctx.font, nullptr);
  for (uint32_t charClass : {uint32_t(NLS_CLASS_SBCS), uint32_t(NLS_CLASS_SBCS_LIBCHR)}) {
    SCOPED_TRACE(charClass);
    nls.charClass = charClass;
    EXPECT_EQ(MotUtilTextWidth(&ctx, "Backup"), XTextWidth(ctx.font, "Backup", 6));
    EXPECT_EQ(MotUtilTextWidth(&ctx, "Backup"), 48);
    EXPECT_EQ(MotUtilTextWidth(&ctx, ""), 0);
    EXPECT_EQ(MotUtilTextWidth(&ctx, nullptr), 0);
  }
  // No font: nothing measured, and no NULL font reaches Xlib.
  ctx.font = nullptr;
  nls.charClass = NLS_CLASS_SBCS;
  EXPECT_EQ(MotUtilTextWidth(&ctx, "Backup"), 0);
  nls.charClass = 7;
  EXPECT_EQ(MotUtilTextWidth(&ctx, "Backup"), 1);
}

TEST_F(DrawingUtilities, MultibyteWidthIsTheLogicalExtentOfTheFontSet) {
  START_APPLICATION(24);
  USE_JAPANESE();
  MotifDrawingContext ctx(app);
  ctx.fontSet = fontSet;
  XRectangle ink, logical;
  XmbTextExtents(fontSet, kEucText, int(strlen(kEucText)), &ink, &logical);
  EXPECT_EQ(MotUtilTextWidth(&ctx, kEucText), logical.width);
  // Three characters of 7 pixels, two of 14.
  EXPECT_EQ(MotUtilTextWidth(&ctx, kEucText), 3 * 7 + 2 * 14);
  EXPECT_EQ(MotUtilTextWidth(&ctx, ""), 0);
}

// ---- Drawing ------------------------------------------------------------------------

TEST_F(DrawingUtilities, SingleByteTextIsDrawnInsideItsBox) {
  START_APPLICATION(24);
  MotifDrawingContext probe(app);
  makeCanvas(probe.font);
  MotifDrawingContext ctx = canvasContext();
  for (uint32_t charClass : {uint32_t(NLS_CLASS_SBCS), uint32_t(NLS_CLASS_SBCS_LIBCHR)}) {
    SCOPED_TRACE(charClass);
    nls.charClass = charClass;
    XSetForeground(display, gc, app->getPixelForIndex(0));
    XFillRectangle(display, pixmap, gc, 0, 0, 200, 40);
    XSetForeground(display, gc, app->getPixelForIndex(1));
    MotUtilDrawString(&ctx, 10, 20, "WWWW");
    int inside = 0, outside = 0;
    countForeground(10, 20 - ctx.font->ascent, MotUtilTextWidth(&ctx, "WWWW"),
                    ctx.font->ascent + ctx.font->descent, &inside, &outside);
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
  }
}

TEST_F(DrawingUtilities, WithoutAFontNothingIsDrawn) {
  START_APPLICATION(24);
  makeCanvas(nullptr);
  MotifDrawingContext ctx = canvasContext();
  ctx.font = nullptr;
  MotUtilDrawString(&ctx, 10, 20, "WWWW");
  MotUtilDrawString(&ctx, 10, 20, nullptr);
  MotUtilDrawString(nullptr, 10, 20, "WWWW");
  int inside = 0, outside = 0;
  countForeground(0, 0, 200, 40, &inside, &outside);
  EXPECT_EQ(inside, 0);
}

TEST_F(DrawingUtilities, MultibyteTextIsDrawnThroughTheFontSet) {
  START_APPLICATION(24);
  USE_JAPANESE();
  makeCanvas(nullptr);
  MotifDrawingContext ctx = canvasContext();
  // Without a font set nothing is drawn.
  ctx.fontSet = nullptr;
  MotUtilDrawString(&ctx, 10, 25, kEucText);
  int inside = 0, outside = 0;
  countForeground(0, 0, 200, 40, &inside, &outside);
  EXPECT_EQ(inside, 0);

  ctx.fontSet = fontSet;
  MotUtilDrawString(&ctx, 10, 25, kEucText);
  XFontSetExtents *extents = XExtentsOfFontSet(fontSet);
  int top = 25 + extents->max_logical_extent.y;
  countForeground(10, top, MotUtilTextWidth(&ctx, kEucText), extents->max_logical_extent.height, &inside, &outside);
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0);
  // The two kana lie right of the three Latin letters.
  int kanaInside = 0, kanaOutside = 0;
  countForeground(10 + 21, top, 28, extents->max_logical_extent.height, &kanaInside, &kanaOutside);
  EXPECT_GT(kanaInside, 20);
}

}  // namespace
}  // namespace guitest

namespace guitest {
namespace {

// ---- Icons ------------------------------------------------------------------------

// The application colour of each pixel of the built-in 12 x 12 folder icon.
unsigned folderColour(int x, int y) {
  static const Icon folder("ulkfold1", 0);
  return folder.GetIconPoint(x, y);
}

class IconPixmaps : public WidgetTest {
 protected:
  // The built-in folder icon is 12 x 12 and has pixels of colour 0 around
  // the folder, so that transparency shows.
  void checkFolderIcon() {
    int transparent = 0;
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 12; x++) transparent += folderColour(x, y) == 0;
    ASSERT_GT(transparent, 0);
    ASSERT_LT(transparent, 144);
  }

  // The pixels of a width x height pixmap that differ from expected (x, y);
  // -1 when the pixmap cannot be read.
  int wrongPixels(Pixmap pixmap, int width, int height, const std::function<unsigned long(int, int)> &expected) {
    XImage *image = XGetImage(display, pixmap, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    int wrong = 0;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        if (XGetPixel(image, x, y) != expected(x, y)) wrong++;
    XDestroyImage(image);
    return wrong;
  }

  void expectFolderInApplicationColours(int depth) {
    checkFolderIcon();
    int w = 0, h = 0;
    Pixmap pixmap = MotUtilIconToPixmap("ulkfold1", app, depth, &w, &h);
    ASSERT_NE(pixmap, 0u);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(wrongPixels(pixmap, 12, 12,
                          [&](int x, int y) { return app->getPixelForIndex(int(folderColour(x, y))); }),
              0);
    XFreePixmap(display, pixmap);
  }
};

TEST_F(IconPixmaps, TheFolderIconComesInTheApplicationsColoursAtDepth24) {
  START_APPLICATION(24);
  expectFolderInApplicationColours(app->screenDepth);
}

TEST_F(IconPixmaps, TheFolderIconComesInTheColourCellsAtDepth8) {
  START_APPLICATION(8);
  ASSERT_EQ(app->trueColour, 0);
  expectFolderInApplicationColours(app->screenDepth);
}

TEST_F(IconPixmaps, AMissingNameGivesTheQuestionMark) {
  START_APPLICATION(24);
  checkFolderIcon();
  int w = 0, h = 0;
  Pixmap pixmap = MotUtilIconToPixmap("nosuchicon", app, app->screenDepth, &w, &h);
  ASSERT_NE(pixmap, 0u);
  ASSERT_EQ(w, 16);
  ASSERT_EQ(h, 16);
  const Icon *mark = IconLoadDefaultIcon();
  int set = 0;
  EXPECT_EQ(wrongPixels(pixmap, 16, 16,
                        [&](int x, int y) {
                          bool bit = mark->GetIconPoint(x, y) != 0;
                          set += bit;
                          return app->getPixelForIndex(bit ? 1 : 0);
                        }),
            0);
  EXPECT_GT(set, 20);
  XFreePixmap(display, pixmap);
  // Without the size outputs the pixmap comes all the same.
  pixmap = MotUtilIconToPixmap("ulkfold1", app, app->screenDepth, nullptr, nullptr);
  EXPECT_NE(pixmap, 0u);
  XFreePixmap(display, pixmap);
}

TEST_F(IconPixmaps, TheSizedFormScalesAndPaintsColourZeroInTheGivenPixel) {
  START_APPLICATION(24);
  checkFolderIcon();
  const unsigned long background = app->getPixelForIndex(13);
  for (char transparent : {char(1), char(0)}) {
    SCOPED_TRACE(int(transparent));
    int w = 0, h = 0;
    Pixmap pixmap =
        MotUtilIconToPixmap("ulkfold1", app, app->screenDepth, 24, 24, MOTIF_ICON_FIT, &w, &h, transparent, background);
    ASSERT_NE(pixmap, 0u);
    ASSERT_EQ(w, 24);
    ASSERT_EQ(h, 24);
    EXPECT_EQ(wrongPixels(pixmap, 24, 24,
                          [&](int x, int y) {
                            unsigned colour = folderColour(x / 2, y / 2);
                            return colour == 0 && transparent ? background : app->getPixelForIndex(int(colour));
                          }),
              0);
    XFreePixmap(display, pixmap);
  }
}

TEST_F(IconPixmaps, WithoutAnApplicationNoPixmapIsMade) {
  START_APPLICATION(24);
  int w = -1, h = -1;
  EXPECT_EQ(MotUtilIconToPixmap("ulkfold1", nullptr, 24, &w, &h), 0u);
  EXPECT_EQ(MotUtilIconToPixmap("ulkfold1", nullptr, 24, 24, 24, MOTIF_ICON_FIT, &w, &h, 1, 0), 0u);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
}

}  // namespace
}  // namespace guitest
