// The fixture of the GUI tests.
#include "widget_test.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// The connection's resource range, to tell this client's windows apart.
#include <X11/Xlibint.h>
#undef min
#undef max

extern char **environ;

namespace guitest {

namespace {

// The resources every test application sees: the core font 8x13 (also as a
// render table, so that no scalable font takes its place) and the standard
// dialog colours.
const char kPinnedResources[] =
    "*fontList: 8x13\n"
    "*renderTable: 8x13\n"
    "*background: #bebebe\n"
    "*foreground: black\n";

// X protocol errors seen since the application started.
std::vector<std::string> protocolErrors;

// Replaces Xlib's default handler, which would end the process. The errors collect here while the
// test goes on, and TearDown turns each into a test failure. Xlib ignores the returned value.
int recordProtocolError(Display *display, XErrorEvent *event) {
  char text[256] = "";
  XGetErrorText(display, event->error_code, text, sizeof text);
  char line[400];
  snprintf(line, sizeof line, "X error %d (%s), request %d.%d, resource 0x%lx", event->error_code, text,
           event->request_code, event->minor_code, event->resourceid);
  protocolErrors.push_back(line);
  return 0;
}

// In force while the shots are taken, when a window may disappear between being listed and being
// read.
int ignoreProtocolError(Display *, XErrorEvent *) { return 0; }

// The test's application object lives to the end of the process (it owns
// the display connection); kept here so that the leak checker sees it held.
MotifApplication *processApplication = nullptr;

// Reads until end of file or an error. A pipe reaches its end only when no process holds its write
// end any more, so the caller must close its own copy first.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  return text;
}

// Windows of this client: their ids lie in the connection's resource range.
bool ownWindow(Display *display, Window window) {
  // The mask covers the bits a client chooses itself; the rest identify the connection. With base
  // 0x200000 and mask 0x1fffff, window 0x200007 gives 0x200000 and is ours, while 0x400007 gives
  // 0x400000 and is not.
  return (window & ~display->resource_mask) == display->resource_base;
}

// Asks the server to keep the contents of the window and of all its descendants, so that parts
// hidden behind other windows can still be read for the shots. Windows created later are not
// covered.
void keepContents(Display *display, Window window) {
  XSetWindowAttributes attributes;
  attributes.backing_store = Always;
  XChangeWindowAttributes(display, window, CWBackingStore, &attributes);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; i++) keepContents(display, children[i]);
    if (children != nullptr) XFree(children);
  }
}

}  // namespace

// Depth 8, for example, is looked up in KVO_TEST_DISPLAY_8. An empty result means that no such
// server was started, and the caller turns it into a skip.
std::string testDisplay(int depth) {
  // A test that holds the depth-24 display for its pointer and focus runs
  // on a server of its own when one was started.
  const char *pointer = getenv("KVO_TEST_DISPLAY_POINTER");
  // KVO_TEST_HOLDS_POINTER counts by being set, whatever its value. Without a pointer server the
  // test falls back to the shared depth-24 display.
  if (depth == 24 && pointer != nullptr && getenv("KVO_TEST_HOLDS_POINTER") != nullptr) return pointer;
  std::string variable = "KVO_TEST_DISPLAY_" + std::to_string(depth);
  const char *name = getenv(variable.c_str());
  return name != nullptr ? name : "";
}

std::string windowManagerDisplay() {
  const char *name = getenv("KVO_TEST_DISPLAY_MWM");
  return name != nullptr ? name : "";
}

