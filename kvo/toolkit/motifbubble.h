// Bubble help: the tooltip of one component of a dialog, a small
// black-on-yellow box with a text that shows 800 ms after the pointer enters
// the component, its top-left corner at the middle of the component's lower
// edge, and goes when the pointer leaves it.
//
// An element is idle (no time-out, not shown), pending (the time-out runs)
// or shown (the tip window is mapped); an enter while shown restarts the
// time-out and moves the tip. The owning dialog shell creates and deletes
// the elements and holds the tooltip-help flag that enables them.
#pragma once

#include <X11/Intrinsic.h>

#include <cstddef>

class MotifComponent;
class MotifDialogShell;

// The delay between the pointer's entering a component and its tip.
constexpr unsigned long MOTIF_BUBBLE_DELAY_MS = 800;

class MotifBubbleElement {
 public:
  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *p) noexcept;

  // Registers the enter and leave handler on the component's widget; no
  // window is made yet.
  MotifBubbleElement(MotifComponent *component, MotifDialogShell *dialog, const char *text);
  // Removes a pending time-out and the handler, and destroys the tip
  // widgets, so that a time-out never reaches a deleted element and the
  // widget tree does not grow.
  ~MotifBubbleElement();
  MotifBubbleElement(const MotifBubbleElement &) = delete;
  MotifBubbleElement &operator=(const MotifBubbleElement &) = delete;

  // Hides the tip and clears the dialog's active tooltip.
  void deactivate();
  // Starts the time-out and places the tip below w (not yet mapped).
  void drawTheBubble(Widget w);
  // Removes a pending time-out and unmaps a shown tip; the element becomes
  // the dialog's active tooltip.
  void hideTheBubble();
  void HandleEnter(Widget w, XEvent *e);
  // The time-out's end: the tip is mapped and raised.
  void TimerCallback();

  MotifComponent *getComponent() const { return component; }
  // The tip's menu shell, NULL until the tip is first placed.
  Widget getTipShell() const { return tipShell; }
  bool isShown() const { return shown != 0; }
  bool isPending() const { return timerSet != 0; }

 private:
  static void enter_cb(Widget w, XtPointer clientData, XEvent *event, Boolean *continueDispatch);
  static void timeoutfunction_CB(XtPointer clientData, XtIntervalId *id);
  void createTip(Position x, Position y, Position tipX, Position tipY);
  void removeTimeOut();

  MotifComponent *component;
  Widget componentWidget;
  Widget tipShell;
  Widget tipBox;
  char shown;
  char timerSet;
  XtIntervalId timeOutId;
  MotifDialogShell *dialog;
  char *text;
};
