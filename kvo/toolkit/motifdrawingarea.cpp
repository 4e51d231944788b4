// The drawing area and the multi-icon.
#include "motifdrawingarea.h"

#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

#include "motiflineform.h"
#include "motifmemory.h"
#include "motifutil.h"

namespace {

// The child list grows by this many entries.
constexpr int CHILD_STEP = 10;

// The reason a button-1 motion carries when it is handed on as input.
constexpr int MOTION_REASON = 1;

}  // namespace

// ---- MotifDrawingArea ------------------------------------------------------------

MotifDrawingArea::MotifDrawingArea(MotifComponent *parent, const char *name, MotifApplication *app, int areaWidth,
                                   int areaHeight)
    : MotifComponent(name),
      application(app),
      width(0),
      height(0),
      window(0),
      gcMade(0),
      gc(nullptr),
      minimumHeight(areaHeight),
      exposeCallback(nullptr),
      inputCallback(nullptr),
      resizeCallback(nullptr),
      children(nullptr),
      exposeData(nullptr),
      inputData(nullptr),
      resizeData(nullptr),
      hasPicture(0),
      picture(0),
      pictureWidth(0),
      pictureHeight(0),
      childCount(0),
      childCapacity(0) {
  Arg args[3];
  Cardinal n = 0;
  XtSetArg(args[n], XmNcolormap, app->colormap);
  n++;
  // A width or height below 1 becomes 1, because Xt refuses to realize a widget of size zero and a
  // negative number would wrap round in the unsigned Dimension. The minimum height keeps the value
  // as it was passed.
  XtSetArg(args[n], XmNwidth, Dimension(areaWidth > 0 ? areaWidth : 1));
  n++;
  XtSetArg(args[n], XmNheight, Dimension(areaHeight > 0 ? areaHeight : 1));
  n++;
  setWidget(XmCreateDrawingArea(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n));
  XtAddCallback(widget, XmNexposeCallback, expose_CB, this);
  XtAddCallback(widget, XmNresizeCallback, resize_CB, this);
  XtAddCallback(widget, XmNinputCallback, input_CB, this);
  // The drawing area's input callback reports keys and button presses and releases but no pointer
  // motion, so dragging with button 1 needs an event handler of its own.
  XtAddEventHandler(widget, Button1MotionMask, False, button1motion_EV, this);
  // Managing lets the parent lay the widget out, so the size is read only afterwards.
  manage();
  readSize();
}

MotifDrawingArea::~MotifDrawingArea() {
  MotifDeleteComponents(&children, &childCount);
  if (picture != 0) XFreePixmap(application->display, picture);
  picture = 0;
  if (gcMade) XFreeGC(application->display, gc);
  gcMade = 0;
  // The widget outlives this object: its events must no longer reach it.
  if (widget != nullptr) {
    // Xt finds an entry by procedure and client data together, so these calls must mirror the
    // registrations in the constructor.
    XtRemoveCallback(widget, XmNexposeCallback, expose_CB, this);
    XtRemoveCallback(widget, XmNresizeCallback, resize_CB, this);
    XtRemoveCallback(widget, XmNinputCallback, input_CB, this);
    XtRemoveEventHandler(widget, Button1MotionMask, False, button1motion_EV, this);
  }
}

// There is one slot per kind of callback: a second call replaces the first, and a null callback
// brings back the default painting of ExposeCallback.
void MotifDrawingArea::setExposeCallback(MotifDrawingAreaCallback callback, void *data) {
  exposeCallback = callback;
  exposeData = data;
}

void MotifDrawingArea::setResizeCallback(MotifDrawingAreaCallback callback, void *data) {
  resizeCallback = callback;
  resizeData = data;
}

void MotifDrawingArea::setInputCallback(MotifDrawingAreaCallback callback, void *data) {
  inputCallback = callback;
  inputData = data;
}

// Nothing is resized here; the new minimum is applied when the next resize finds the area lower.
void MotifDrawingArea::setMinimumHeight(int h) { minimumHeight = h; }

void MotifDrawingArea::readSize() {
  // XtVaGetValues writes through the pointers in the resource's own type, so the locals must be
  // Dimension.
  Dimension w = 0, h = 0;
  XtVaGetValues(widget, XmNwidth, &w, XmNheight, &h, nullptr);
  width = w;
  height = h;
}

void MotifDrawingArea::readSizeKeepingMinimum(Widget w) {
  readSize();
  if (height < minimumHeight) {
    XtVaSetValues(w, XmNheight, Dimension(minimumHeight), nullptr);
    // The parent may refuse or alter the requested height, so the size is read again instead of
    // being assumed.
    readSize();
  }
}

