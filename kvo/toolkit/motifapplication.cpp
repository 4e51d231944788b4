// The application object.
#include "motifapplication.h"

#include <X11/Shell.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "motifmemory.h"

// Opens the X display, prepares the top-level shell, colours and font that a Motif program shares,
// and runs its event loops. The constructor's order matters: the screen depth suggests a colour
// path, the chosen path fills one of two pixel tables, and a standard dialog then supplies entries
// 0 and 1 of that same table, which getPixelForIndex reads later. Shells entered with addShell
// form the list over which the busy cursor is set and removed. Settings calls pass through
// functions installed with setBaseDataServer. Run goes on until a handler calls Terminate.
const unsigned char MotifBuiltInColours[MOTIF_APP_COLOURS][3] = {
    {255, 0, 0},     {0, 255, 0},     {0, 0, 0},       {255, 255, 255}, {255, 0, 0},
    {0, 255, 0},     {0, 0, 255},     {0, 255, 255},   {255, 0, 255},   {255, 255, 0},
    {80, 80, 80},    {128, 128, 128}, {170, 170, 170}, {255, 128, 128}, {128, 255, 128},
    {128, 128, 255}, {128, 255, 255}, {255, 255, 128}, {255, 128, 255}, {0, 0, 128},
};

namespace {

// Process-wide call counter of Update.
int updateCalls = 0;

// The characters whose widths make the average.
constexpr int AVERAGE_FIRST = 32;
constexpr int AVERAGE_LAST = 122;

}  // namespace

// Gives the left shift that brings bit 7 of a component to the mask's top bit: 0xff0000 has top
// bit 23 and gives 16, while 0x1f has top bit 4 and gives -3. Mask 0 is handled first because
// __builtin_clzl is undefined for 0.
int MotifColourShift(unsigned long mask) {
  if (mask == 0) return 0;
  int highest = int(sizeof(unsigned long) * 8) - 1 - __builtin_clzl(mask);
  return highest - 7;
}

// Expects a value of 0 to 255. Low bits that the mask has no room for are cut off: for mask 0x7e0
// the shift is 3, and 255 becomes 0x7f8, then 0x7e0.
unsigned long MotifColourComponent(unsigned int value, unsigned long mask) {
  int shift = MotifColourShift(mask);
  unsigned long placed = shift >= 0 ? (unsigned long)value << shift : (unsigned long)value >> -shift;
  return placed & mask;
}

int MotifAverageCharWidth(const XFontStruct *font) {
  if (font == nullptr) return 10;
  // Xlib leaves per_char null when all characters have the same metrics, so the minimum width is
  // the width of each of them.
  if (font->per_char == nullptr) return font->min_bounds.width;
  // The characters asked for have a first byte of 0: in a two-byte font they
  // lie in the table's first row when that row is row 0.
  unsigned first = font->min_char_or_byte2;
  unsigned last = font->max_char_or_byte2;
  bool rowZero = font->min_byte1 == 0;
  int sum = 0;
  for (unsigned c = AVERAGE_FIRST; c <= AVERAGE_LAST; c++) {
    // The table starts at the font's first character: with first = 32, character 65 is entry 33.
    // Characters outside the table count with the minimum width, so the divisor below stays the
    // same for every font.
    if (rowZero && c >= first && c <= last)
      sum += font->per_char[c - first].width;
    else
      sum += font->min_bounds.width;
  }
  // Both ends count, so the sum is divided by 122 - 32 + 1 = 91, rounding down.
  return sum / (AVERAGE_LAST - AVERAGE_FIRST + 1);
}

// ---- Start-up -------------------------------------------------------------------

