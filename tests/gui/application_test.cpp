// Holds the display: 24
//
// Tests of the application object on the virtual X servers: start-up without
// a display, both colour paths at the four depths, the default font, the
// "poff" metrics file, the event loops and the drawing context.
#include "widget_test.h"

#include <X11/Shell.h>
#include <Xm/DrawingA.h>
#include <Xm/Label.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "motifmemory.h"

namespace guitest {
namespace {

// A file that cannot be opened yields an empty string, just as an empty file does, so the tests
// that need to know a file is absent call stat instead.
std::string fileText(const std::string &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ApplicationStart, WithoutDisplayPrintsTheBoxAndExitsWithOne) {
  struct stat status;
  // The socket's presence means a server may answer on :77, and the program would then start
  // normally instead of failing. The ASSERT stops the test before it launches anything.
  ASSERT_NE(stat("/tmp/.X11-unix/X77", &status), 0) << "an X server runs on :77";
  ProgramRun run = runProgram({KVO_APP_START_PROGRAM}, {"DISPLAY=:77"});
  const std::string box =
      "+-----------------------------+\n"
      "| ZEMO: Can't open display !! |\n"
      "+-----------------------------+\n";
  EXPECT_EQ(run.out, box);
  // Three lines of 31 characters, each with its line end: 3 * 32 = 96.
  EXPECT_EQ(run.out.size(), 96u);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

class Application : public WidgetTest {
 protected:
  // Fills a window with the 20 application colours, 10 pixels wide each.
  Widget showColourStrip() {
    Widget shell = XtVaCreatePopupShell("colours", topLevelShellWidgetClass, topLevel, XmNx, 10, XmNy, 10,
                                        XmNwidth, 200, XmNheight, 20, nullptr);
    Widget area = XtVaCreateManagedWidget("strip", xmDrawingAreaWidgetClass, shell, XmNwidth, 200,
                                          XmNheight, 20, nullptr);
    // Registered before the shell is shown, so that the first exposure already paints the strip.
    XtAddCallback(area, XmNexposeCallback, drawStrip, app);
    show(shell);
    // Colour i covers x from 10 * i to 10 * i + 9, so x = 135 lies inside the band of colour 13.
    // The result of the wait is not checked here: a strip that stays unpainted shows up in the
    // callers' own pixel comparisons.
    pumpUntil([&] { return pixelAt(area, 135, 10) == app->getPixelForIndex(13); }, 2000);
    return area;
  }

  // Runs on each exposure with the application as its client data, so the application must outlive
  // the widget. The strip is painted from the current pixel values, and the GC lives for one call
  // only.
  static void drawStrip(Widget area, XtPointer data, XtPointer) {
    MotifApplication *application = static_cast<MotifApplication *>(data);
    GC gc = XCreateGC(XtDisplay(area), XtWindow(area), 0, nullptr);
    for (int i = 0; i < MOTIF_APP_COLOURS; i++) {
      XSetForeground(XtDisplay(area), gc, application->getPixelForIndex(i));
      XFillRectangle(XtDisplay(area), XtWindow(area), gc, i * 10, 0, 10, 20);
    }
    XFreeGC(XtDisplay(area), gc);
  }
};

TEST_F(Application, Depth24TrueColourPlacesEachByteInItsMask) {
  START_APPLICATION(24);
  EXPECT_EQ(app->screenDepth, 24);
  EXPECT_EQ(app->trueColour, 1);
  ASSERT_NE(app->visual, nullptr);
  EXPECT_EQ(app->visual->c_class, TrueColor);
  // Red FF, green 80 and blue 80 land unshifted in the masks FF0000, 00FF00 and 0000FF.
  EXPECT_EQ(app->getPixelForIndex(13), 0xFF8080u);
  EXPECT_EQ(app->getPixelForIndex(19), 0x000080u);
  EXPECT_EQ(app->getPixelForIndex(2), 0x000000u);
  EXPECT_EQ(app->getPixelForIndex(3), 0xFFFFFFu);
  EXPECT_EQ(app->getPixelForIndex(10), 0x505050u);
  // Colours 0 and 1 come from a standard dialog.
  EXPECT_EQ(app->getPixelForIndex(0), 0xBEBEBEu);
  EXPECT_EQ(app->getPixelForIndex(1), 0u);
  EXPECT_NE(app->colormap, 0u);

  Widget strip = showColourStrip();
  EXPECT_EQ(pixelAt(strip, 135, 10), 0xFF8080u);
  EXPECT_EQ(pixelAt(strip, 195, 10), 0x000080u);
  EXPECT_EQ(pixelAt(strip, 5, 10), 0xBEBEBEu);
}

TEST_F(Application, Depth16ShiftsAreEightThreeAndMinusThree) {
  START_APPLICATION(16);
  EXPECT_EQ(app->trueColour, 1);
  ASSERT_NE(app->visual, nullptr);
  // The shift moves bit 7 of an 8-bit component to the top bit of its mask. In a 5-6-5 layout the
  // top bits are 15, 10 and 4, which gives 15 - 7 = 8, 10 - 7 = 3 and 4 - 7 = -3, a negative shift
  // going right.
  EXPECT_EQ(MotifColourShift(app->visual->red_mask), 8);
  EXPECT_EQ(MotifColourShift(app->visual->green_mask), 3);
  EXPECT_EQ(MotifColourShift(app->visual->blue_mask), -3);
  // FF << 8 masked by F800 is F800, 80 << 3 is 0400 and 80 >> 3 is 0010; together FC10.
  EXPECT_EQ(app->getPixelForIndex(13), 0xFC10u);
  EXPECT_EQ(app->getPixelForIndex(3), 0xFFFFu);

  Widget strip = showColourStrip();
  EXPECT_EQ(pixelAt(strip, 135, 10), 0xFC10u);
}

TEST_F(Application, Depth30PutsTheTopBitAtTheTopOfEachTenBitMask) {
  START_APPLICATION(30);
  EXPECT_EQ(app->trueColour, 1);
  // Ten-bit fields with top bits 29, 19 and 9 need shifts of 22, 12 and 2: FF << 22 is 3FC00000,
  // 80 << 12 is 00080000 and 80 << 2 is 00000200.
  EXPECT_EQ(app->getPixelForIndex(13), 0x3FC80200u);
  // White does not fill the fields: eight bits shifted to the top leave the two low bits of each
  // ten-bit field at zero, so each reads 3FC and not 3FF.
  EXPECT_EQ(app->getPixelForIndex(3), 0x3FCFF3FCu);
  XColor shown;
  shown.pixel = app->getPixelForIndex(13);
  XQueryColor(display, DefaultColormap(display, app->screenNumber), &shown);
  // XQueryColor reports 16-bit components; the upper byte is the part that the 8-bit colour
  // determines.
  EXPECT_EQ(shown.red >> 8, 0xFF);
  EXPECT_EQ(shown.green >> 8, 0x80);
  EXPECT_EQ(shown.blue >> 8, 0x80);
}

TEST_F(Application, Depth8StoresEachColourInItsOwnCell) {
  START_APPLICATION(8);
  EXPECT_EQ(app->screenDepth, 8);
  EXPECT_EQ(app->trueColour, 0);
  EXPECT_EQ(app->colormap, DefaultColormap(display, app->screenNumber));
  ASSERT_NE(app->visual, nullptr);
  EXPECT_EQ(app->visual->c_class, PseudoColor);
  // The cells hold FF00/8000/8000 for colour 13; the server keeps eight
  // significant bits of each component, so the top bytes are compared.
  struct Expected {
    int index;
    unsigned short red, green, blue;
  } expected[] = {
      {13, 0xFF, 0x80, 0x80}, {19, 0x00, 0x00, 0x80}, {2, 0, 0, 0}, {0, 0xBE, 0xBE, 0xBE}, {1, 0, 0, 0},
  };
  // On a PseudoColor visual a pixel is only a cell number, so the colour itself has to be asked
  // from the colormap.
  for (const Expected &e : expected) {
    XColor cell;
    cell.pixel = app->getPixelForIndex(e.index);
    XQueryColor(display, app->colormap, &cell);
    EXPECT_EQ(cell.red >> 8, e.red) << e.index;
    EXPECT_EQ(cell.green >> 8, e.green) << e.index;
    EXPECT_EQ(cell.blue >> 8, e.blue) << e.index;
  }
  // Eighteen cells of their own.
  for (int i = 2; i < MOTIF_APP_COLOURS; i++)
    for (int j = i + 1; j < MOTIF_APP_COLOURS; j++) EXPECT_NE(app->getPixelForIndex(i), app->getPixelForIndex(j));

  Widget strip = showColourStrip();
  EXPECT_EQ(pixelAt(strip, 135, 10), app->getPixelForIndex(13));

  // The destructor blackens and frees the cells it allocated.
  Pixel lightRed = app->getPixelForIndex(13);
  // The strip goes first, because its expose callback still holds the application pointer.
  XtDestroyWidget(XtParent(strip));
  delete app;
  app = nullptr;
  XColor freed;
  freed.pixel = lightRed;
  // The colormap is taken from the display, as the application that held it is gone. The cell
  // number was saved before the delete for the same reason.
  XQueryColor(display, DefaultColormap(display, DefaultScreen(display)), &freed);
  EXPECT_EQ(freed.red | freed.green | freed.blue, 0);
}

TEST_F(Application, EightByThirteenAveragesEightPixels) {
  START_APPLICATION(24);
  ASSERT_NE(app->defaultFont, nullptr);
  EXPECT_EQ(app->defaultFont->ascent + app->defaultFont->descent, 13);
  EXPECT_EQ(app->defaultFont->max_bounds.width, 8);
  EXPECT_EQ(app->defaultFontSet, nullptr);
  EXPECT_EQ(app->getAverageCharWidth(), 8);
  EXPECT_STREQ(app->getName(), "ZEMO");
  EXPECT_EQ(app->getWidget(), app->topLevel);
  EXPECT_STREQ(app->className(), "MotifComponent");

  // A context built from the application takes over its font and display, but drawable and GC stay
  // empty; one built without arguments has no application, font or display either.
  MotifDrawingContext context(app);
  EXPECT_EQ(context.application, app);
  EXPECT_EQ(context.font, app->defaultFont);
  EXPECT_EQ(context.fontSet, nullptr);
  EXPECT_EQ(context.display, display);
  EXPECT_EQ(context.drawable, 0u);
  EXPECT_EQ(context.gc, nullptr);
  MotifDrawingContext empty;
  EXPECT_EQ(empty.application, nullptr);
  EXPECT_EQ(empty.font, nullptr);
  EXPECT_EQ(empty.display, nullptr);
}

TEST_F(Application, ShellHasTheApplicationClassKvo) {
  START_APPLICATION(24, {"kvotest"});
  XtVaCreateManagedWidget("label", xmLabelWidgetClass, topLevel, nullptr);
  XtVaSetValues(topLevel, XmNx, 300, XmNy, 10, nullptr);
  show(topLevel);
  std::string wmClass = propertyText(XtWindow(topLevel), "WM_CLASS");
  // WM_CLASS holds two strings, instance name then class, each ended by a NUL. The explicit length
  // 7 + 1 + 3 + 1 = 12 keeps the text from being cut at the first NUL.
  EXPECT_EQ(wmClass, std::string("kvotest\0kvo\0", 12));
  EXPECT_EQ(app->getBaseDataServer(), nullptr);
  // Any address will do: the test only compares the pointer that comes back.
  int store = 0;
  app->setBaseDataServer(&store);
  EXPECT_EQ(app->getBaseDataServer(), &store);
}

TEST_F(Application, PoffAnywhereAfterTheProgramNameAppendsMetrics) {
  START_APPLICATION(24, {"kvo", "poff", "x", "poff"});
  app->printInfoNumber("Cell Height", 16);
  app->printInfoNumber("Cell Height", 16);
  // Read back while the application is still running, so each call must have its line in the file
  // by the time it returns. The second "poff" does not double the lines.
  EXPECT_EQ(fileText("zemo.info"), "Cell Height = 16\nCell Height = 16\n");
  app->printInfoNumber("Nesting Offset", -3);
  EXPECT_EQ(fileText("zemo.info"), "Cell Height = 16\nCell Height = 16\nNesting Offset = -3\n");
  // The switch is recognised but not taken out of the arguments.
  EXPECT_EQ(argumentCount, 4);
  EXPECT_EQ(std::string(argumentPointers[1]), "poff");
  EXPECT_EQ(std::string(argumentPointers[3]), "poff");

  // A FIFO or a link planted under the name is neither waited on nor followed.
  ASSERT_EQ(unlink("zemo.info"), 0);
  // Opening a FIFO for writing normally blocks until a reader appears, and there is none here, so
  // a waiting open would hang the test.
  ASSERT_EQ(mkfifo("zemo.info", 0600), 0);
  app->printInfoNumber("Cell Height", 16);
  ASSERT_EQ(unlink("zemo.info"), 0);
  ASSERT_EQ(symlink("elsewhere", "zemo.info"), 0);
  app->printInfoNumber("Cell Height", 16);
  struct stat status;
  // The link's target does not exist; a create that followed the link would have made it.
  EXPECT_NE(stat("elsewhere", &status), 0);
}

TEST_F(Application, WithoutPoffNoMetricsFileAppears) {
  // "poff" as the program name, or inside another argument, does not count.
  START_APPLICATION(24, {"poff", "x", "-poff", "poffx"});
  EXPECT_EQ(argumentCount, 4);
  app->printInfoNumber("Cell Height", 16);
  struct stat status;
  EXPECT_NE(stat("zemo.info", &status), 0);
}

// The loops look at their flag after each dispatched X event, as a button
// callback would set it: each timer below also sends the shell an event.
struct LoopProbe {
  Display *display;
  Window window;
  MotifApplication *app;
  int flag;
};

// With an empty event mask the server sends the event to the client that created the window,
// whatever input is selected. That is this process, so its own loop wakes up.
void sendWakeUp(LoopProbe *probe) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = probe->window;
  event.xclient.message_type = XInternAtom(probe->display, "KVO_TEST_WAKE", False);
  event.xclient.format = 32;
  XSendEvent(probe->display, probe->window, False, NoEventMask, &event);
  XFlush(probe->display);
}

void setFlag(XtPointer data, XtIntervalId *) {
  LoopProbe *probe = static_cast<LoopProbe *>(data);
  // Set before the event is sent, so that the loop finds it when it looks after the dispatch.
  probe->flag = 1;
  sendWakeUp(probe);
}

void terminateLoop(XtPointer data, XtIntervalId *) {
  LoopProbe *probe = static_cast<LoopProbe *>(data);
  probe->app->Terminate();
  sendWakeUp(probe);
}

// A modal wait nested inside the main loop.
void waitInside(XtPointer data, XtIntervalId *) {
  LoopProbe *probe = static_cast<LoopProbe *>(data);
  XtAppAddTimeOut(probe->app->appContext, 20, setFlag, probe);
  // Blocks inside the timer callback until setFlag has run. The timer for Terminate is added only
  // afterwards, so it ends the outer loop and not this one.
  probe->app->ProcessEventAndWaitFor(&probe->flag);
  XtAppAddTimeOut(probe->app->appContext, 20, terminateLoop, probe);
}

TEST_F(Application, LoopsReturnWhenTheirFlagIsSet) {
  START_APPLICATION(24);
  XtVaCreateManagedWidget("label", xmLabelWidgetClass, topLevel, nullptr);
  show(topLevel);
  LoopProbe probe = {display, XtWindow(topLevel), app, 0};
  XtAppAddTimeOut(appContext, 20, setFlag, &probe);
  app->ProcessEventAndWaitFor(&probe.flag);
  EXPECT_EQ(probe.flag, 1);

  // The first wait left the flag at 1; without the reset the nested wait would prove nothing.
  probe.flag = 0;
  XtAppAddTimeOut(appContext, 10, waitInside, &probe);
  app->Run();
  EXPECT_EQ(probe.flag, 1);

  // Nothing queued: returns at once.
  app->ProcessAllEventsAndReturn();
  // Queued events are handled, then it returns.
  sendWakeUp(&probe);
  // The round trip brings the event back into the client's queue; QueuedAlready counts only what
  // is there and reads nothing from the connection.
  XSync(display, False);
  EXPECT_GT(XEventsQueued(display, QueuedAlready), 0);
  app->ProcessAllEventsAndReturn();
  EXPECT_EQ(XEventsQueued(display, QueuedAlready), 0);
}

int exposures = 0;
void countExposure(Widget, XtPointer, XtPointer) { exposures++; }

TEST_F(Application, UpdateRefreshesOnEveryNthCall) {
  START_APPLICATION(24);
  Widget shell = XtVaCreatePopupShell("update", topLevelShellWidgetClass, topLevel, XmNx, 10, XmNy, 40,
                                      XmNwidth, 50, XmNheight, 50, nullptr);
  Widget area = XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, shell, XmNwidth, 50, XmNheight, 50,
                                        nullptr);
  XtAddCallback(area, XmNexposeCallback, countExposure, nullptr);
  show(shell);
  // Uses up the exposures caused by mapping the window, which would otherwise be counted in the
  // first round.
  pumpFor(50);
  // The second round shows that the cycle repeats: of four calls with 2, the second and the fourth
  // refresh.
  for (int round = 0; round < 2; round++) {
    exposures = 0;
    // Zero width and height reach to the window's edges, and True asks for the Expose event that
    // the test counts.
    XClearArea(display, XtWindow(area), 0, 0, 0, 0, True);
    XSync(display, False);
    app->Update(2);  // odd call: nothing
    EXPECT_EQ(exposures, 0) << round;
    app->Update(2);  // even call: pending exposures are handled
    EXPECT_EQ(exposures, 1) << round;
  }
  exposures = 0;
  XClearArea(display, XtWindow(area), 0, 0, 0, 0, True);
  XSync(display, False);
  // With 1 every call refreshes, so no idle call comes first.
  app->Update(1);
  EXPECT_EQ(exposures, 1);
}

}  // namespace
}  // namespace guitest