// Runs a program to its end and collects its output and exit status. argv must start with the path
// of the program, because posix_spawn does not search PATH. When a pipe or the spawn fails, the
// result comes back as it was constructed.
ProgramRun runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &environment) {
  ProgramRun run;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return run;
  // Keyed by variable name, so that an entry given by the caller replaces the inherited one
  // instead of standing beside it.
  std::map<std::string, std::string> variables;
  for (char **e = environ; *e != nullptr; e++) {
    std::string entry = *e;
    variables[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string &entry : environment) variables[entry.substr(0, entry.find('='))] = entry;
  // These arrays only point into the strings of variables and argv, which must stay unchanged
  // until the spawn is done. Both end with the null pointer that posix_spawn expects.
  std::vector<char *> envp, args;
  for (auto &[name, entry] : variables) envp.push_back(const_cast<char *>(entry.c_str()));
  envp.push_back(nullptr);
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child the write ends become standard output and standard error, and the read ends,
  // which belong to the parent, are closed.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must be closed before reading, or readAll would wait for an end of
  // file that never comes.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc == 0) {
    // Standard error stays small; read it after standard output ends.
    run.out = readAll(outPipe[0]);
    run.err = readAll(errPipe[0]);
    int status = 0;
    // Waiting comes after reading: a child that fills the pipe blocks until someone reads, so the
    // opposite order could hang. An exit with 3 gives 3, and an end by a signal gives -1.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return run;
}

// Moves the process into a fresh directory of its own, remembering the old one for TearDown.
// mkdtemp writes the final name into pattern, which is why that is an array and not a literal.
void WidgetTest::SetUp() {
  char pattern[] = "/tmp/kvo-gui-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  workDir = pattern;
  char *current = getcwd(nullptr, 0);
  savedDirectory = current != nullptr ? current : "/";
  free(current);
  ASSERT_EQ(chdir(workDir.c_str()), 0);
  // The list is shared by all tests of the process, so errors of an earlier test must not count
  // for this one.
  protocolErrors.clear();
}

// The first sync brings in errors of requests still under way, before takeShots switches to the
// handler that ignores them. display is null when no application was started, and then there is
// nothing to sync or to picture.
void WidgetTest::TearDown() {
  if (display != nullptr) {
    XSync(display, False);
    takeShots();
    XSync(display, False);
    for (const std::string &error : protocolErrors) ADD_FAILURE() << error;
  }
  // The application lives to the end of the process: it owns the display.
  if (chdir(savedDirectory.c_str()) != 0) ADD_FAILURE() << "cannot return to " << savedDirectory;
  // The process has left the directory by now. With the error code passed in, a failed removal
  // neither throws nor fails the test.
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);
}

// A missing server gives false and a skipReason without a test failure, so that the caller can
// skip. A server that is named but accepts no connection is a failure, reported by
// startApplicationOn.
bool WidgetTest::startApplication(int depth, const std::vector<std::string> &arguments) {
  std::string name = testDisplay(depth);
  if (name.empty()) {
    skipReason = "no X server of depth " + std::to_string(depth) +
                 " (run through scripts/test or scripts/with-xservers)";
    return false;
  }
  return startApplicationOn(name, arguments);
}

bool WidgetTest::startApplicationUnderWindowManager(const std::vector<std::string> &arguments) {
  std::string name = windowManagerDisplay();
  if (name.empty()) {
    skipReason = "no X server with the window manager mwm (run through scripts/test or scripts/with-xservers)";
    return false;
  }
  return startApplicationOn(name, arguments);
}

