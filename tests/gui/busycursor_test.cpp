// Holds the display: 24
//
// Tests of the nested busy cursor over the registered dialog shells, read
// back through XFixes with the pointer inside a shell.
#include "widget_test.h"

#include <X11/Shell.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <Xm/Label.h>

#include "motifmemory.h"

namespace guitest {
namespace {

// A dialog shell stand-in: a top-level shell with one label.
class ShellComponent : public MotifComponent {
 public:
  ShellComponent(Widget parent, const char *name, int x, int y) : MotifComponent(name) {
    Widget shell = XtVaCreatePopupShell(name, topLevelShellWidgetClass, parent, XmNx, x, XmNy, y, XmNwidth, 60,
                                        XmNheight, 40, nullptr);
    XtVaCreateManagedWidget("face", xmLabelWidgetClass, shell, XmNwidth, 60, XmNheight, 40, nullptr);
    setWidget(shell);
  }
};

// The cursor the server shows at the pointer, by its size and hot spot (the
// image bits of a cursor that its client has freed are not kept reliably).
struct PointerImage {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  bool operator==(const PointerImage &other) const {
    return width == other.width && height == other.height && xhot == other.xhot && yhot == other.yhot;
  }
};

std::ostream &operator<<(std::ostream &out, const PointerImage &shape) {
  return out << shape.width << "x" << shape.height << " hot " << shape.xhot << "," << shape.yhot;
}

class BusyCursor : public WidgetTest {
 protected:
  // The shells are unregistered and deleted (their widgets stay) at the end.
  void TearDown() override {
    for (ShellComponent *shell : shells) {
      app->removeShell(shell);
      delete shell;
    }
    WidgetTest::TearDown();
  }
  ShellComponent *own(ShellComponent *shell) {
    shells.push_back(shell);
    return shell;
  }
  std::vector<ShellComponent *> shells;

  bool startOnDepth24() {
    if (!startApplication(24)) return false;
    int event = 0, error = 0, major = 2, minor = 0;
    EXPECT_TRUE(XFixesQueryExtension(display, &event, &error));
    XFixesQueryVersion(display, &major, &minor);
    return true;
  }

  ShellComponent *makeShell(const char *name, int x, int y, bool register_ = true) {
    ShellComponent *shell = own(new ShellComponent(topLevel, name, x, y));
    show(shell->getWidget());
    if (register_) app->addShell(shell);
    return shell;
  }

  // count shells in rows of eight; the first `registered` of them registered.
  std::vector<ShellComponent *> makeGrid(int count, int registered) {
    std::vector<ShellComponent *> grid;
    for (int i = 0; i < count; i++) {
      std::string name = "shell" + std::to_string(i);
      grid.push_back(makeShell(name.c_str(), 20 + (i % 8) * 70, 100 + (i / 8) * 60, i < registered));
    }
    return grid;
  }

  // The server can report a blank 1x1 image for a moment after a window's
  // cursor changed under the pointer: such a reading is taken again, for a
  // second at most.
  PointerImage cursorAt(Widget w) {
    movePointer(w, 30, 20);
    XSync(display, False);
    PointerImage shape;
    for (int attempt = 0; attempt < 50; attempt++) {
      XFixesCursorImage *image = XFixesGetCursorImage(display);
      if (image == nullptr) {
        ADD_FAILURE() << "no cursor image";
        return shape;
      }
      shape.width = image->width;
      shape.height = image->height;
      shape.xhot = image->xhot;
      shape.yhot = image->yhot;
      XFree(image);
      if (shape.width != 1 || shape.height != 1) break;
      pumpFor(20);
    }
    return shape;
  }

