// Push, toggle, arrow and icon buttons, the radio box and the three-line button.
#include "motifbuttons.h"

#include <Xm/ArrowB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <climits>
#include <cstring>

#include "motiflabel.h"
#include "motiflineform.h"
#include "motifmemory.h"
#include "motifutil.h"

namespace {

// The radio box's button list grows by this many entries.
constexpr int LIST_STEP = 10;

// Appends one resource to args and advances the count. There is no bounds check, so each caller's
// array must have room for every resource it may add.
void setArg(Arg *args, Cardinal *n, const char *resource, XtArgVal value) {
  XtSetArg(args[*n], const_cast<char *>(resource), value);
  (*n)++;
}

// The text alignment of 'L', 'C' and 'R'; false for any other character.
bool alignmentOf(char align, unsigned char *alignment) {
  // For an unknown letter the output stays untouched and the caller leaves the alignment resource
  // out, so the widget keeps its own default.
  switch (align) {
    case 'L':
      *alignment = XmALIGNMENT_BEGINNING;
      return true;
    case 'C':
      *alignment = XmALIGNMENT_CENTER;
      return true;
    case 'R':
      *alignment = XmALIGNMENT_END;
      return true;
    default:
      return false;
  }
}

// Adds the label string of text (none for NULL) to args; the caller frees
// the string returned once the widget is made.
XmString addLabelString(const char *text, Arg *args, Cardinal *n) {
  // With no label resource added, the count stays as it was and the caller has nothing to free.
  if (text == nullptr) return nullptr;
  XmString label = XmStringCreateLocalized(const_cast<char *>(text));
  setArg(args, n, XmNlabelString, XtArgVal(label));
  return label;
}

}  // namespace

// ---- MotifButton -------------------------------------------------------------------

MotifButton::MotifButton(const char *name) : MotifComponent(name), callback(nullptr), userData(nullptr) {}

MotifButton::~MotifButton() {}

// The Xt callback on the widget is buttonactivateCB, which reads these two fields at each press. A
// new pair therefore takes effect at the next activation without registering anything again.
void MotifButton::setCallback(XtCallbackProc fn, void *data) {
  callback = fn;
  userData = data;
}

void MotifButton::setText(const char *text) {
  // A NULL text keeps the present label rather than clearing it.
  if (text == nullptr || widget == nullptr) return;
  XmString label = XmStringCreateLocalized(const_cast<char *>(text));
  XtVaSetValues(widget, XmNlabelString, label, nullptr);
  // The widget holds its own copy of the string, so this one is released here.
  XmStringFree(label);
}

void MotifButton::setText(int msgno) { setText(MotifMessage(msgno)); }

void MotifButton::ButtonActivate(Widget w, XtPointer callData) {
  if (callback != nullptr) callback(w, userData, callData);
}

// Xt hands back the object registered as client data. ButtonActivate then calls the user's
// function with userData in its place, so the user's function never sees the button object unless
// it was given as data.
void MotifButton::buttonactivateCB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifButton *>(clientData)->ButtonActivate(w, callData);
}

// ---- MotifPushButton -----------------------------------------------------------------

MotifPushButton::MotifPushButton(Widget parent, const char *name, const char *text, XtCallbackProc fn, void *data)
    : MotifButton(name) {
  create(parent, name, text, fn, data);
}

MotifPushButton::MotifPushButton(MotifComponent *parent, const char *name, const char *text, XtCallbackProc fn,
                                 void *data)
    : MotifButton(name) {
  create(parent->getWidget(), name, text, fn, data);
}

MotifPushButton::MotifPushButton(MotifComponent *parent, const char *name, int msgno, XtCallbackProc fn, void *data)
    : MotifButton(name) {
  // A message number of 0 or less gives a single blank, so the button still has a label string; a
  // NULL text would leave the resource out.
  create(parent->getWidget(), name, msgno > 0 ? MotifMessage(msgno) : " ", fn, data);
}

