// The fixture of the GUI tests: one application object per test process on
// the virtual X server of a chosen depth, made under LANG=C with resources
// that pin the core font 8x13 and the standard grey and black, so that sizes
// and colours do not depend on the machine.
//
// It pumps events until a condition holds or a time limit passes, finds
// widgets by their names, clicks, drags and types through XTest at widget
// positions, reads pixels and window properties, fails the test on any X
// protocol error, and leaves a PNG of the test's windows in the shots folder
// for a human to look at (tests assert on values and pixel probes only).
//
// Google Test must be included before the X headers: their macros clash with
// its names.
#pragma once

#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

#include "motifapplication.h"

namespace guitest {

// The display name of the test server of that depth (KVO_TEST_DISPLAY_<depth>;
// for a test that holds the depth-24 display, KVO_TEST_HOLDS_POINTER set,
// KVO_TEST_DISPLAY_POINTER when that server was started), or "" when none
// was started.
std::string testDisplay(int depth);
// The display name of the test server that runs the window manager mwm
// (KVO_TEST_DISPLAY_MWM), or "" when none was started.
std::string windowManagerDisplay();

// Runs a program with the given environment additions; collects its
// standard output and error and its exit status.
struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when it did not exit normally
};
ProgramRun runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &environment);

class WidgetTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the application on the test server of that depth, with arguments
  // (argv[0] first). false, with skipReason set, when there is no server.
  bool startApplication(int depth, const std::vector<std::string> &arguments = {"kvo"});
  // The same on the server that runs mwm (depth 24).
  bool startApplicationUnderWindowManager(const std::vector<std::string> &arguments = {"kvo"});

  // Dispatches events until condition() holds; false after the time limit.
  bool pumpUntil(const std::function<bool()> &condition, int milliseconds = 5000);
  // Dispatches events for the given time.
  void pumpFor(int milliseconds);

  // A widget below the top-level shell by its binding name ("*ok", "form.ok").
  Widget widgetNamed(const char *name);
  // Realizes a shell, maps it and waits until it is viewable, its windows
  // keeping their contents while other tests' windows cover them.
  void show(Widget shell);

  // Root coordinates of a point of a widget.
  void rootPosition(Widget w, int x, int y, int *rootX, int *rootY);
  void movePointer(Widget w, int x, int y);
  void click(Widget w, int x, int y, unsigned button = 1);
  void drag(Widget w, int fromX, int fromY, int toX, int toY, unsigned button = 1);
  // Presses and releases a key, with Shift when the key symbol needs it.
  void pressKey(KeySym key);
  void typeText(const char *text);

  // The pixel at a point of a widget's window.
  unsigned long pixelAt(Widget w, int x, int y);
  // A window property: its items (bytes of an 8-bit property, longs of a
  // 32-bit one); empty when it is missing.
  std::vector<long> propertyItems(Window window, const char *name, Atom *type = nullptr);
  std::string propertyText(Window window, const char *name);

  // Asks a shell to close as a window manager does: a WM_PROTOCOLS client
  // message carrying WM_DELETE_WINDOW, sent from a connection of its own.
  void sendDeleteWindow(Widget shell);
  // The root position of a shell's window as the window manager placed it
  // (inside its frame, when it has one).
  void windowRootPosition(Widget shell, int *rootX, int *rootY);

  // The application; a test that deletes it sets this to NULL. The display,
  // context and shell stay usable after that.
  MotifApplication *app = nullptr;
  Display *display = nullptr;
  XtAppContext appContext = nullptr;
  Widget topLevel = nullptr;
  std::string skipReason;
  // A fresh working directory of the test, removed afterwards.
  std::string workDir;

  // The argument vector the application was given (it keeps pointing there).
  std::vector<std::string> argumentTexts;
  std::vector<char *> argumentPointers;
  int argumentCount = 0;

 private:
  bool startApplicationOn(const std::string &displayName, const std::vector<std::string> &arguments);
  void takeShots();
  std::string savedDirectory;
};

// Starts the application or skips the test when the server is missing.
#define START_APPLICATION(...)                  \
  do {                                          \
    if (!startApplication(__VA_ARGS__)) {       \
      GTEST_SKIP() << skipReason;               \
    }                                           \
  } while (0)

#define START_APPLICATION_UNDER_WINDOW_MANAGER(...)             \
  do {                                                          \
    if (!startApplicationUnderWindowManager(__VA_ARGS__)) {     \
      GTEST_SKIP() << skipReason;                               \
    }                                                           \
  } while (0)

}  // namespace guitest