// Everything the toolkit reads at start-up has to be in place before the application object is
// constructed: the display name, the pinned resources, the search paths and the locale. On success
// the fixture's display, appContext and topLevel are those of the application.
bool WidgetTest::startApplicationOn(const std::string &name, const std::vector<std::string> &arguments) {
  std::string resources = workDir + "/resources";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // toolkit reads it.
  std::ofstream(resources) << kPinnedResources;
  setenv("DISPLAY", name.c_str(), 1);
  setenv("XENVIRONMENT", resources.c_str(), 1);
  // No user or installed resource files of the class.
  setenv("XUSERFILESEARCHPATH", (workDir + "/none").c_str(), 1);
  setenv("XFILESEARCHPATH", (workDir + "/none").c_str(), 1);
  setenv("XAPPLRESDIR", workDir.c_str(), 1);
  // These variables take precedence over LANG, so they must go for LANG=C to decide the locale.
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "C", 1);

  // The argument pointers refer to the characters of argumentTexts, so the texts are members that
  // outlive this call and must not change afterwards. The count leaves out the closing null
  // pointer.
  argumentTexts = arguments;
  argumentPointers.clear();
  for (std::string &text : argumentTexts) argumentPointers.push_back(text.data());
  argumentPointers.push_back(nullptr);
  argumentCount = int(argumentTexts.size());
  // A connection refused for a moment under load would end the process in
  // the application's start-up: wait for the server with a probe connection
  // first, and hold it until the application has its own.
  Display *probe = nullptr;
  // Tries up to 50 times, 100 ms apart, so it gives up after about five seconds.
  for (int attempt = 0; attempt < 50 && probe == nullptr; attempt++) {
    probe = XOpenDisplay(name.c_str());
    if (probe == nullptr) usleep(100 * 1000);
  }
  if (probe == nullptr) {
    skipReason = "the X server " + name + " accepts no connection";
    ADD_FAILURE() << skipReason;
    return false;
  }
  // Set before the construction so that protocol errors during start-up are recorded too.
  XSetErrorHandler(recordProtocolError);
  app = new MotifApplication(&argumentCount, argumentPointers.data(), "ZEMO");
  processApplication = app;
  // Closed only now, so that the server has had a client without a break since the probe
  // connected.
  XCloseDisplay(probe);
  if (app == nullptr) {
    skipReason = "no memory for the application";
    ADD_FAILURE() << skipReason;
    return false;
  }
  display = app->display;
  appContext = app->appContext;
  topLevel = app->topLevel;
  // Set once more so that recording holds whatever handler the start-up left behind.
  XSetErrorHandler(recordProtocolError);
  return true;
}

// Handles all pending events and timers, then tests the condition, and repeats until it holds or
// the time is up. The condition is tested at least once, even with a time of 0. Call it only after
// an application has started.
bool WidgetTest::pumpUntil(const std::function<bool()> &condition, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Sends the buffered requests first; otherwise the server might not have seen what the
    // condition is waiting for.
    XFlush(display);
    while (XtAppPending(appContext) != 0) XtAppProcessEvent(appContext, XtIMAll);
    if (condition()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait = {ConnectionNumber(display), POLLIN, 0};
    // Sleeps until the server sends something, but for 10 ms at most, so that timers and
    // conditions that depend on no X event are looked at again soon.
    poll(&wait, 1, int(std::min<long>(left.count(), 10)));
  }
}

// The condition never holds, so events are handled for the whole time given.
void WidgetTest::pumpFor(int milliseconds) {
  pumpUntil([] { return false; }, milliseconds);
}

Widget WidgetTest::widgetNamed(const char *name) { return XtNameToWidget(topLevel, name); }

// Realizing creates the windows, backing store is requested for the whole tree, and only then is
// the shell mapped, so the contents are kept from the first drawing on. Widgets have to be added
// before this call to be included.
void WidgetTest::show(Widget shell) {
  XtRealizeWidget(shell);
  keepContents(display, XtWindow(shell));
  XtMapWidget(shell);
  bool viewable = pumpUntil([&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, XtWindow(shell), &attributes) && attributes.map_state == IsViewable;
  });
  EXPECT_TRUE(viewable) << "the shell did not become viewable";
  // Let the first exposures be drawn.
  pumpFor(50);
}

// Xt answers in Position, a short type, so the result goes through px and py before it is widened
// to int.
void WidgetTest::rootPosition(Widget w, int x, int y, int *rootX, int *rootY) {
  Position px = 0, py = 0;
  XtTranslateCoords(w, Position(x), Position(y), &px, &py);
  *rootX = px;
  *rootY = py;
}

// Moves the server's real pointer. The sync makes sure the motion has been carried out, and the
// pump lets the widgets handle the enter and motion events before a button follows.
void WidgetTest::movePointer(Widget w, int x, int y) {
  int rx, ry;
  rootPosition(w, x, y, &rx, &ry);
  XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, CurrentTime);
  XSync(display, False);
  pumpFor(20);
}

// Press and release are sent together, and the widget handles both during the pump that follows.
void WidgetTest::click(Widget w, int x, int y, unsigned button) {
  movePointer(w, x, y);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
  pumpFor(50);
}