// A NULL text gives a button without a label string (the icon buttons).
void MotifPushButton::create(Widget parent, const char *buttonName, const char *text, XtCallbackProc fn,
                             void *data) {
  // The pair is stored before the widget exists, so the first activation already finds it.
  callback = fn;
  userData = data;
  Arg args[1];
  Cardinal n = 0;
  XmString label = addLabelString(text, args, &n);
  setWidget(XmCreatePushButton(parent, const_cast<char *>(MotifWidgetName(buttonName)), args, n));
  // The string has to live until the creation call has read args, and no longer.
  if (label != nullptr) XmStringFree(label);
  // The object itself is the client data; the user's function and data stay in the fields, where
  // setCallback can change them.
  XtAddCallback(widget, XmNactivateCallback, buttonactivateCB, this);
  manage();
}

// ---- MotifToggleButton -----------------------------------------------------------------

MotifToggleButton::MotifToggleButton(MotifComponent *parent, const char *name, const char *text, char state,
                                     XtCallbackProc fn, void *data, char align)
    : MotifButton(name) {
  create(parent, name, text, state, fn, data, align);
}

MotifToggleButton::MotifToggleButton(MotifComponent *parent, const char *name, int msgno, char state,
                                     XtCallbackProc fn, void *data, char align)
    : MotifButton(name) {
  create(parent, name, MotifMessage(msgno), state, fn, data, align);
}

void MotifToggleButton::create(MotifComponent *parent, const char *buttonName, const char *text, char state,
                               XtCallbackProc fn, void *data, char align) {
  callback = fn;
  userData = data;
  // Three is the most this method adds: the label string, the set state and the alignment.
  Arg args[3];
  Cardinal n = 0;
  XmString label = addLabelString(text, args, &n);
  // Any state other than 0 starts the toggle switched on.
  setArg(args, &n, XmNset, state != 0 ? XmSET : XmUNSET);
  unsigned char alignment = 0;
  if (alignmentOf(align, &alignment)) setArg(args, &n, XmNalignment, alignment);
  setWidget(XmCreateToggleButton(parent->getWidget(), const_cast<char *>(MotifWidgetName(buttonName)), args, n));
  if (label != nullptr) XmStringFree(label);
  // The value-changed callback runs when the toggle goes off as well as on. RadioChange depends on
  // getting both.
  XtAddCallback(widget, XmNvalueChangedCallback, buttonactivateCB, this);
  manage();
}

// The state is read from the widget each time and no copy is kept, so it also reflects what the
// user clicked.
int MotifToggleButton::getState() { return XmToggleButtonGetState(widget) ? 1 : 0; }

// The False argument suppresses the value-changed callback. A state set by the program does not
// reach the user's function, and a caller that tracks the state must update its own record.
void MotifToggleButton::setState(char state) { XmToggleButtonSetState(widget, state != 0, False); }

// ---- MotifArrowButton --------------------------------------------------------------------

MotifArrowButton::MotifArrowButton(MotifComponent *parent, const char *name, char direction, XtCallbackProc fn,
                                   void *data)
    : MotifButton(name) {
  callback = fn;
  userData = data;
  // Right is the default, so 'R' needs no test and any unknown letter also gives a right arrow.
  unsigned char arrow = XmARROW_RIGHT;
  if (direction == 'U') arrow = XmARROW_UP;
  if (direction == 'D') arrow = XmARROW_DOWN;
  if (direction == 'L') arrow = XmARROW_LEFT;
  Arg args[1];
  Cardinal n = 0;
  setArg(args, &n, XmNarrowDirection, arrow);
  setWidget(XmCreateArrowButton(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n));
  XtAddCallback(widget, XmNactivateCallback, buttonactivateCB, this);
  manage();
}

// ---- MotifIconButton ------------------------------------------------------------------------

MotifIconButton::MotifIconButton(MotifComponent *parent, const char *name, const char *icon, MotifApplication *app,
                                 XtCallbackProc fn, void *data)
    : MotifPushButton(parent, name, static_cast<const char *>(nullptr), fn, data),
      application(app),
      normalPixmap(0),
      pressedPixmap(0),
      insensitivePixmap(0) {
  // The base class has already made and managed the button without a label string. The icon can be
  // loaded now because the application member is set, and loadIcon depends on it.
  normalPixmap = loadIcon(icon);
  XtVaSetValues(widget, XmNlabelType, XmPIXMAP, nullptr);
  showNormalPixmap();
}

