// Tests of the icon conversions on the virtual X servers: the question mark
// for a missing name, the scaled conversion of indexed icons, indexed pixels
// in the application's colours at depths 24, 16 and 8, RGB icons on deep and
// shallow screens, and the runs of at most 999 points per request.
#include "widget_test.h"

#include <X11/Xutil.h>

#include <vector>

#include "icon.h"
#include "iconlibrary.h"

namespace {

// Every XDrawPoints call of the process: its point count and the foreground
// of its graphics context.
struct DrawCall {
  int points;
  unsigned long foreground;
  // Needed by the comparison of whole call lists in PointsGoInRunsOfOneColourOfAtMost999.
  bool operator==(const DrawCall &other) const { return points == other.points && foreground == other.foreground; }
};
// Grows with each XDrawPoints call of the process, whichever test makes it. A test that looks at
// it has to clear it right before the conversion it measures.
std::vector<DrawCall> drawCalls;

// Lets googletest print a call when lists differ. It is found through the namespace of DrawCall,
// so the two have to stay in the same one.
std::ostream &operator<<(std::ostream &out, const DrawCall &call) {
  return out << call.points << " in " << std::hex << call.foreground << std::dec;
}

}  // namespace

// The test binary is linked with --wrap=XDrawPoints.
extern "C" int __real_XDrawPoints(Display *d, Drawable dr, GC gc, XPoint *points, int count, int mode);
// The linker sends references to XDrawPoints here and resolves the __real_ name to Xlib's
// function, so both names and the C linkage must stay. The foreground is read at once because the
// caller may change the graphics context for its next run.
extern "C" int __wrap_XDrawPoints(Display *d, Drawable dr, GC gc, XPoint *points, int count, int mode) {
  XGCValues values;
  XGetGCValues(d, gc, GCForeground, &values);
  drawCalls.push_back({count, values.foreground});
  return __real_XDrawPoints(d, dr, gc, points, count, mode);
}

namespace guitest {
namespace {

class IconConversion : public WidgetTest {
 protected:
  // The colour table handed to the conversions. Which of the two arrays applies depends on whether
  // the screen is true colour, so tests go through here at each depth.
  unsigned long *pixels() { return app->trueColour ? app->trueColourPixels : app->indexPixels; }
  unsigned long colour(int i) { return app->getPixelForIndex(i); }

  // The pixels of a pixmap, row by row.
  std::vector<std::vector<unsigned long>> read(Pixmap pixmap, int width, int height) {
    // Indexed as [y][x], row first, the reverse of GetIconPoint(x, y). The full size is there from
    // the start, so a caller can still index the result when no image could be read.
    std::vector<std::vector<unsigned long>> out((size_t)height, std::vector<unsigned long>((size_t)width));
    XImage *image = XGetImage(display, pixmap, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (image == nullptr) {
      ADD_FAILURE() << "no image of the pixmap";
      return out;
    }
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) out[(size_t)y][(size_t)x] = XGetPixel(image, x, y);
    // Frees the pixel data together with the image structure.
    XDestroyImage(image);
    return out;
  }

  // The pixmap's size from the server.
  void pixmapSize(Pixmap pixmap, unsigned *width, unsigned *height, unsigned *depth) {
    Window root;
    int x, y;
    unsigned border;
    // Xlib wants a place for each value, including the root, position and border that are not used
    // here. A failed ASSERT leaves this helper but not its caller.
    ASSERT_TRUE(XGetGeometry(display, pixmap, &root, &x, &y, width, height, &border, depth));
  }

  // A 12 x 12 indexed icon: colour 2 + (x + 5y) mod 18, with colour 0 on
  // the diagonal.
  static void fillPattern(Icon *icon) {
    // Columns next to each other differ by 1 and rows by 5, apart from the wrap and the diagonal,
    // so a pixel taken from the wrong place shows up. For example (2, 1) gets 2 + 7 = 9 and (1, 1)
    // gets 0.
    for (int y = 0; y < icon->height; y++)
      for (int x = 0; x < icon->width; x++) icon->SetIconPoint(x, y, x == y ? 0u : 2u + (unsigned)(x + 5 * y) % 18);
  }