MotifApplication::MotifApplication(int *argc, char **argv, const char *name) : MotifComponent(name) {
  // 1. The flags; "poff" stays in argv.
  memset(indexPixels, 0, sizeof indexPixels);
  memset(trueColourPixels, 0, sizeof trueColourPixels);
  // Rows 0 and 1 stay zero, because the fixed colours are copied from row 2 on; pixels 0 and 1
  // come from the dialog.
  memset(colourTable, 0, sizeof colourTable);
  terminateFlag = 0;
  optionFlags = 0;
  for (int i = 1; i < *argc; i++)
    if (argv[i] != nullptr && strcmp(argv[i], "poff") == 0) optionFlags |= OPTION_PRINT_INFO;
  // Stays 0 on the mask path. The destructor gives back exactly this many cells.
  allocatedCells = 0;
  defaultFont = nullptr;
  defaultFontSet = nullptr;
  // Must be null before the colour steps: allocateColourCells searches for a visual only while
  // this is null.
  visual = nullptr;

  // 2. The default locale handling.
  colormap = 0;
  // Has to precede XtOpenDisplay, which is where Xt runs the language procedure.
  XtSetLanguageProc(nullptr, nullptr, nullptr);

  // 3. The toolkit, the application context, the display and the shell of
  // class "kvo". Opened step by step so that a missing display reaches the
  // message below instead of ending the program inside Xt.
  XtToolkitInitialize();
  appContext = XtCreateApplicationContext();
  // Static because Xt may keep a reference to the list instead of copying it.
  static String noFallbackResources[] = {nullptr};
  XtAppSetFallbackResources(appContext, noFallbackResources);
  // Xt removes the options it recognises from argc and argv, so the shell created below is given
  // what remains.
  display = XtOpenDisplay(appContext, nullptr, nullptr, "kvo", nullptr, 0, argc, argv);

  // 4. No display: the boxed message and status 1.
  if (display == nullptr) {
    fputs("+-----------------------------+\n", stdout);
    fputs("| ZEMO: Can't open display !! |\n", stdout);
    fputs("+-----------------------------+\n", stdout);
    exit(1);
  }
  Arg shellArgs[2];
  XtSetArg(shellArgs[0], XtNargc, *argc);
  XtSetArg(shellArgs[1], XtNargv, argv);
  topLevel = XtAppCreateShell(nullptr, "kvo", applicationShellWidgetClass, display, shellArgs, 2);
  setWidget(topLevel);

  // 5. The default screen.
  screen = DefaultScreenOfDisplay(display);
  screenNumber = DefaultScreen(display);
  rootWindow = RootWindow(display, screenNumber);
  screenDepth = DefaultDepth(display, screenNumber);
  // Only a first choice from the depth; chooseTrueColourPixels sets it back to 0 when it finds no
  // suitable visual.
  trueColour = screenDepth > 8 ? 1 : 0;

  // 6. The fixed colours.
  memcpy(colourTable[2], MotifBuiltInColours[2], sizeof MotifBuiltInColours - 2 * sizeof MotifBuiltInColours[0]);

  // 7./8. Pixels by masks or by colour cells.
  if (trueColour) chooseTrueColourPixels();
  // Tested again instead of using else, because the call above may just have cleared trueColour.
  if (!trueColour) allocateColourCells();

  // 9. to 11. Colours 0 and 1 and the default font from a standard dialog.
  readDialogColoursAndFont();

  // 12. Average character width.
  averageCharWidth = MotifAverageCharWidth(defaultFont);

  // 13.
  baseDataServer = nullptr;
  settingsGetInt = nullptr;
  settingsSetInt = nullptr;
  waitingNesting = 0;
  shells = nullptr;
  shellCount = 0;
  // With capacity 0 and no list, the first addShell allocates.
  shellCapacity = 0;
}

// Picks a visual of the screen's depth, makes a colormap for it and computes the pixels from its
// masks. If it fails, visual and colormap are still unset for the colour-cell path.
void MotifApplication::chooseTrueColourPixels() {
  XVisualInfo pattern;
  memset(&pattern, 0, sizeof pattern);
  pattern.screen = screenNumber;
  pattern.depth = screenDepth;
  int count = 0;
  XVisualInfo *infos = XGetVisualInfo(display, VisualScreenMask | VisualDepthMask, &pattern, &count);
  const XVisualInfo *chosen = nullptr;
  // Two passes let a TrueColor visual win even when a DirectColor one is listed before it.
  for (int i = 0; i < count && chosen == nullptr; i++)
    if (infos[i].c_class == TrueColor) chosen = &infos[i];
  for (int i = 0; i < count && chosen == nullptr; i++)
    if (infos[i].c_class == DirectColor) chosen = &infos[i];
  if (chosen == nullptr) {
    // A deep screen without TrueColor or DirectColor has no masks to build
    // pixels from: the colour-cell path serves it.
    trueColour = 0;
    if (infos != nullptr) XFree(infos);
    return;
  }
  visual = chosen->visual;
  // A colormap belongs to one visual, and the chosen one need not be the screen's default, so a
  // new colormap is created.
  colormap = XCreateColormap(display, rootWindow, visual, AllocNone);
  // The components of a DirectColor pixel are looked up in the colormap, which starts without
  // allocated entries. A ramp of greys is requested, i = 128 giving 32768 in each component, until
  // the first refusal.
  if (chosen->c_class == DirectColor) {
    for (int i = 0; i < 256; i++) {
      XColor grey;
      memset(&grey, 0, sizeof grey);
      grey.red = grey.green = grey.blue = (unsigned short)(i << 8);
      grey.flags = DoRed | DoGreen | DoBlue;
      if (!XAllocColor(display, colormap, &grey)) break;
    }
  }
  for (int i = 2; i < MOTIF_APP_COLOURS; i++)
    trueColourPixels[i] = MotifColourComponent(colourTable[i][0], chosen->red_mask) |
                          MotifColourComponent(colourTable[i][1], chosen->green_mask) |
                          MotifColourComponent(colourTable[i][2], chosen->blue_mask);
  // Freed last because chosen points into this array. The Visual kept above belongs to the display
  // and stays valid.
  XFree(infos);
}