MotifIconButton::MotifIconButton(MotifComponent *parent, const char *name, const char *icon, const char *pressedIcon,
                                 const char *insensitiveIcon, MotifApplication *app, XtCallbackProc fn, void *data)
    : MotifIconButton(parent, name, icon, app, fn, data) {
  // The shorter constructor has run by now, so the normal icon is already in place for the
  // insensitive state too. The icons below replace it where given.
  XtVaSetValues(widget, XmNmarginHeight, 0, XmNmarginWidth, 0, nullptr);
  if (pressedIcon != nullptr) {
    pressedPixmap = loadIcon(pressedIcon);
    // An icon that fails to load leaves the resource alone, so the widget is not given a zero
    // pixmap.
    if (pressedPixmap != 0) XtVaSetValues(widget, XmNarmPixmap, pressedPixmap, nullptr);
  }
  if (insensitiveIcon != nullptr) {
    insensitivePixmap = loadIcon(insensitiveIcon);
    if (insensitivePixmap != 0) XtVaSetValues(widget, XmNlabelInsensitivePixmap, insensitivePixmap, nullptr);
  }
}

MotifIconButton::~MotifIconButton() {
  // Without an application loadIcon returned 0 each time, so there is no pixmap to free and no
  // display to free it on.
  if (application == nullptr) return;
  Display *display = application->display;
  if (normalPixmap != 0) XFreePixmap(display, normalPixmap);
  if (pressedPixmap != 0) XFreePixmap(display, pressedPixmap);
  if (insensitivePixmap != 0) XFreePixmap(display, insensitivePixmap);
}

Pixmap MotifIconButton::loadIcon(const char *icon) {
  if (application == nullptr) return 0;
  return MotUtilIconToPixmap(icon, application, application->screenDepth, nullptr, nullptr);
}

void MotifIconButton::showNormalPixmap() {
  if (normalPixmap == 0) return;
  // One pixmap serves both states, so a greyed button still shows its icon when no separate
  // insensitive icon was given.
  XtVaSetValues(widget, XmNlabelPixmap, normalPixmap, XmNlabelInsensitivePixmap, normalPixmap, nullptr);
}

void MotifIconButton::setNormalIcon(const char *icon) {
  Pixmap loaded = loadIcon(icon);
  // If the new icon can't be loaded, the button keeps the one it has.
  if (loaded == 0) return;
  Pixmap previous = normalPixmap;
  normalPixmap = loaded;
  showNormalPixmap();
  // The old pixmap is freed after the widget has been given the new one; the other order would
  // leave the widget drawing from a freed pixmap. The application is not NULL here, since loadIcon
  // would have returned 0.
  if (previous != 0) XFreePixmap(application->display, previous);
}

// ---- MotifIconTextButton -----------------------------------------------------------------------

MotifIconTextButton::MotifIconTextButton(MotifComponent *parent, const char *name, const char *icon,
                                         const char *buttonText, MotifApplication *app, XtCallbackProc fn,
                                         void *data)
    : MotifPushButton(parent, name, static_cast<const char *>(nullptr), fn, data),
      application(app),
      facePixmap(0),
      insensitiveFacePixmap(0),
      iconPixmap(0),
      text(nullptr),
      iconWidth(0),
      iconHeight(0),
      textWidth(0),
      fontHeight(0),
      maxCharWidth(0),
      maxAscent(0),
      faceWidth(0),
      faceHeight(0) {
  // A single blank stands in for a missing text, so that measuring and drawing have a string to
  // work on.
  if (buttonText == nullptr) buttonText = " ";
  size_t length = strlen(buttonText);
  // The limit keeps length + 2 within the unsigned size that MemAlloc takes. The copy of length +
  // 1 bytes includes the terminating zero.
  if (length < UINT_MAX - 2) {
    text = static_cast<char *>(MemAlloc(unsigned(length + 2), 1, "char", "MotifIconTextButton", "text"));
    if (text != nullptr) memcpy(text, buttonText, length + 1);
  }
  // Without an application or a copy of the text no face is drawn, and the pixmap fields stay 0
  // for the destructor.
  if (app == nullptr || text == nullptr) return;
  // The icon's size comes back with it, and drawFace needs both numbers for its layout.
  iconPixmap = MotUtilIconToPixmap(icon, app, app->screenDepth, &iconWidth, &iconHeight);
  drawFace();
}

