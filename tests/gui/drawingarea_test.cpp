// Holds the display: 24
//
// Tests of the drawing area and the multi-icon on a real server: the
// minimum height kept against the parent, the background picture that
// enlarges the area, the foreground fill of an undrawn expose, and the
// multi-icon's size, its centred copy over colour 0 and its state changes.
#include "widget_test.h"
#include "widget_values.h"

#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <X11/Shell.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>

#include <string>
#include <vector>

#include "icon.h"
#include "iconlibrary.h"
#include "motifdrawingarea.h"
#include "motiflineform.h"

namespace guitest {
namespace {

// Test icons in icons.ncc of the working directory, read in place of the
// built-in set while the object lives.
class IconFile {
 public:
  IconFile() : savedFirstByte(icon_memory_datei[0]) {
    created = IconLibCreate() == 1;
    icon_memory_datei[0] = 0;
  }
  ~IconFile() { icon_memory_datei[0] = savedFirstByte; }
  IconFile(const IconFile &) = delete;
  IconFile &operator=(const IconFile &) = delete;

  // An indexed icon of one colour with colour `corner` at its top-left and
  // bottom-right pixels.
  bool add(const char *name, int width, int height, unsigned colour, unsigned corner) {
    Icon icon(ICON_INDEXED, width, height);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) icon.SetIconPoint(x, y, colour);
    icon.SetIconPoint(0, 0, corner);
    icon.SetIconPoint(width - 1, height - 1, corner);
    return created && icon.IconSaveIcon(name) == 1;
  }

 private:
  char savedFirstByte;
  bool created;
};

class DrawingAreas : public WidgetTest {
 protected:
  void TearDown() override {
    delete form;
    form = nullptr;
    WidgetTest::TearDown();
  }
  void makeForm() {
    shell = XtVaCreatePopupShell("drawing", topLevelShellWidgetClass, topLevel, XmNx, 10, XmNy, 10,
                                 XmNallowShellResize, True, nullptr);
    form = new MotifLineForm(shell, "form");
    // Room for every size the tests give the areas: a probed pixel must lie
    // inside the visible window.
    XtVaSetValues(form->getWidget(), XmNwidth, 200, XmNheight, 200, XmNresizePolicy, XmRESIZE_NONE, nullptr);
  }
  unsigned long colour(int i) { return app->getPixelForIndex(i); }