void MotifApplication::allocateColourCells() {
  XVisualInfo pattern;
  memset(&pattern, 0, sizeof pattern);
  pattern.screen = screenNumber;
  pattern.depth = 8;
  int count = 0;
  XVisualInfo *infos = XGetVisualInfo(display, VisualScreenMask | VisualDepthMask, &pattern, &count);
  // Takes the first 8-bit PseudoColor or TrueColor visual; visual stays null if the screen has
  // none.
  for (int i = 0; i < count && visual == nullptr; i++)
    if (infos[i].c_class == PseudoColor || infos[i].c_class == TrueColor) visual = infos[i].visual;
  if (infos != nullptr) XFree(infos);
  colormap = DefaultColormap(display, screenNumber);
  for (int i = 2; i < MOTIF_APP_COLOURS; i++) {
    unsigned long pixel = 0;
    // Each colour gets a writable cell of its own. Stopping at the first refusal keeps the
    // allocated cells in one block from index 2, which the destructor relies on; the remaining
    // colours keep pixel 0.
    if (!XAllocColorCells(display, colormap, False, nullptr, 0, &pixel, 1)) break;
    XColor cell;
    memset(&cell, 0, sizeof cell);
    cell.pixel = pixel;
    // X components have 16 bits, so 128 is stored as 32768 and 255 as 65280.
    cell.red = (unsigned short)(colourTable[i][0] << 8);
    cell.green = (unsigned short)(colourTable[i][1] << 8);
    cell.blue = (unsigned short)(colourTable[i][2] << 8);
    cell.flags = DoRed | DoGreen | DoBlue;
    XStoreColor(display, colormap, &cell);
    indexPixels[i] = pixel;
    allocatedCells++;
  }
}

// The label and the dialog are created only to read the colours and fonts that Motif gives them;
// they are never managed here and are destroyed at the end.
void MotifApplication::readDialogColoursAndFont() {
  Widget label = XmCreateLabel(topLevel, const_cast<char *>(""), nullptr, 0);
  Widget dialog = XmCreateErrorDialog(topLevel, const_cast<char *>(""), nullptr, 0);
  Pixel foreground = 0, background = 0;
  XtVaGetValues(dialog, XmNforeground, &foreground, XmNbackground, &background, nullptr);
  // Must be the table that getPixelForIndex will read, so trueColour has to be final by now.
  Pixel *table = trueColour ? trueColourPixels : indexPixels;
  table[0] = background;
  table[1] = foreground;

  XmFontList fontList = nullptr;
  XtVaGetValues(label, XmNfontList, &fontList, nullptr);
  XmFontContext context = nullptr;
  if (fontList != nullptr && XmFontListInitFontContext(&context, fontList)) {
    XmStringCharSet charset = nullptr;
    XFontStruct *font = nullptr;
    if (XmFontListGetNextFont(context, &charset, &font)) defaultFont = font;
    // The character set is a copy that the caller must free; XtFree accepts null if no font was
    // found.
    XtFree(charset);
    XmFontListFreeFontContext(context);
  }
  // A fresh context starts again at the first entry, this time to see whether it holds a font set.
  if (fontList != nullptr && XmFontListInitFontContext(&context, fontList)) {
    XmFontListEntry entry = XmFontListNextEntry(context);
    if (entry != nullptr) {
      XmFontType type = XmFONT_IS_FONT;
      XtPointer font = XmFontListEntryGetFont(entry, &type);
      // The pointer may be cast to a font set only when the entry's type says so; for a plain font
      // defaultFontSet stays null.
      defaultFontSet = type == XmFONT_IS_FONTSET ? static_cast<XFontSet>(font) : nullptr;
    }
    XmFontListFreeFontContext(context);
  }
  XtDestroyWidget(label);
  // XmCreateErrorDialog returns the box inside a dialog shell it creates, so destroying the parent
  // removes both.
  XtDestroyWidget(XtParent(dialog));
}