MotifIconTextButton::~MotifIconTextButton() {
  if (application != nullptr) {
    Display *display = application->display;
    if (iconPixmap != 0) XFreePixmap(display, iconPixmap);
    if (facePixmap != 0) XFreePixmap(display, facePixmap);
    if (insensitiveFacePixmap != 0) XFreePixmap(display, insensitiveFacePixmap);
  }
  MemCheckForDelete(text, "text");
  MemFree(text, "text");
  text = nullptr;
}

// The face: the background, the icon at half a character from the left and
// centred in height, the text half a character after it in the dialog
// foreground; then the insensitive face from it.
void MotifIconTextButton::drawFace() {
  short width = 0, height = 0, ascent = 0;
  // The font's sizes come from the widget. The locals start at 0, so a value the call does not
  // fill in counts as 0.
  XFontStruct *font = GetDefaultFont(widget, &width, &height, nullptr, nullptr, &ascent, nullptr, nullptr);
  maxCharWidth = width;
  fontHeight = height;
  maxAscent = ascent;
  // The measure uses the application's default font and font set.
  MotifDrawingContext context(application);
  textWidth = MotUtilTextWidth(&context, text);
  // Three half characters are the gaps left of the icon, between icon and text, and right of the
  // text. The halving comes first and drops the remainder: a character width of 9, an icon of 16
  // and a text of 50 give 4 * 3 + 16 + 50 = 78.
  faceWidth = (maxCharWidth / 2) * 3 + iconWidth + textWidth;
  faceHeight = fontHeight > iconHeight ? fontHeight : iconHeight;
  // The upper limit fits the short coordinates of the XPoint list in drawInsensitiveFace, and
  // keeps the product of width and height there within an int. An empty or oversized face leaves
  // both face pixmaps at 0.
  if (faceWidth < 1 || faceHeight < 1 || faceWidth > SHRT_MAX || faceHeight > SHRT_MAX) return;

  Display *display = application->display;
  unsigned depth = unsigned(application->screenDepth);
  facePixmap = XCreatePixmap(display, application->rootWindow, unsigned(faceWidth), unsigned(faceHeight), depth);
  XGCValues values;
  // A new pixmap has undefined contents, so the whole area is first filled with colour 0, the
  // dialog background.
  values.foreground = application->getPixelForIndex(0);
  GC gc = XCreateGC(display, facePixmap, GCForeground, &values);
  XFillRectangle(display, facePixmap, gc, 0, 0, unsigned(faceWidth), unsigned(faceHeight));
  unsigned long mask = GCForeground;
  values.foreground = application->getPixelForIndex(1);
  // Without a font the graphics context keeps its default one, and the mask must not name a field
  // that was not set.
  if (font != nullptr) {
    values.font = font->fid;
    mask |= GCFont;
  }
  XChangeGC(display, gc, mask, &values);
  // With a face 20 high and an icon 16 high the icon starts at y = 2; with a character width of 9
  // it starts at x = 4.
  if (iconPixmap != 0)
    XCopyArea(display, iconPixmap, facePixmap, gc, 0, 0, unsigned(iconWidth), unsigned(iconHeight), maxCharWidth / 2,
              (faceHeight - iconHeight) / 2);
  // The context was used for measuring with the application's own font; from here it carries the
  // widget's font, the pixmap and the graphics context for drawing.
  context.font = font;
  context.drawable = facePixmap;
  context.gc = gc;
  // The y given is the baseline, hence the added ascent. With a width of 9 and an icon of 16 the
  // text starts at x = 4 * 2 + 16 = 24; with a face of 20, a font height of 14 and an ascent of 11
  // the baseline is at 3 + 11 = 14.
  MotUtilDrawString(&context, (maxCharWidth / 2) * 2 + iconWidth, (faceHeight - fontHeight) / 2 + maxAscent, text);

  // This comes after all drawing on the face, because it copies the finished face and also changes
  // the foreground of the shared graphics context.
  drawInsensitiveFace(gc);
  XFreeGC(display, gc);

  // The widget is sized to the face, and with XmNfillOnArm off Motif does not fill the button with
  // its arm colour while it is pressed.
  XtVaSetValues(widget, XmNlabelType, XmPIXMAP, XmNlabelPixmap, facePixmap, XmNlabelInsensitivePixmap,
                insensitiveFacePixmap, XmNwidth, Dimension(faceWidth), XmNheight, Dimension(faceHeight),
                XmNfillOnArm, False, nullptr);
}