  Widget shell = nullptr;
  MotifLineForm *form = nullptr;
};

TEST_F(DrawingAreas, TheParentCannotMakeTheAreaLowerThanItsMinimum) {
  START_APPLICATION(24);
  makeForm();
  auto *area = new MotifDrawingArea(form, "canvas", app, 80, 100);
  *form += area;
  Widget w = area->getWidget();
  EXPECT_STREQ(XtName(w), "canvas");
  EXPECT_TRUE(XtIsManaged(w));
  show(shell);
  EXPECT_EQ(heightOf(w), 100);
  // The parent's resize runs the area's resize handling.
  XtResizeWidget(w, 80, 60, 0);
  pumpFor(20);
  EXPECT_EQ(heightOf(w), 100);
  EXPECT_EQ(area->getHeight(), 100);
  // A lower minimum lets the parent have its way.
  area->setMinimumHeight(40);
  XtResizeWidget(w, 80, 60, 0);
  pumpFor(20);
  EXPECT_EQ(heightOf(w), 60);
  EXPECT_EQ(area->getHeight(), 60);
}

TEST_F(DrawingAreas, ABackgroundPictureEnlargesTheAreaButNeverShrinksIt) {
  START_APPLICATION(24);
  IconFile icons;
  ASSERT_TRUE(icons.add("large", 40, 30, 4, 5));
  ASSERT_TRUE(icons.add("small", 10, 10, 6, 6));
  makeForm();
  auto *area = new MotifDrawingArea(form, "canvas", app, 20, 20);
  *form += area;
  area->loadBackgroundPicture("large");
  EXPECT_EQ(widthOf(area->getWidget()), 40);
  EXPECT_EQ(heightOf(area->getWidget()), 30);
  EXPECT_EQ(area->getWidth(), 40);
  EXPECT_EQ(area->getHeight(), 30);
  area->loadBackgroundPicture("small");
  EXPECT_EQ(widthOf(area->getWidget()), 40);
  EXPECT_EQ(heightOf(area->getWidget()), 30);
  // The exposed area shows the picture, not the foreground.
  show(shell);
  EXPECT_EQ(pixelAt(area->getWidget(), 0, 0), colour(6));
  EXPECT_EQ(pixelAt(area->getWidget(), 5, 5), colour(6));
  EXPECT_NE(pixelAt(area->getWidget(), 20, 20), colour(1));
}

TEST_F(DrawingAreas, AnExposeWithoutPictureOrCallbackFillsWithColourOne) {
  START_APPLICATION(24);
  makeForm();
  auto *plain = new MotifDrawingArea(form, "plain", app, 30, 30);
  *form += plain;
  auto *drawn = new MotifDrawingArea(form, "drawn", app, 30, 30);
  *form += drawn;
  form->Arrange('R', -2);
  int exposes = 0;
  drawn->setExposeCallback(
      [](Widget, void *data, void *callData) {
        auto *expose = static_cast<XmDrawingAreaCallbackStruct *>(callData);
        if (expose != nullptr && expose->reason == XmCR_EXPOSE) ++*static_cast<int *>(data);
      },
      &exposes);
  show(shell);
  ASSERT_TRUE(pumpUntil([&] { return exposes > 0; }));
  EXPECT_NE(colour(1), colour(0));
  for (int xy : {0, 15, 29}) EXPECT_EQ(pixelAt(plain->getWidget(), xy, xy), colour(1)) << xy;
  // With a user callback the area draws nothing itself.
  EXPECT_NE(pixelAt(drawn->getWidget(), 15, 15), colour(1));
  EXPECT_NE(drawn->getGC(), nullptr);
  EXPECT_EQ(drawn->getWindow(), XtWindow(drawn->getWidget()));
}

TEST_F(DrawingAreas, ButtonOneMotionReachesTheInputCallback) {
  START_APPLICATION(24);
  makeForm();
  auto *area = new MotifDrawingArea(form, "canvas", app, 40, 40);
  *form += area;
  std::vector<int> types;
  area->setInputCallback(
      [](Widget, void *data, void *callData) {
        auto *input = static_cast<XmDrawingAreaCallbackStruct *>(callData);
        static_cast<std::vector<int> *>(data)->push_back(input->event->type);
      },
      &types);
  show(shell);
  // A motion event with button 1 held, as the server would send it.
  XEvent motion = {};
  motion.xmotion.type = MotionNotify;
  motion.xmotion.display = display;
  motion.xmotion.window = XtWindow(area->getWidget());
  motion.xmotion.state = Button1Mask;
  motion.xmotion.x = 5;
  motion.xmotion.y = 5;
  XtDispatchEvent(&motion);
  EXPECT_EQ(types, (std::vector<int>{MotionNotify}));
  // Without button 1 the handler is not selected.
  motion.xmotion.state = 0;
  XtDispatchEvent(&motion);
  EXPECT_EQ(types, (std::vector<int>{MotionNotify}));
}

TEST_F(DrawingAreas, ChildComponentsAreDeletedWithTheArea) {
  START_APPLICATION(24);
  makeForm();
  auto *area = new MotifDrawingArea(form, "canvas", app, 40, 40);
  // More children than one step of the list.
  for (int i = 0; i < 25; i++) *area += new MotifLineForm(area, ("child" + std::to_string(i)).c_str(), 0);
  *area += nullptr;
  delete area;  // the sanitizer build sees a leak or a double free here
}

class MultiIcons : public DrawingAreas {
 protected:
  // A 16 x 16 icon of colour 4 and a 24 x 20 one of colour 6, each with
  // colour 5 corners.
  MotifMultiIcon *makeLamp(IconFile *icons) {
    EXPECT_TRUE(icons->add("lamp16", 16, 16, 4, 5));
    EXPECT_TRUE(icons->add("lamp24", 24, 20, 6, 5));
    makeForm();
    const char *names[] = {"lamp16", "lamp24"};
    auto *lamp = new MotifMultiIcon(form, "lamp", names, 2, app);
    *form += lamp;
    return lamp;
  }
  // The centred copy in a 40 x 30 area lies at (8, 5).
  void expectIconAt85(Widget w, int iconWidth, int iconHeight, unsigned long body) {
    EXPECT_EQ(pixelAt(w, 8, 5), colour(5));
    EXPECT_EQ(pixelAt(w, 9, 6), body);
    EXPECT_EQ(pixelAt(w, 8 + iconWidth - 1, 5 + iconHeight - 1), colour(5));
    // Around it colour 0.
    EXPECT_EQ(pixelAt(w, 7, 5), colour(0));
    EXPECT_EQ(pixelAt(w, 8, 4), colour(0));
    EXPECT_EQ(pixelAt(w, 0, 0), colour(0));
    EXPECT_EQ(pixelAt(w, 39, 29), colour(0));
  }
};

TEST_F(MultiIcons, TheLampTakesTheLargestIconsSizeAndCentresTheCurrentOne) {
  START_APPLICATION(24);
  IconFile icons;
  MotifMultiIcon *lamp = makeLamp(&icons);
  Widget w = lamp->getWidget();
  EXPECT_EQ(lamp->getIconWidth(), 24);
  EXPECT_EQ(lamp->getIconHeight(), 20);
  EXPECT_EQ(widthOf(w), 24);
  EXPECT_EQ(heightOf(w), 20);
  show(shell);
  XtResizeWidget(w, 40, 30, 0);
  pumpFor(20);
  ASSERT_EQ(lamp->getWidth(), 40);
  ASSERT_EQ(lamp->getHeight(), 30);
  expectIconAt85(w, 16, 16, colour(4));
  lamp->setState(1);
  expectIconAt85(w, 24, 20, colour(6));
}

TEST_F(MultiIcons, SetStateOutsideTheIconsOrToTheCurrentOneChangesNothing) {
  START_APPLICATION(24);
  IconFile icons;
  MotifMultiIcon *lamp = makeLamp(&icons);
  Widget w = lamp->getWidget();
  show(shell);
  XtResizeWidget(w, 40, 30, 0);
  pumpFor(20);
  // A mark where the next copy would draw shows whether one was made.
  GC gc = XCreateGC(display, XtWindow(w), 0, nullptr);
  XSetForeground(display, gc, colour(7));
  XDrawPoint(display, XtWindow(w), gc, 8, 5);
  for (int state : {0, -1, 2, 99}) {
    lamp->setState(state);
    EXPECT_EQ(lamp->getState(), 0) << state;
    EXPECT_EQ(pixelAt(w, 8, 5), colour(7)) << state;
  }
  XFreeGC(display, gc);
}

TEST_F(MultiIcons, AStateSetBeforeTheFirstExposeShowsAtIt) {
  START_APPLICATION(24);
  IconFile icons;
  MotifMultiIcon *lamp = makeLamp(&icons);
  lamp->setState(1);
  EXPECT_EQ(lamp->getState(), 1);
  show(shell);
  Widget w = lamp->getWidget();
  ASSERT_TRUE(pumpUntil([&] { return pixelAt(w, 1, 1) == colour(6); }, 2000));
  EXPECT_EQ(pixelAt(w, 0, 0), colour(5));
  EXPECT_EQ(pixelAt(w, 23, 19), colour(5));
}

}  // namespace
}  // namespace guitest