void MotifDrawingArea::makeWindowAndGC(Widget w) {
  if (gcMade) return;
  window = XtWindow(w);
  // An unrealized widget has no window yet. gcMade then stays 0 and a later call tries again; once
  // it is set, the window and the context are kept.
  if (window == 0) return;
  XGCValues values;
  values.foreground = application->getPixelForIndex(1);
  values.background = application->getPixelForIndex(0);
  gc = XCreateGC(application->display, window, GCForeground | GCBackground, &values);
  gcMade = 1;
}

// The picture is painted before the user's callback runs, so the callback draws on top of it.
// Source and destination coordinates are the same, which fixes the picture at the area's top left
// corner: an exposed 30 by 40 rectangle at (10, 20) is refilled from (10, 20) of the picture.
void MotifDrawingArea::ExposeCallback(Widget w, XmDrawingAreaCallbackStruct *callData) {
  // 1. The window and graphics context at the first expose.
  makeWindowAndGC(w);
  if (!gcMade || callData == nullptr || callData->event == nullptr) return;
  const XExposeEvent &expose = callData->event->xexpose;
  // 2. The picture under the exposed rectangle.
  if (hasPicture)
    XCopyArea(application->display, picture, window, gc, expose.x, expose.y, unsigned(expose.width),
              unsigned(expose.height), expose.x, expose.y);
  // 3. The user's drawing.
  if (exposeCallback != nullptr) {
    exposeCallback(w, exposeData, callData);
    return;
  }
  // 4. Without either: the foreground colour.
  if (!hasPicture)
    XFillRectangle(application->display, window, gc, expose.x, expose.y, unsigned(expose.width),
                   unsigned(expose.height));
}

void MotifDrawingArea::ResizeCallback(Widget w, XmDrawingAreaCallbackStruct *callData) {
  // The size members are brought up to date first, so the user's callback can rely on them.
  readSizeKeepingMinimum(w);
  if (resizeCallback != nullptr) resizeCallback(w, resizeData, callData);
}

// Both the widget's own input and button-1 motion arrive here; the user's callback can tell them
// apart by the reason field.
void MotifDrawingArea::InputCallback(Widget w, XmDrawingAreaCallbackStruct *callData) {
  if (inputCallback != nullptr) inputCallback(w, inputData, callData);
}

void MotifDrawingArea::loadBackgroundPicture(const char *iconName) {
  // The old picture goes before the new one is made, so an icon that cannot be loaded leaves the
  // area with no picture. Nothing is drawn here; the picture is painted by ExposeCallback.
  if (picture != 0) XFreePixmap(application->display, picture);
  picture = 0;
  hasPicture = 0;
  int w = 0, h = 0;
  Pixmap made = MotUtilIconToPixmap(iconName, application, application->screenDepth, &w, &h);
  if (made == 0) return;
  picture = made;
  pictureWidth = w;
  pictureHeight = h;
  hasPicture = 1;
  readSize();
  if (width < pictureWidth || height < pictureHeight) {
    // The area only grows, each dimension for itself: an area of 100 by 50 with a picture of 80 by
    // 70 asks for 100 by 70.
    Dimension newWidth = Dimension(width < pictureWidth ? pictureWidth : width);
    Dimension newHeight = Dimension(height < pictureHeight ? pictureHeight : height);
    XtVaSetValues(widget, XmNwidth, newWidth, XmNheight, newHeight, nullptr);
  }
  readSize();
}

MotifDrawingArea &MotifDrawingArea::operator+=(MotifComponent *child) {
  if (child == nullptr) return *this;
  // The list is grown only when it is full. If that fails the child is not recorded, so the
  // destructor's clean-up of the list does not include it.
  if (childCount >= childCapacity &&
      !MemGrowList(&children, childCount, &childCapacity, CHILD_STEP, "MotifComponent *", "MotifDrawingArea:+=",
                   "children"))
    return *this;
  children[childCount++] = child;
  return *this;
}

void MotifDrawingArea::expose_CB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifDrawingArea *>(clientData)->ExposeCallback(w, static_cast<XmDrawingAreaCallbackStruct *>(callData));
}

void MotifDrawingArea::resize_CB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifDrawingArea *>(clientData)->ResizeCallback(w, static_cast<XmDrawingAreaCallbackStruct *>(callData));
}

void MotifDrawingArea::input_CB(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifDrawingArea *>(clientData)->InputCallback(w, static_cast<XmDrawingAreaCallbackStruct *>(callData));
}