// A copy of the face with every point whose x + y is odd in the background.
void MotifIconTextButton::drawInsensitiveFace(GC gc) {
  Display *display = application->display;
  insensitiveFacePixmap = XCreatePixmap(display, application->rootWindow, unsigned(faceWidth), unsigned(faceHeight),
                                        unsigned(application->screenDepth));
  // XCopyArea does not use the foreground, so setting it ahead of the copy affects just the
  // points.
  XSetForeground(display, gc, application->getPixelForIndex(0));
  XCopyArea(display, facePixmap, insensitiveFacePixmap, gc, 0, 0, unsigned(faceWidth), unsigned(faceHeight), 0, 0);
  // About half of all points are drawn. A face of 5 by 3 has 2 + 3 + 2 = 7 such points, and the
  // capacity is 15 / 2 + 2 = 9.
  int capacity = faceWidth * faceHeight / 2 + 2;
  XPoint *points =
      static_cast<XPoint *>(MemAlloc(unsigned(sizeof(XPoint)), capacity, "XPoint", "MotifIconTextButton", "points"));
  // Without memory for the list the insensitive pixmap stays a plain copy of the face, which is
  // still usable as a label.
  if (points == nullptr) return;
  int count = 0;
  // Even rows start at x = 1 and odd rows at x = 0, and each row steps by 2, so x + y is odd for
  // every point and neighbouring rows are offset like a chequerboard.
  for (int y = 0; y < faceHeight; y++)
    for (int x = 1 - (y & 1); x < faceWidth; x += 2) points[count++] = XPoint{short(x), short(y)};
  XDrawPoints(display, insensitiveFacePixmap, gc, points, count, CoordModeOrigin);
  MemFree(points, "points");
}

// ---- MotifRadioBox -------------------------------------------------------------------------------

MotifRadioBox::MotifRadioBox(MotifComponent *parent, const char *name, XtCallbackProc fn, void *data,
                             char orientation)
    : MotifComponent(name),
      activeIndex(-1),
      buttons(nullptr),
      buttonCount(0),
      buttonCapacity(0),
      callback(fn),
      userData(data) {
  Arg args[1];
  Cardinal n = 0;
  // Any letter other than 'R' leaves the orientation to the widget's default.
  if (orientation == 'R') setArg(args, &n, XmNorientation, XmHORIZONTAL);
  setWidget(XmCreateRadioBox(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n));
  manage();
}

MotifRadioBox::~MotifRadioBox() {
  // The box owns its buttons: each is deleted before the list that holds the pointers, and before
  // the base class destructor deals with the box itself.
  for (int i = 0; i < buttonCount; i++) {
    MemCheckForDelete(buttons[i], "button");
    delete buttons[i];
  }
  MemFree(buttons, "buttons");
  buttons = nullptr;
  buttonCount = 0;
}

MotifToggleButton *MotifRadioBox::addRadioButton(const char *buttonName, const char *buttonText) {
  // Room first: a button made but not kept would stay on show unowned.
  if (buttonCount == buttonCapacity &&
      !MemGrowList(&buttons, buttonCount, &buttonCapacity, LIST_STEP, "MotifToggleButton *",
                   "MotifRadioBox::addRadioButton", "larger list"))
    return nullptr;
  // The button starts switched off and gets radiochangeCB with the box as its user function and
  // data. A click thus goes through MotifButton's callback to this box and from there to the box's
  // own user callback.
  MotifToggleButton *button = new ("MotifRadioBox::addRadioButton", "MotifToggleButton", "new togglebutton")
      MotifToggleButton(this, buttonName, buttonText, 0, radiochangeCB, this, 'L');
  // The list and the count change only for a button that exists, so the loops over buttons need no
  // NULL test.
  if (button == nullptr) return nullptr;
  buttons[buttonCount++] = button;
  return button;
}

