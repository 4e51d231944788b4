// The canvas of the drawn components: a drawing area that makes its own
// graphics context at the first expose, hands expose, resize and input
// events to virtual operations and user callbacks, keeps a minimum height,
// can show a background picture and owns child components; and the
// multi-icon, a drawing area that shows one of several icons centred.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/DrawingA.h>

#include "motifapplication.h"
#include "motifcomponent.h"

// A user callback of a drawing area: the widget, the data given with the
// callback and the Motif callback structure.
typedef void (*MotifDrawingAreaCallback)(Widget w, void *data, void *callData);

class MotifDrawingArea : public MotifComponent {
 public:
  // An XmDrawingArea of the given size under the parent's widget, managed;
  // the minimum height is the height given.
  MotifDrawingArea(MotifComponent *parent, const char *name, MotifApplication *app, int width, int height);
  // Deletes the child components, frees the picture and the graphics
  // context; the widget stays, no longer calling this object.
  ~MotifDrawingArea() override;

  // Slots after the component's: expose, resize, input.
  virtual void ExposeCallback(Widget w, XmDrawingAreaCallbackStruct *callData);
  virtual void ResizeCallback(Widget w, XmDrawingAreaCallbackStruct *callData);
  virtual void InputCallback(Widget w, XmDrawingAreaCallbackStruct *callData);

  void setExposeCallback(MotifDrawingAreaCallback callback, void *data);
  void setResizeCallback(MotifDrawingAreaCallback callback, void *data);
  void setInputCallback(MotifDrawingAreaCallback callback, void *data);
  void setMinimumHeight(int height);
  // Shows the named icon behind the area's drawing; the area grows to the
  // picture's size and never shrinks.
  void loadBackgroundPicture(const char *iconName);
  // The area owns the child from now on; without memory it is not recorded.
  MotifDrawingArea &operator+=(MotifComponent *child);

  // The window and graphics context, 0 and NULL before the first expose.
  Window getWindow() const { return window; }
  GC getGC() const { return gcMade ? gc : nullptr; }
  // The size as last read.
  int getWidth() const { return width; }
  int getHeight() const { return height; }

  static void expose_CB(Widget w, XtPointer clientData, XtPointer callData);
  static void resize_CB(Widget w, XtPointer clientData, XtPointer callData);
  static void input_CB(Widget w, XtPointer clientData, XtPointer callData);
  static void button1motion_EV(Widget w, XtPointer clientData, XEvent *event, Boolean *continueDispatch);

 protected:
  // Takes the widget's window and makes the graphics context (colour 1 on
  // colour 0) when there is none yet.
  void makeWindowAndGC(Widget w);
  void readSize();
  // Reads the size and sets the height back to the minimum when it is less.
  void readSizeKeepingMinimum(Widget w);

  MotifApplication *application;
  unsigned short width;
  unsigned short height;
  Window window;
  int gcMade;
  GC gc;
  int minimumHeight;
  MotifDrawingAreaCallback exposeCallback;
  MotifDrawingAreaCallback inputCallback;
  MotifDrawingAreaCallback resizeCallback;
  MotifComponent **children;
  void *exposeData;
  void *inputData;
  void *resizeData;
  char hasPicture;
  Pixmap picture;
  int pictureWidth;
  int pictureHeight;
  int childCount;
  int childCapacity;
};

// A drawing area the size of the largest of its icons that shows the
// current one centred over colour 0.
class MotifMultiIcon : public MotifDrawingArea {
 public:
  MotifMultiIcon(MotifComponent *parent, const char *name, const char *const *iconNames, int count,
                 MotifApplication *app);
  // Frees every icon pixmap.
  ~MotifMultiIcon() override;

  void ExposeCallback(Widget w, XmDrawingAreaCallbackStruct *callData) override;
  void ResizeCallback(Widget w, XmDrawingAreaCallbackStruct *callData) override;

  // Shows icon i; the current index or one outside the icons changes nothing.
  void setState(int i);
  int getState() const { return currentIcon; }
  int getIconWidth() const { return iconWidth; }
  int getIconHeight() const { return iconHeight; }

 private:
  void clearArea();
  void copyCurrentIcon();

  Pixmap *icons;
  int iconCount;
  int currentIcon;
  int iconWidth;
  int iconHeight;
};