// Cells are set to black before they are freed, since a cell may be written only while it is
// allocated. With three cells, the pixels at indexes 2, 3 and 4 are released.
MotifApplication::~MotifApplication() {
  if (!trueColour) {
    for (int i = 0; i < allocatedCells; i++) {
      XColor black;
      memset(&black, 0, sizeof black);
      black.pixel = indexPixels[2 + i];
      black.flags = DoRed | DoGreen | DoBlue;
      XStoreColor(display, colormap, &black);
      XFreeColors(display, colormap, &black.pixel, 1, 0);
    }
  }
  MemCheckForDelete(shells, "shell list");
  MemFree(shells, "shell list");
  shells = nullptr;
}

// ---- Event loops ------------------------------------------------------------------

void MotifApplication::Run() {
  // The flag is looked at between events, so after Terminate the handler that called it still runs
  // to its end.
  while (terminateFlag == 0) {
    XEvent event;
    XtAppNextEvent(appContext, &event);
    XtDispatchEvent(&event);
  }
}

void MotifApplication::Terminate() { terminateFlag = 1; }

// A nested loop for code that must wait inside a handler. Something dispatched here has to make
// *flag non-zero; terminateFlag is not looked at.
void MotifApplication::ProcessEventAndWaitFor(int *flag) {
  while (*flag == 0) {
    XEvent event;
    XtAppNextEvent(appContext, &event);
    XtDispatchEvent(&event);
  }
}

void MotifApplication::ProcessAllEventsAndReturn() {
  // QueuedAlready counts only events already in Xlib's queue, without reading from the connection,
  // so this returns once that queue is empty.
  while (XEventsQueued(display, QueuedAlready) > 0) {
    XEvent event;
    XtAppNextEvent(appContext, &event);
    XtDispatchEvent(&event);
  }
}

void MotifApplication::Update(int n) {
  // One count is shared by all callers: with n = 10 throughout, the 10th and 20th calls refresh,
  // and calls with another n advance the same count.
  updateCalls++;
  // n is positive at every call site; anything else never refreshes rather
  // than divide by zero.
  if (n > 0 && updateCalls % n == 0) XmUpdateDisplay(topLevel);
}

// ---- Busy cursor -------------------------------------------------------------------

void MotifApplication::defineCursorOnShells(Cursor cursor) {
  // Going up through the parents also reaches the shell windows around each component. Cursor 0
  // means taking the cursor away.
  for (int i = 0; i < shellCount; i++) {
    for (Widget w = shells[i]->getWidget(); w != nullptr; w = XtParent(w)) {
      Window window = XtWindow(w);
      // A widget that is not realized has no window yet, but its parents are still visited.
      if (window == 0) continue;
      if (cursor != 0) {
        XDefineCursor(display, window, cursor);
        XFlush(display);
      } else {
        XUndefineCursor(display, window);
      }
    }
  }
}

void MotifApplication::StartWaitingCursor(MotifComponent *) {
  waitingNesting++;
  // Only the outermost call sets the cursor: after Start, Start, End, End, it appears at the first
  // call and goes at the last.
  if (waitingNesting != 1) return;
  Cursor watch = XCreateFontCursor(display, XC_watch);
  defineCursorOnShells(watch);
  // The windows keep showing the cursor after it is freed.
  XFreeCursor(display, watch);
}

void MotifApplication::EndWaitingCursor(MotifComponent *) {
  // An End without a Start is ignored, so the count cannot become negative.
  if (waitingNesting == 0) return;
  waitingNesting--;
  if (waitingNesting != 0) return;
  defineCursorOnShells(0);
  XFlush(display);
}

// ---- Shell list ----------------------------------------------------------------------

void MotifApplication::addShell(MotifComponent *shell) {
  // The list grows by ten entries when full. If memory runs out, the old list stays as it was and
  // the new shell is not entered.
  if (shellCount == shellCapacity) {
    int capacity = shellCapacity + 10;
    MotifComponent **larger = static_cast<MotifComponent **>(
        MemAlloc(sizeof(MotifComponent *), capacity, "MotifComponent *", "MotifApplication::addShell", "larger list"));
    if (larger == nullptr) return;
    if (shellCount > 0) memcpy(larger, shells, sizeof(MotifComponent *) * size_t(shellCount));
    MemFree(shells, "smaller list");
    shells = larger;
    shellCapacity = capacity;
  }
  shells[shellCount++] = shell;
}