MotifToggleButton *MotifRadioBox::addRadioButton(const char *buttonName, int msgno) {
  return addRadioButton(buttonName, MotifMessage(msgno));
}

// Switches every button in turn instead of relying on the radio behaviour of the widget, which
// acts on the user's clicks.
void MotifRadioBox::setActiveButton(int i) {
  bool inside = i >= 0 && i < buttonCount;
  for (int j = 0; j < buttonCount; j++) buttons[j]->setState(inside && j == i ? 1 : 0);
  // setState does not notify, so RadioChange does not run and the index has to be recorded here;
  // the user callback is not called either.
  if (inside) activeIndex = i;
}

int MotifRadioBox::getActiveButton() { return activeIndex; }

// The row column widget lays out its own children, so there is nothing to do here.
void MotifRadioBox::Arrange() {}

// Called for every button whose value changes: the one switched off reads
// -1 as the active index, the one switched on becomes it and reaches the
// user callback.
void MotifRadioBox::RadioChange(Widget w, XtPointer callData) {
  // When the user moves from button 0 to button 2, the call for button 0 leaves the index at -1
  // and does not reach the user, while the call for button 2 stores 2 and does.
  activeIndex = -1;
  for (int i = 0; i < buttonCount; i++) {
    if (buttons[i]->getWidget() != w) continue;
    if (buttons[i]->getState() != 1) return;
    // The index is stored before the user callback runs, so that getActiveButton already gives the
    // new button inside it.
    activeIndex = i;
    if (callback != nullptr) callback(w, userData, callData);
    return;
  }
}

// The user callback of every radio button, with the box as its data.
void MotifRadioBox::radiochangeCB(Widget w, XtPointer clientData, XtPointer callData) {
  // The widget passed on is the toggle that changed, not the box, and RadioChange looks it up in
  // the list by that widget.
  static_cast<MotifRadioBox *>(clientData)->RadioChange(w, callData);
}

// ---- Motif3LinePushButton ------------------------------------------------------------------

Motif3LinePushButton::Motif3LinePushButton(MotifComponent *parent, const char *name, const char *text1,
                                           const char *text2, const char *text3, XtCallbackProc fn, void *data)
    : MotifLineForm(parent, name, 'R', 0), callback(fn), userData(data) {
  // The real push button carries just a blank, and the three lines stand beside it as labels. It
  // gets the user's function and data directly, so a press does not pass through this form.
  button = new ("Motif3LinePushButton", "MotifPushButton", "button") MotifPushButton(this, nullptr, " ", fn, data);
  const char *texts[3] = {text1, text2, text3};
  // The column is made after the button but before either is added to the row, and the order of
  // adding below puts the button first.
  addLabelColumn(texts, nullptr);
  MotifLineForm::operator+=(button);
  MotifLineForm::operator+=(labelColumn);
  Arrange(1);
  manage();
}

Motif3LinePushButton::Motif3LinePushButton(MotifComponent *parent, const char *name, MotifApplication *app,
                                           const char *icon, const char *text1, const char *text2,
                                           const char *text3, XtCallbackProc fn, void *data)
    : MotifLineForm(parent, name, 'R', 0), callback(fn), userData(data) {
  const char *texts[3] = {text1, text2, text3};
  // The function and data are not passed on, because buildIconForm takes them from the members set
  // in the initializer list.
  buildIconForm(app, icon, nullptr, nullptr, false, texts, nullptr);
}