  // The shared bodies of the tests for each depth. Each starts the application itself, so a test
  // may call just one of them, once.
  void missingNameGivesTheQuestionMark(int depth);
  void indexedPixelsAreTheApplicationsColours(int depth);
  void rgbIconTakesTwoColoursBelowDepth24AndItsOwnFrom24(int depth);

  // Recognises the question mark by its size, its 25 foreground pixels and the three in its second
  // row, without a copy of the bitmap. All other pixels must be background, and fg and bg have to
  // differ for the count to mean anything.
  void expectDefaultIcon(Pixmap pixmap, unsigned long fg, unsigned long bg) {
    unsigned width = 0, height = 0, depth = 0;
    pixmapSize(pixmap, &width, &height, &depth);
    ASSERT_EQ(width, 16u);
    ASSERT_EQ(height, 16u);
    EXPECT_EQ((int)depth, app->screenDepth);
    auto image = read(pixmap, 16, 16);
    int lit = 0;
    std::vector<int> rowOne;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        unsigned long p = image[(size_t)y][(size_t)x];
        if (p == fg) {
          lit++;
          if (y == 1) rowOne.push_back(x);
        } else {
          EXPECT_EQ(p, bg) << x << "," << y;
        }
      }
    EXPECT_EQ(lit, 25);
    EXPECT_EQ(rowOne, (std::vector<int>{7, 8, 9}));
  }
};

void IconConversion::missingNameGivesTheQuestionMark(int depth) {
  START_APPLICATION(depth);
  unsigned long fg = colour(4), bg = colour(3);
  // Start at 0 so that the 16 expected below must have been written by the call.
  int w = 0, h = 0;
  Pixmap pixmap = IconServerLoadToBitmap("no-such-icon", display, app->rootWindow, fg, bg, app->screenDepth,
                                         pixels(), &w, &h);
  ASSERT_NE(pixmap, 0u);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  expectDefaultIcon(pixmap, fg, bg);
  XFreePixmap(display, pixmap);

  // The sized conversion draws it at its own size too.
  w = h = 0;
  // Asks for 40 x 40 with scaling to fit, yet the question mark must come out 16 x 16.
  pixmap = IconServerLoadToSizedBitmap("no-such-icon", display, app->rootWindow, fg, bg, app->screenDepth, 40, 40,
                                       MOTIF_ICON_FIT, pixels(), &w, &h, 0, 0);
  ASSERT_NE(pixmap, 0u);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  expectDefaultIcon(pixmap, fg, bg);
  XFreePixmap(display, pixmap);

  // An icon without pixels is drawn as the question mark as well.
  Icon empty;
  // This function reports no size, so the check reads it from the pixmap itself.
  pixmap = IconConvertToPixmap(&empty, display, app->rootWindow, fg, bg, app->screenDepth, pixels());
  expectDefaultIcon(pixmap, fg, bg);
  XFreePixmap(display, pixmap);
}

// A named icon comes from the built-in set when the program has one, else
// from icons.ncc in the working directory.
TEST_F(IconConversion, NamedIconIsLoadedFromTheLibrary) {
  START_APPLICATION(24);
  // The library has to exist before the icon can be saved into it.
  ASSERT_EQ(IconLibCreate(), 1);
  Icon saved(ICON_INDEXED, 12, 12);
  fillPattern(&saved);
  ASSERT_EQ(saved.IconSaveIcon("probe"), 1);
  int w = 0, h = 0;
  Pixmap pixmap =
      IconServerLoadToBitmap("probe", display, app->rootWindow, colour(4), colour(3), 24, pixels(), &w, &h);
  ASSERT_NE(pixmap, 0u);
  // With a built-in set the saved "probe" is not looked up in the file, and since the set lacks
  // that name the question mark is drawn. Without one, the icon just saved must come back pixel by
  // pixel.
  if (icon_memory_datei[0] != 0) {
    expectDefaultIcon(pixmap, colour(4), colour(3));
  } else {
    ASSERT_EQ(w, 12);
    ASSERT_EQ(h, 12);
    auto image = read(pixmap, 12, 12);
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 12; x++)
        EXPECT_EQ(image[(size_t)y][(size_t)x], colour((int)saved.GetIconPoint(x, y))) << x << "," << y;
  }
  XFreePixmap(display, pixmap);
}