void MotifApplication::removeShell(MotifComponent *shell) {
  for (int i = 0; i < shellCount; i++) {
    if (shells[i] != shell) continue;
    // Closes the gap and keeps the order: removing index 1 of 5 moves 5 - 1 - 1 = 3 pointers. Only
    // the first match is removed, and an unknown shell changes nothing.
    memmove(&shells[i], &shells[i + 1], sizeof(MotifComponent *) * size_t(shellCount - i - 1));
    shellCount--;
    return;
  }
}

// ---- Values -------------------------------------------------------------------------

Pixel MotifApplication::getPixelForIndex(int i) { return trueColour ? trueColourPixels[i] : indexPixels[i]; }

int MotifApplication::getAverageCharWidth() { return averageCharWidth; }

// Replaces the server alone; functions installed earlier stay and receive the new pointer.
void MotifApplication::setBaseDataServer(void *server) { baseDataServer = server; }

void MotifApplication::setBaseDataServer(void *server, MotifSettingsGetInt getInt, MotifSettingsSetInt setInt) {
  baseDataServer = server;
  settingsGetInt = getInt;
  settingsSetInt = setInt;
}

void *MotifApplication::getBaseDataServer() { return baseDataServer; }

// Returns 0 without touching *value until both a server and a get function are installed.
int MotifApplication::getSettingsInt(const char *key, int *value) {
  if (baseDataServer == nullptr || settingsGetInt == nullptr) return 0;
  return settingsGetInt(baseDataServer, key, value);
}

int MotifApplication::setSettingsInt(const char *key, int value) {
  if (baseDataServer == nullptr || settingsSetInt == nullptr) return 0;
  return settingsSetInt(baseDataServer, key, value);
}

// ---- Diagnostics ---------------------------------------------------------------------

namespace {

// Opens the metrics file without following a link, without blocking on a
// FIFO, and only when it is a regular file.
int openInfoFile(int mode) {
  int fd = open("zemo.info", O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | mode, 0666);
  if (fd < 0) return -1;
  struct stat status;
  // Checks the opened descriptor rather than the name, so the answer concerns the very file that
  // will be written.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void MotifApplication::printInfoNumber(const char *name, int value) {
  // Writes nothing unless "poff" was among the program's arguments.
  if ((optionFlags & OPTION_PRINT_INFO) == 0) return;
  int fd = openInfoFile(O_APPEND);
  if (fd < 0) fd = openInfoFile(O_TRUNC);
  if (fd < 0) return;
  // From here the stream owns the descriptor and fclose closes both; only when fdopen fails must
  // it be closed by hand.
  FILE *file = fdopen(fd, "a");
  if (file == nullptr) {
    close(fd);
    return;
  }
  fprintf(file, "%s = %d\n", name, value);
  fclose(file);
}

void MotifApplication::print() {
  fprintf(stderr, "topLevel = %p\n", static_cast<void *>(topLevel));
  fprintf(stderr, "display = %p\n", static_cast<void *>(display));
  fprintf(stderr, "screen = %p\n", static_cast<void *>(screen));
  fprintf(stderr, "screenNumber = %d\n", screenNumber);
  fprintf(stderr, "appContext = %p\n", static_cast<void *>(appContext));
  fprintf(stderr, "rootWindow = 0x%lx\n", rootWindow);
  fprintf(stderr, "depth = %d\n", screenDepth);
  fprintf(stderr, "visual = %p\n", static_cast<void *>(visual));
  fprintf(stderr, "colormap = 0x%lx\n", colormap);
  fprintf(stderr, "trueColour = %d\n", trueColour);
}

// ---- Drawing context -----------------------------------------------------------------

MotifDrawingContext::MotifDrawingContext()
    : application(nullptr), font(nullptr), fontSet(nullptr), display(nullptr), drawable(0), gc(nullptr) {}

// Copies the application's font, font set and display as they are now, so app must be non-null and
// fully constructed. The drawable and the graphics context start empty.
MotifDrawingContext::MotifDrawingContext(MotifApplication *app)
    : application(app),
      font(app->defaultFont),
      fontSet(app->defaultFontSet),
      display(app->display),
      drawable(0),
      gc(nullptr) {}