  // The cursor font's watch as the server shows it, on a window of its own.
  PointerImage referenceShape(unsigned glyph) {
    Widget reference = XtVaCreatePopupShell("reference", topLevelShellWidgetClass, topLevel, XmNx, 600, XmNy,
                                            600, XmNwidth, 60, XmNheight, 40, nullptr);
    XtVaCreateManagedWidget("face", xmLabelWidgetClass, reference, XmNwidth, 60, XmNheight, 40, nullptr);
    show(reference);
    Cursor cursor = XCreateFontCursor(display, glyph);
    XDefineCursor(display, XtWindow(reference), cursor);
    PointerImage shape = cursorAt(reference);
    XFreeCursor(display, cursor);
    XtDestroyWidget(reference);
    pumpFor(20);
    return shape;
  }
};

TEST_F(BusyCursor, NestedStartsNeedAsManyEnds) {
  if (!startOnDepth24()) GTEST_SKIP() << skipReason;
  PointerImage watch = referenceShape(XC_watch);
  EXPECT_EQ(watch.width, 24);
  EXPECT_EQ(watch.height, 24);
  ShellComponent *shell = makeShell("first", 40, 300);
  Widget w = shell->getWidget();
  PointerImage idle = cursorAt(w);
  ASSERT_FALSE(idle == watch);

  app->StartWaitingCursor(shell);
  EXPECT_EQ(cursorAt(w), watch) << "first start";
  app->StartWaitingCursor(shell);
  app->StartWaitingCursor(shell);
  EXPECT_EQ(cursorAt(w), watch) << "three starts";
  app->EndWaitingCursor(shell);
  EXPECT_EQ(cursorAt(w), watch) << "one end";
  app->EndWaitingCursor(shell);
  EXPECT_EQ(cursorAt(w), watch) << "two ends";
  app->EndWaitingCursor(shell);
  EXPECT_EQ(cursorAt(w), idle) << "third end";
}

TEST_F(BusyCursor, EndWithoutStartChangesNothing) {
  if (!startOnDepth24()) GTEST_SKIP() << skipReason;
  PointerImage watch = referenceShape(XC_watch);
  ShellComponent *shell = makeShell("first", 40, 300);
  Widget w = shell->getWidget();
  PointerImage idle = cursorAt(w);
  // A cursor of the window's own that an undue end would take away.
  Cursor hand = XCreateFontCursor(display, XC_hand2);
  XDefineCursor(display, XtWindow(w), hand);
  PointerImage own = cursorAt(w);
  ASSERT_FALSE(own == idle);

  app->EndWaitingCursor(shell);
  EXPECT_EQ(cursorAt(w), own);
  // The count did not go below zero: one start shows the watch, one end ends it.
  app->StartWaitingCursor(shell);
  EXPECT_EQ(cursorAt(w), watch);
  app->EndWaitingCursor(shell);
  EXPECT_EQ(cursorAt(w), idle);
  XFreeCursor(display, hand);
}

TEST_F(BusyCursor, ShellRegisteredWhileBusyWaitsForTheNextOutermostStart) {
  if (!startOnDepth24()) GTEST_SKIP() << skipReason;
  PointerImage watch = referenceShape(XC_watch);
  ShellComponent *first = makeShell("first", 40, 300);
  app->StartWaitingCursor(first);
  ShellComponent *second = makeShell("second", 200, 300);
  PointerImage idle = cursorAt(second->getWidget());
  EXPECT_FALSE(idle == watch);
  EXPECT_EQ(cursorAt(first->getWidget()), watch);
  // A nested start is not the outermost one.
  app->StartWaitingCursor(first);
  EXPECT_EQ(cursorAt(second->getWidget()), idle);
  app->EndWaitingCursor(first);
  app->EndWaitingCursor(first);
  EXPECT_EQ(cursorAt(first->getWidget()), idle);

  app->StartWaitingCursor(first);
  EXPECT_EQ(cursorAt(second->getWidget()), watch);
  EXPECT_EQ(cursorAt(first->getWidget()), watch);
  app->EndWaitingCursor(first);
  EXPECT_EQ(cursorAt(second->getWidget()), idle);
}

TEST_F(BusyCursor, EveryRegisteredShellAndOnlyThoseShowTheWatch) {
  if (!startOnDepth24()) GTEST_SKIP() << skipReason;
  PointerImage watch = referenceShape(XC_watch);
  // More shells than the list's first two allocations hold; one of them
  // never realized (no window to define a cursor on).
  std::vector<ShellComponent *> grid = makeGrid(23, 23);
  ShellComponent *unrealized = own(new ShellComponent(topLevel, "unrealized", 0, 0));
  app->addShell(unrealized);
  ShellComponent *unregistered = makeShell("unregistered", 20, 400, false);
  PointerImage idle = cursorAt(unregistered->getWidget());
  app->removeShell(grid[5]);
  app->removeShell(grid[17]);
  app->removeShell(unregistered);

  app->StartWaitingCursor(nullptr);
  for (size_t i = 0; i < grid.size(); i++) {
    bool removed = i == 5 || i == 17;
    EXPECT_EQ(cursorAt(grid[i]->getWidget()), removed ? idle : watch) << "shell " << i;
  }
  EXPECT_EQ(cursorAt(unregistered->getWidget()), idle);
  app->EndWaitingCursor(nullptr);
  for (size_t i = 0; i < grid.size(); i += 4) EXPECT_EQ(cursorAt(grid[i]->getWidget()), idle) << "shell " << i;
}

TEST_F(BusyCursor, AShellTheListCannotGrowForIsLeftOut) {
  if (!startOnDepth24()) GTEST_SKIP() << skipReason;
  PointerImage watch = referenceShape(XC_watch);
  std::vector<ShellComponent *> grid = makeGrid(11, 10);
  PointerImage idle = cursorAt(grid[10]->getWidget());
  // The list of ten is full; growing it to twenty entries is refused.
  MemSetSingleMaximum(int(sizeof(MotifComponent *) * 20 - 1));
  testing::internal::CaptureStderr();
  app->addShell(grid[10]);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MemAlloc: Allocation of maximum-size\n");
  MemSetSingleMaximum(0);

  app->StartWaitingCursor(nullptr);
  for (int i = 0; i < 10; i++) EXPECT_EQ(cursorAt(grid[i]->getWidget()), watch) << "shell " << i;
  EXPECT_EQ(cursorAt(grid[10]->getWidget()), idle);
  app->EndWaitingCursor(nullptr);
  // The list is whole: a later registration grows it.
  app->addShell(grid[10]);
  app->StartWaitingCursor(nullptr);
  EXPECT_EQ(cursorAt(grid[10]->getWidget()), watch);
  EXPECT_EQ(cursorAt(grid[0]->getWidget()), watch);
  app->EndWaitingCursor(nullptr);
}

}  // namespace
}  // namespace guitest