void IconConversion::indexedPixelsAreTheApplicationsColours(int depth) {
  START_APPLICATION(depth);
  Icon icon(ICON_INDEXED, 20, 3);
  // Row 0 holds colours 0 to 19, row 1 the same backwards and row 2 colour 7 throughout, so both
  // single points and a long run of one colour are drawn.
  for (int x = 0; x < 20; x++) {
    icon.SetIconPoint(x, 0, (unsigned)x);
    icon.SetIconPoint(x, 1, (unsigned)(19 - x));
    icon.SetIconPoint(x, 2, 7);
  }
  // Foreground and background are both 0 here: an indexed icon takes its pixels from the colour
  // table and must not depend on them.
  Pixmap pixmap = IconConvertToPixmap(&icon, display, app->rootWindow, 0, 0, app->screenDepth, pixels());
  ASSERT_NE(pixmap, 0u);
  auto image = read(pixmap, 20, 3);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 20; x++)
      EXPECT_EQ(image[(size_t)y][(size_t)x], colour((int)icon.GetIconPoint(x, y))) << x << "," << y;
  // The fixed colours are distinct pixels at every depth.
  EXPECT_NE(image[0][2], image[0][3]);
  // The comparison above uses the same table as the conversion and would also pass if all colours
  // shared one pixel; these checks rule that out.
  EXPECT_NE(image[0][13], image[0][4]);
  XFreePixmap(display, pixmap);
}

void IconConversion::rgbIconTakesTwoColoursBelowDepth24AndItsOwnFrom24(int depth) {
  START_APPLICATION(depth);
  Icon icon(ICON_RGB, 4, 1);
  const unsigned rgb[4] = {0xC86432, 0x7F7F7F, 0x808080, 0x00FF00};  // means 100, 127, 128, 85
  for (int x = 0; x < 4; x++) icon.SetIconPoint(x, 0, rgb[x]);
  // The same two pixels are used both ways round, because above depth 16 the result depends on
  // which of them is the larger number.
  for (bool fgAbove : {true, false}) {
    SCOPED_TRACE(fgAbove ? "fg > bg" : "fg < bg");
    unsigned long fg = fgAbove ? colour(3) : colour(2), bg = fgAbove ? colour(2) : colour(3);
    // On an 8-bit screen pixels are colormap cells, whose order says nothing about the colours.
    // Fixed numbers make sure which one is larger.
    if (app->screenDepth == 8) {
      fg = fgAbove ? 200 : 100;
      bg = fgAbove ? 100 : 200;
    }
    Pixmap pixmap = IconConvertToPixmap(&icon, display, app->rootWindow, fg, bg, app->screenDepth, pixels());
    ASSERT_NE(pixmap, 0u);
    auto image = read(pixmap, 4, 1);
    // On shallow screens the mean of the three components decides: below 128 gives the foreground,
    // 128 and above the background. 0x7F7F7F and 0x808080 lie on either side of the limit, and
    // 0x00FF00 has the mean 255 / 3 = 85.
    if (app->screenDepth < 24) {
      EXPECT_EQ(image[0], (std::vector<unsigned long>{fg, fg, bg, fg}));
    } else {
      // 24-bit TrueColor, red in bits 16 to 23.
      std::vector<unsigned long> expected = {0xC86432, 0x7F7F7F, 0x808080, 0x00FF00};
      // With fg above bg each component is halved and rounded down: 0xC8, 0x64, 0x32 become 0x64,
      // 0x32, 0x19, and 0xFF becomes 0x7F.
      if (fgAbove) expected = {0x643219, 0x3F3F3F, 0x404040, 0x007F00};
      EXPECT_EQ(image[0], expected);
    }
    XFreePixmap(display, pixmap);
  }
}

