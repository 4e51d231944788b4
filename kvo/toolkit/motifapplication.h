// The application object: the display, the application colours, the default
// font, the event loops, the busy cursor over the registered dialog shells,
// the settings-store pointer and the layout metrics file.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "motifcomponent.h"

// Number of application colours: 0 and 1 a standard dialog's background and
// foreground, 2 to 19 the fixed colours.
constexpr int MOTIF_APP_COLOURS = 20;

// The built-in colour table: rows 2 to 19 are the fixed application colours
// (red, green, blue); rows 0 and 1 hold 255, 0, 0 and 0, 255, 0 and are never
// used for drawing (colours 0 and 1 come from a standard dialog).
extern const unsigned char MotifBuiltInColours[MOTIF_APP_COLOURS][3];

// Shift that places the top bit of an 8-bit colour component at the top bit
// of a visual's colour mask: the mask's highest set bit minus 7 (negative:
// shift right). A zero mask gives 0; the component then contributes nothing.
int MotifColourShift(unsigned long mask);
// The 8-bit component value placed into mask by MotifColourShift.
unsigned long MotifColourComponent(unsigned int value, unsigned long mask);
// Average character width of a font: 10 without a font; the width of the
// minimum bounds without per-character metrics; otherwise the mean width of
// the characters 32 to 122, where a character outside the font's table counts
// as the minimum-bounds width.
int MotifAverageCharWidth(const XFontStruct *font);

// The integer access of a settings store held untyped: 1 when the key was
// found (its value in *value) or stored.
typedef int (*MotifSettingsGetInt)(void *store, const char *key, int *value);
typedef int (*MotifSettingsSetInt)(void *store, const char *key, int value);

class MotifApplication : public MotifComponent {
 public:
  // Opens the display (exits with status 1 and a boxed message on standard
  // output when none opens), chooses the colour path and measures the
  // default font. argv stays as it is; "poff" after the program name turns
  // on the layout metrics file.
  MotifApplication(int *argc, char **argv, const char *name);
  ~MotifApplication() override;

  void Run();
  void Terminate();
  // Dispatches events until *flag becomes non-zero.
  void ProcessEventAndWaitFor(int *flag);
  // Dispatches the events already queued, then returns.
  void ProcessAllEventsAndReturn();
  // Refreshes the display on every n-th call, counted across all callers.
  void Update(int n);

  void StartWaitingCursor(MotifComponent *component);
  void EndWaitingCursor(MotifComponent *component);

  void addShell(MotifComponent *shell);
  void removeShell(MotifComponent *shell);

  Pixel getPixelForIndex(int i);
  int getAverageCharWidth();

  // The settings store; held untyped so that the toolkit does not depend on
  // the application.
  void setBaseDataServer(void *server);
  // The same with the store's integer access, which the toolkit calls to
  // read and write its own settings (the dialog shells' window-manager
  // offsets).
  void setBaseDataServer(void *server, MotifSettingsGetInt getInt, MotifSettingsSetInt setInt);
  void *getBaseDataServer();
  // The store's integer access: 1 when the key was found or stored; 0
  // without a store or its access.
  int getSettingsInt(const char *key, int *value);
  int setSettingsInt(const char *key, int value);

  // Appends "name = value" to zemo.info in the working directory when the
  // program was started with "poff".
  void printInfoNumber(const char *name, int value);
  // Writes the main X values to standard error.
  void print();

  // Read directly by the other toolkit classes.
  Pixel indexPixels[256];
  unsigned char colourTable[256][3];
  XtAppContext appContext;
  XFontStruct *defaultFont;
  XFontSet defaultFontSet;
  Colormap colormap;
  Display *display;
  Widget topLevel;
  Screen *screen;
  Window rootWindow;
  Visual *visual;
  Pixel trueColourPixels[256];
  int trueColour;
  int screenDepth;
  int screenNumber;

  // Option bit 0: "poff" was on the command line.
  enum { OPTION_PRINT_INFO = 0x1 };

 private:
  void chooseTrueColourPixels();
  void allocateColourCells();
  void readDialogColoursAndFont();
  void defineCursorOnShells(Cursor cursor);

  MotifComponent **shells;
  int shellCount;
  int shellCapacity;
  void *baseDataServer;
  MotifSettingsGetInt settingsGetInt;
  MotifSettingsSetInt settingsSetInt;
  int averageCharWidth;
  int terminateFlag;
  int waitingNesting;
  int optionFlags;
  // Colour cells allocated on the colour-cell path (colours 2 onwards).
  int allocatedCells;
};

// What the text drawing and measuring functions take: the application with
// its default font and display, and a drawable and graphics context that the
// caller sets. A default-constructed one is all zero.
struct MotifDrawingContext {
  MotifDrawingContext();
  explicit MotifDrawingContext(MotifApplication *app);

  MotifApplication *application;
  XFontStruct *font;
  XFontSet fontSet;
  Display *display;
  Drawable drawable;
  GC gc;
};