// The pointer goes in eight steps with events handled after each, so that the widget sees a
// movement and not a single jump. From 25 to 150 the first step lands on 25 + 125 * 1 / 8 = 40 and
// the last exactly on 150.
void WidgetTest::drag(Widget w, int fromX, int fromY, int toX, int toY, unsigned button) {
  movePointer(w, fromX, fromY);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XSync(display, False);
  pumpFor(20);
  const int steps = 8;
  for (int i = 1; i <= steps; i++) {
    int rx, ry;
    rootPosition(w, fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps, &rx, &ry);
    XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, CurrentTime);
    XSync(display, False);
    pumpFor(10);
  }
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
  pumpFor(50);
}

// The server takes key codes, so the symbol is first mapped to its key; code 0 means that the
// keyboard has no such key, and the test fails here.
void WidgetTest::pressKey(KeySym key) {
  KeyCode code = XKeysymToKeycode(display, key);
  ASSERT_NE(code, 0) << "no key for keysym 0x" << std::hex << key;
  // Compares with the symbol the key gives without Shift: for "a" they agree, for "A" they differ,
  // and Shift is held around the key press.
  bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != key;
  KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
  XSync(display, False);
  pumpFor(20);
}

void WidgetTest::typeText(const char *text) {
  // Printable Latin-1 characters are their own key symbols.
  for (const char *c = text; *c != '\0'; c++) pressKey(KeySym(static_cast<unsigned char>(*c)));
}

// The sync lets earlier drawing finish before the pixel is read. A failed read returns 0, which
// may also be a real pixel value, so the added failure tells the two apart.
unsigned long WidgetTest::pixelAt(Widget w, int x, int y) {
  XSync(display, False);
  XImage *image = XGetImage(display, XtWindow(w), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) {
    ADD_FAILURE() << "no image at " << x << "," << y;
    return 0;
  }
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

// Returns the items of a property of any type, widened to long. A property that does not exist
// gives an empty list. type may be null, and it is left alone when the request itself fails.
std::vector<long> WidgetTest::propertyItems(Window window, const char *name, Atom *type) {
  std::vector<long> items;
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  // The length is counted in units of 32 bits, so 1 << 20 allows 4 MiB.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False, AnyPropertyType,
                         &actualType, &format, &count, &after, &data) != Success)
    return items;
  for (unsigned long i = 0; i < count && data != nullptr; i++) {
    if (format == 8) items.push_back(data[i]);
    if (format == 16) items.push_back(reinterpret_cast<short *>(data)[i]);
    // Xlib hands over items of format 32 as an array of long, also where long has 64 bits, so they
    // must not be read as 32-bit integers.
    if (format == 32) items.push_back(reinterpret_cast<long *>(data)[i]);
  }
  if (data != nullptr) XFree(data);
  if (type != nullptr) *type = actualType;
  return items;
}

std::string WidgetTest::propertyText(Window window, const char *name) {
  std::string text;
  for (long item : propertyItems(window, name)) text.push_back(char(item));
  return text;
}