// One application per process: each depth is a test of its own.
TEST_F(IconConversion, MissingNameGivesTheQuestionMarkAtDepth24) { missingNameGivesTheQuestionMark(24); }
TEST_F(IconConversion, MissingNameGivesTheQuestionMarkAtDepth16) { missingNameGivesTheQuestionMark(16); }
TEST_F(IconConversion, MissingNameGivesTheQuestionMarkAtDepth8) { missingNameGivesTheQuestionMark(8); }
TEST_F(IconConversion, IndexedPixelsAreTheApplicationsColoursAtDepth24) { indexedPixelsAreTheApplicationsColours(24); }
TEST_F(IconConversion, IndexedPixelsAreTheApplicationsColoursAtDepth16) { indexedPixelsAreTheApplicationsColours(16); }
TEST_F(IconConversion, IndexedPixelsAreTheApplicationsColoursAtDepth8) { indexedPixelsAreTheApplicationsColours(8); }
TEST_F(IconConversion, RgbIconAtDepth24TakesItsOwnColours) { rgbIconTakesTwoColoursBelowDepth24AndItsOwnFrom24(24); }
TEST_F(IconConversion, RgbIconAtDepth16TakesTwoColours) { rgbIconTakesTwoColoursBelowDepth24AndItsOwnFrom24(16); }
TEST_F(IconConversion, RgbIconAtDepth8TakesTwoColours) { rgbIconTakesTwoColoursBelowDepth24AndItsOwnFrom24(8); }

// At depth 30 each component's top bit goes to the top of its 10-bit mask,
// as the application's own colours do.
TEST_F(IconConversion, RgbIconFillsWideMasksFromTheTop) {
  START_APPLICATION(30);
  Visual *visual = DefaultVisual(display, DefaultScreen(display));
  // The expected pixels below hold for this layout of three 10-bit components, so another visual
  // must stop the test.
  ASSERT_EQ(visual->red_mask, 0x3FF00000ul);
  ASSERT_EQ(visual->green_mask, 0xFFC00ul);
  ASSERT_EQ(visual->blue_mask, 0x3FFul);
  Icon icon(ICON_RGB, 2, 1);
  icon.SetIconPoint(0, 0, 0xFF8001);
  icon.SetIconPoint(1, 0, 0xFF8080);
  // The foreground 0 is below the background 1, which keeps the components from being halved.
  Pixmap pixmap = IconConvertToPixmap(&icon, display, app->rootWindow, 0, 1, 30, pixels());
  ASSERT_NE(pixmap, 0u);
  auto image = read(pixmap, 2, 1);
  // Each 8-bit component moves up by two bits within its mask: red 0xFF gives 0x3FC at bit 20,
  // green 0x80 gives 0x200 at bit 10 and blue 1 gives 4.
  EXPECT_EQ(image[0][0], 0x3FC80004ul);
  // Colour 13 (255, 128, 128) drawn from its RGB is the application's colour 13.
  EXPECT_EQ(image[0][1], colour(13));
  XFreePixmap(display, pixmap);
}