Motif3LinePushButton::Motif3LinePushButton(MotifComponent *parent, const char *name, MotifApplication *app,
                                           const char *icon, int msgno1, int msgno2, int msgno3, XtCallbackProc fn,
                                           void *data)
    : MotifLineForm(parent, name, 'R', 0), callback(fn), userData(data) {
  const int msgnos[3] = {msgno1, msgno2, msgno3};
  // Just one of the two last arguments is given: texts here is NULL, and addLabelColumn does not
  // read it when there are message numbers.
  buildIconForm(app, icon, nullptr, nullptr, false, nullptr, msgnos);
}

Motif3LinePushButton::Motif3LinePushButton(MotifComponent *parent, const char *name, MotifApplication *app,
                                           const char *icon, const char *pressedIcon, const char *insensitiveIcon,
                                           int msgno1, int msgno2, int msgno3, XtCallbackProc fn, void *data)
    : MotifLineForm(parent, name, 'R', 0), callback(fn), userData(data) {
  const int msgnos[3] = {msgno1, msgno2, msgno3};
  // The true selects the icon button constructor that takes the pressed and insensitive icons;
  // that one also sets the button's margins to 0.
  buildIconForm(app, icon, pressedIcon, insensitiveIcon, true, nullptr, msgnos);
}

// The three labels, by text or (msgnos given) by message number, in three
// equal rows of a column form.
void Motif3LinePushButton::addLabelColumn(const char *const texts[3], const int *msgnos) {
  labelColumn = new ("Motif3LinePushButton", "MotifLineForm", "label column") MotifLineForm(this, nullptr, 'C', 0);
  // The column is the parent of the labels, so without it none is made.
  if (labelColumn == nullptr) return;
  for (int i = 0; i < 3; i++) {
    labels[i] = msgnos != nullptr
                    ? new ("Motif3LinePushButton", "MotifLabel", "line") MotifLabel(labelColumn, nullptr, msgnos[i], 'L')
                    : new ("Motif3LinePushButton", "MotifLabel", "line") MotifLabel(labelColumn, nullptr, texts[i], 'L');
    *labelColumn += labels[i];
  }
  // The rows are arranged once all three labels have been added.
  labelColumn->Arrange(-1);
}

// The icon column first (the button over a spacer that takes the extra
// height), the labels beside it, no shadow and margins of half a character.
void Motif3LinePushButton::buildIconForm(MotifApplication *app, const char *icon, const char *pressedIcon,
                                         const char *insensitiveIcon, bool eightArguments, const char *const texts[3],
                                         const int *msgnos) {
  MotifLineForm *iconColumn = nullptr;
  addColumnForm(&iconColumn, nullptr);
  if (iconColumn != nullptr) {
    // The flag, not the icon pointers, decides which constructor runs, so a button asked for with
    // three icons gets zero margins even when the two extra ones are NULL.
    if (eightArguments) {
      button = new ("Motif3LinePushButton", "MotifIconButton", "button")
          MotifIconButton(iconColumn, nullptr, icon, pressedIcon, insensitiveIcon, app, callback, userData);
    } else {
      button = new ("Motif3LinePushButton", "MotifIconButton", "button")
          MotifIconButton(iconColumn, nullptr, icon, app, callback, userData);
    }
    *iconColumn += button;
    iconColumn->addSpace(1);
    iconColumn->Arrange(-2);
  }
  // The labels come after the icon column is complete, which keeps them to its right in the row.
  addLabelColumn(texts, msgnos);
  MotifLineForm::operator+=(labelColumn);
  Arrange(1);
  // An average character width of 7 gives a margin of 3; without an application the margin is 0.
  setBorderAndMargin(0, app != nullptr ? app->getAverageCharWidth() / 2 : 0);
  manage();
}

void Motif3LinePushButton::setText(int i, const char *text) {
  // The lines count from 0 to 2. Any other index, or a label that was not made, is ignored.
  if (i < 0 || i > 2 || labels[i] == nullptr) return;
  labels[i]->setLabel(text);
}

void Motif3LinePushButton::setCallback(XtCallbackProc fn, void *data) {
  callback = fn;
  userData = data;
  // The button holds its own copy of the pair and calls that one when pressed, so changing just
  // the form's members would leave the old function in use.
  if (button != nullptr) button->setCallback(fn, data);
}