// Acts like a window manager asking the shell to close. The message comes over a second
// connection, as from another client; atoms are the same for all clients of a server. With an
// empty event mask the server delivers it to the client that created the window.
void WidgetTest::sendDeleteWindow(Widget shell) {
  Display *other = XOpenDisplay(DisplayString(display));
  ASSERT_NE(other, nullptr);
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = XtWindow(shell);
  event.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(other, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(other, XtWindow(shell), False, NoEventMask, &event);
  // Closing the connection also sends the buffered message, so the pump after it can find it.
  XCloseDisplay(other);
  pumpFor(50);
}

// Asks the server for the origin of the shell's window on the root, after a sync that lets earlier
// moves take effect.
void WidgetTest::windowRootPosition(Widget shell, int *rootX, int *rootY) {
  Window child = 0;
  XSync(display, False);
  XTranslateCoordinates(display, XtWindow(shell), DefaultRootWindow(display), 0, 0, rootX, rootY, &child);
}

// One PNG per test, named after it: the viewable top-level windows of this
// client in their stacking order, on white, cut to the area they cover.
void WidgetTest::takeShots() {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(KVO_GUI_SHOTS_DIR) + "/" + info->test_suite_name() + "." + info->name();
  // A window may vanish between the listing and the reading, and such errors must not count
  // against the test.
  XErrorHandler previous = XSetErrorHandler(ignoreProtocolError);
  int screenNumber = DefaultScreen(display);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  // The server lists the children from the bottom to the top, so painting them in this order lets
  // higher windows cover lower ones.
  XQueryTree(display, RootWindow(display, screenNumber), &root, &parent, &children, &count);

  struct Placed {
    XImage *image;
    int x, y;
  };
  std::vector<Placed> placed;
  // Start values that the first window replaces: the minima begin far beyond any screen
  // coordinate.
  int left = 1 << 30, top = 1 << 30, right = 0, bottom = 0;
  for (unsigned i = 0; i < count; i++) {
    XWindowAttributes attributes;
    if (!ownWindow(display, children[i]) || !XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    XImage *image = XGetImage(display, children[i], 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) continue;
    placed.push_back({image, attributes.x, attributes.y});
    left = std::min(left, attributes.x);
    top = std::min(top, attributes.y);
    right = std::max(right, attributes.x + attributes.width);
    bottom = std::max(bottom, attributes.y + attributes.height);
  }
  if (children != nullptr) XFree(children);

  if (!placed.empty()) {
    int width = right - left, height = bottom - top;
    // Three bytes per pixel, with 0xFF everywhere for white. The cast makes the product a size_t
    // before it can exceed an int.
    std::vector<unsigned char> canvas(size_t(width) * height * 3, 0xFF);
    // Asking for a colour is a round trip to the server, so each distinct pixel value is looked up
    // once and then kept.
    std::map<unsigned long, XColor> colours;
    for (const Placed &window : placed)
      for (int y = 0; y < window.image->height; y++)
        for (int x = 0; x < window.image->width; x++) {
          unsigned long pixel = XGetPixel(window.image, x, y);
          auto found = colours.find(pixel);
          if (found == colours.end()) {
            XColor colour;
            colour.pixel = pixel;
            XQueryColor(display, DefaultColormap(display, screenNumber), &colour);
            found = colours.emplace(pixel, colour).first;
          }
          // Turns window coordinates into a place on the canvas. With left 10, a window at x = 110
          // and canvas width 300, pixel (5, 2) of a window at the top edge lies at (2 * 300 + 105)
          // * 3 = 2115.
          unsigned char *rgb = &canvas[(size_t(window.y - top + y) * width + (window.x - left + x)) * 3];
          // X colours have 16 bits per channel, and the upper eight are kept: 0xbebe becomes 0xbe.
          rgb[0] = static_cast<unsigned char>(found->second.red >> 8);
          rgb[1] = static_cast<unsigned char>(found->second.green >> 8);
          rgb[2] = static_cast<unsigned char>(found->second.blue >> 8);
        }
    std::filesystem::create_directories(KVO_GUI_SHOTS_DIR);
    std::string ppm = name + ".ppm";
    FILE *file = fopen(ppm.c_str(), "wb");
    if (file != nullptr) {
      fprintf(file, "P6\n%d %d\n255\n", width, height);
      fwrite(canvas.data(), 1, canvas.size(), file);
      fclose(file);
      // The picture is written as a plain PPM and converted by an outside program. A failed
      // conversion is only printed and does not fail the test; the PPM is removed either way.
      ProgramRun converted = runProgram({"/usr/bin/convert", ppm, name + ".png"}, {});
      if (converted.status != 0) fprintf(stderr, "no PNG for %s: %s", name.c_str(), converted.err.c_str());
      unlink(ppm.c_str());
    }
  }
  for (const Placed &window : placed) XDestroyImage(window.image);
  // Errors of the last requests must arrive while they are still ignored, so the sync comes before
  // the recording handler is put back.
  XSync(display, False);
  XSetErrorHandler(previous);
}

}  // namespace guitest