TEST_F(IconConversion, ScaledIndexedIconsTakeTheNearestSourcePixel) {
  START_APPLICATION(24);
  Icon icon(ICON_INDEXED, 12, 12);
  fillPattern(&icon);
  struct Case {
    int width, height;
    MotifIconConvertMode_t mode;
    int newWidth, newHeight;
  };
  // To fit, the square icon takes the smaller of the two sides: 24 x 12 gives 12 x 12, and 1 x 100
  // gives 1 x 1. Stretching uses both sides as asked, and so does the mode value 2.
  for (const Case &c : {Case{24, 24, MOTIF_ICON_FIT, 24, 24}, Case{24, 12, MOTIF_ICON_FIT, 12, 12},
                        Case{6, 9, MOTIF_ICON_FIT, 6, 6}, Case{20, 10, MOTIF_ICON_STRETCH, 20, 10},
                        Case{12, 12, MOTIF_ICON_FIT, 12, 12}, Case{1, 100, MOTIF_ICON_FIT, 1, 1},
                        Case{7, 5, (MotifIconConvertMode_t)2, 7, 5}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mode " << (int)c.mode);
    int w = 0, h = 0;
    Pixmap pixmap = IconConvertToSizedPixmap(&icon, display, app->rootWindow, 0, 0, 24, c.width, c.height, c.mode,
                                             pixels(), &w, &h, 0, 0);
    ASSERT_NE(pixmap, 0u);
    ASSERT_EQ(w, c.newWidth);
    ASSERT_EQ(h, c.newHeight);
    unsigned pw, ph, pd;
    // The size is checked twice, as reported through w and h and as the server knows it, since the
    // two could disagree.
    pixmapSize(pixmap, &pw, &ph, &pd);
    ASSERT_EQ((int)pw, c.newWidth);
    ASSERT_EQ((int)ph, c.newHeight);
    auto image = read(pixmap, w, h);
    // The source position is rounded down. At width 7, column 6 takes 6 * 12 / 7 = 10, so source
    // column 11 does not appear at all.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        EXPECT_EQ(image[(size_t)y][(size_t)x], colour((int)icon.GetIconPoint(x * 12 / w, y * 12 / h)))
            << x << "," << y;
    XFreePixmap(display, pixmap);
  }
  // Probes: doubled, each source pixel covers two by two; stretched to 20
  // columns, column 19 takes source column 11 and column 1 source column 0.
  int w, h;
  Pixmap doubled = IconConvertToSizedPixmap(&icon, display, app->rootWindow, 0, 0, 24, 24, 24, MOTIF_ICON_FIT,
                                            pixels(), &w, &h, 0, 0);
  auto image = read(doubled, 24, 24);
  // Written with literal positions so that they do not rest on the formula in the loop above:
  // column 5, row 3 of the doubled icon comes from column 2, row 1.
  EXPECT_EQ(image[3][5], colour((int)icon.GetIconPoint(2, 1)));
  EXPECT_EQ(image[23][22], colour((int)icon.GetIconPoint(11, 11)));
  XFreePixmap(display, doubled);
  Pixmap stretched = IconConvertToSizedPixmap(&icon, display, app->rootWindow, 0, 0, 24, 20, 10,
                                              MOTIF_ICON_STRETCH, pixels(), &w, &h, 0, 0);
  image = read(stretched, 20, 10);
  EXPECT_EQ(image[0][19], colour((int)icon.GetIconPoint(11, 0)));
  EXPECT_EQ(image[0][1], colour((int)icon.GetIconPoint(0, 0)));
  // Column 10 of 20 gives 10 * 12 / 20 = 6 and row 9 of 10 gives 9 * 12 / 10 = 10, so the two
  // directions are scaled separately.
  EXPECT_EQ(image[9][10], colour((int)icon.GetIconPoint(6, 10)));
  XFreePixmap(display, stretched);

  // A requested side below 1 makes no pixmap.
  w = h = 5;
  EXPECT_EQ(IconConvertToSizedPixmap(&icon, display, app->rootWindow, 0, 0, 24, 0, 10, MOTIF_ICON_FIT, pixels(), &w,
                                     &h, 0, 0),
            0u);
  // It was 5 before the call, so the 0 shows that the width is reset when no pixmap is made.
  EXPECT_EQ(w, 0);
}

TEST_F(IconConversion, TransparentConversionDrawsColourZeroInTheGivenPixel) {
  START_APPLICATION(24);
  Icon icon(ICON_INDEXED, 12, 12);
  fillPattern(&icon);
  // Handed over as a finished pixel value, not as a colour index, so it must appear in the image
  // unchanged.
  const unsigned long background = 0x123456;
  for (char transparent : {(char)1, (char)0}) {
    SCOPED_TRACE((int)transparent);
    int w, h;
    Pixmap pixmap = IconConvertToSizedPixmap(&icon, display, app->rootWindow, 0, 0, 24, 12, 12, MOTIF_ICON_FIT,
                                             pixels(), &w, &h, transparent, background);
    auto image = read(pixmap, 12, 12);
    // Colour 0 lies on the diagonal of the pattern. Without the transparent flag it is drawn in
    // its own colour and the given background has no effect.
    for (int i = 0; i < 12; i++) EXPECT_EQ(image[(size_t)i][(size_t)i], transparent ? background : colour(0));
    // A point off the diagonal, with colour 2 + 1 = 3, looks the same with and without the flag.
    EXPECT_EQ(image[0][1], colour(3));
    XFreePixmap(display, pixmap);
  }
}

// Bitmap and RGB icons keep their own size in the sized conversion.
TEST_F(IconConversion, SizedConversionKeepsBitmapsAndRgbAtTheirSize) {
  START_APPLICATION(24);
  // Neither icon is square, so a mix-up of width and height would be noticed.
  Icon bitmap(ICON_BITMAP, 5, 3);
  bitmap.SetIconPoint(4, 2, 1);
  Icon rgb(ICON_RGB, 3, 7);
  for (const Icon *icon : {&bitmap, &rgb}) {
    int w = 0, h = 0;
    // Even the stretching mode with 40 x 40 must leave these two kinds at their size, both in w
    // and h and on the server.
    Pixmap pixmap = IconConvertToSizedPixmap(icon, display, app->rootWindow, colour(4), colour(3), 24, 40, 40,
                                             MOTIF_ICON_STRETCH, pixels(), &w, &h, 0, 0);
    ASSERT_NE(pixmap, 0u);
    EXPECT_EQ(w, icon->width);
    EXPECT_EQ(h, icon->height);
    unsigned pw, ph, pd;
    pixmapSize(pixmap, &pw, &ph, &pd);
    EXPECT_EQ((int)pw, icon->width);
    EXPECT_EQ((int)ph, icon->height);
    XFreePixmap(display, pixmap);
  }
  Pixmap pixmap = IconConvertToPixmap(&bitmap, display, app->rootWindow, colour(4), colour(3), 24, pixels());
  auto image = read(pixmap, 5, 3);
  // The one set bit lies in the last column of the last row and takes the foreground; unset bits
  // take the background.
  EXPECT_EQ(image[2][4], colour(4));
  EXPECT_EQ(image[2][3], colour(3));
  EXPECT_EQ(image[0][0], colour(3));
  XFreePixmap(display, pixmap);
}

TEST_F(IconConversion, PointsGoInRunsOfOneColourOfAtMost999) {
  START_APPLICATION(24);
  struct Case {
    const char *what;
    // Points to the icons declared below, which have to live until the loop over the cases is
    // done.
    Icon *icon;
    std::vector<DrawCall> calls;
  };
  Icon lit(ICON_BITMAP, 40, 40);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) lit.SetIconPoint(x, y, 1);
  // Leaves 1599 set points, which must go out as 999 and 600. Unset points are not part of any
  // call.
  lit.SetIconPoint(39, 39, 0);
  // 2500 points of one colour make two full calls of 999 and a last one of 502.
  Icon plain(ICON_INDEXED, 50, 50);
  for (int y = 0; y < 50; y++)
    for (int x = 0; x < 50; x++) plain.SetIconPoint(x, y, 5);
  Icon stripes(ICON_INDEXED, 4, 2);
  // The three 3s cover the end of the first row and the start of the second, so a row end must not
  // break a run.
  const unsigned stripe[8] = {2, 2, 3, 3, 3, 2, 2, 2};
  for (int i = 0; i < 8; i++) stripes.SetIconPoint(i % 4, i / 4, stripe[i]);
  // Unset bits do not break a run of set ones.
  Icon sparse(ICON_BITMAP, 8, 2);
  // Four set points with gaps between them share the foreground and must go out in a single call.
  for (int x = 0; x < 8; x += 2) sparse.SetIconPoint(x, 1, 1);
  const unsigned long fg = colour(4);
  const std::vector<Case> cases = {
      {"bitmap", &lit, {{999, fg}, {600, fg}}},
      {"one colour", &plain, {{999, colour(5)}, {999, colour(5)}, {502, colour(5)}}},
      {"stripes", &stripes, {{2, colour(2)}, {3, colour(3)}, {3, colour(2)}}},
      {"sparse", &sparse, {{4, fg}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Drops what earlier cases and the application itself have drawn, so that the list holds the
    // calls of this conversion.
    drawCalls.clear();
    Pixmap pixmap = IconConvertToPixmap(c.icon, display, app->rootWindow, fg, colour(3), 24, pixels());
    ASSERT_NE(pixmap, 0u);
    // Compares number, order, point count and foreground of the calls, so a run split too early
    // fails just as one that is too long.
    EXPECT_EQ(drawCalls, c.calls);
    XFreePixmap(display, pixmap);
  }
}

}  // namespace
}  // namespace guitest