void MotifDrawingArea::button1motion_EV(Widget w, XtPointer clientData, XEvent *event, Boolean *) {
  // The record lives on the stack for this one call, so an input callback must not keep the
  // pointer.
  XmDrawingAreaCallbackStruct record;
  record.reason = MOTION_REASON;
  record.event = event;
  record.window = XtWindow(w);
  static_cast<MotifDrawingArea *>(clientData)->InputCallback(w, &record);
}

// ---- MotifMultiIcon --------------------------------------------------------------

MotifMultiIcon::MotifMultiIcon(MotifComponent *parent, const char *name, const char *const *iconNames, int count,
                               MotifApplication *app)
    : MotifDrawingArea(parent, name, app, 16, 16),
      icons(nullptr),
      iconCount(0),
      currentIcon(0),
      iconWidth(0),
      iconHeight(0) {
  // 2. The pixmap array; without it the area shows no icon.
  if (count < 1 || iconNames == nullptr) return;
  icons = static_cast<Pixmap *>(MemAlloc(unsigned(sizeof(Pixmap)), count, "Pixmap", "MotifMultiIcon", "icons"));
  if (icons == nullptr) return;
  // The count is set only once the array exists, so the destructor and the drawing code never
  // index a null array.
  iconCount = count;
  // 3. Each icon at the screen depth; the largest size met.
  for (int i = 0; i < count; i++) {
    int w = 0, h = 0;
    icons[i] = MotUtilIconToPixmap(iconNames[i], app, app->screenDepth, &w, &h);
    // A failed icon keeps its slot with 0, so the state numbers still match iconNames. Width and
    // height are maximized separately: icons of 32 by 16 and 20 by 24 give 32 by 24.
    if (icons[i] == 0) continue;
    if (w > iconWidth) iconWidth = w;
    if (h > iconHeight) iconHeight = h;
  }
  // 4. The area takes the icons' size.
  if (iconWidth > 0 && iconHeight > 0)
    XtVaSetValues(widget, XmNwidth, Dimension(iconWidth), XmNheight, Dimension(iconHeight), nullptr);
  // The 16 passed to the base constructor remains the minimum height, also when the icons are
  // lower.
  readSize();
}

MotifMultiIcon::~MotifMultiIcon() {
  for (int i = 0; i < iconCount; i++)
    if (icons[i] != 0) XFreePixmap(application->display, icons[i]);
  MemFree(icons, "icons");
  icons = nullptr;
  iconCount = 0;
}

// Needs the graphics context, so callers check gcMade first. The fill uses the context's
// foreground, which is switched to colour 0 and then put back to colour 1 for later drawing.
void MotifMultiIcon::clearArea() {
  XSetForeground(application->display, gc, application->getPixelForIndex(0));
  XFillRectangle(application->display, window, gc, 0, 0, width, height);
  XSetForeground(application->display, gc, application->getPixelForIndex(1));
}

void MotifMultiIcon::copyCurrentIcon() {
  if (iconCount < 1 || icons[currentIcon] == 0) return;
  // The icon is centred: an area 40 wide and icons 32 wide give x = 4. The cast keeps the
  // subtraction signed, so an area 24 wide gives -4 and the icon is cut equally on both sides.
  int x = (int(width) - iconWidth) / 2;
  int y = (int(height) - iconHeight) / 2;
  XCopyArea(application->display, icons[currentIcon], window, gc, 0, 0, unsigned(iconWidth), unsigned(iconHeight), x,
            y);
}

// The whole area is repainted, whatever rectangle was exposed, and the callback set with
// setExposeCallback is not called.
void MotifMultiIcon::ExposeCallback(Widget w, XmDrawingAreaCallbackStruct *) {
  makeWindowAndGC(w);
  if (!gcMade) return;
  clearArea();
  copyCurrentIcon();
}

void MotifMultiIcon::ResizeCallback(Widget w, XmDrawingAreaCallbackStruct *) {
  readSizeKeepingMinimum(w);
  if (!gcMade) return;
  // A new size moves the centred position, so the icon at its old place must be wiped before the
  // copy.
  clearArea();
  copyCurrentIcon();
}

void MotifMultiIcon::setState(int i) {
  if (i < 0 || i >= iconCount || i == currentIcon) return;
  currentIcon = i;
  // Before the first expose only the index is stored, and ExposeCallback draws that icon later. No
  // clearing comes first, since each copy covers the same centred rectangle of iconWidth by
  // iconHeight.
  if (gcMade) copyCurrentIcon();
}
