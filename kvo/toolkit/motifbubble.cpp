// Bubble help.
#include "motifbubble.h"

#include <Xm/Label.h>
#include <Xm/MenuShell.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

#include <climits>

#include "motifapplication.h"
#include "motifcomponent.h"
#include "mem.h"
#include "motifdialog.h"
#include "motifmemory.h"
#include "nls.h"

namespace {

// The tip's colours: application colours 2 (black) and 9 (yellow).
constexpr int TIP_FOREGROUND = 2;
// Both values are indices for getPixelForIndex, not pixels, so the tip follows the colour path the
// application chose for the display.
constexpr int TIP_BACKGROUND = 9;

}  // namespace

// MemAlloc takes an unsigned size, so a larger one is refused instead of being cut short. Because
// this operator is noexcept, a NULL return makes the new expression yield NULL without running the
// constructor.
void *MotifBubbleElement::operator new(std::size_t size) noexcept {
  if (size > UINT_MAX) return nullptr;
  return MemAlloc(unsigned(size), 1, "MotifBubbleElement", "operator new", "tooltip element");
}

void MotifBubbleElement::operator delete(void *p) noexcept { MemFree(p, "tooltip element"); }

MotifBubbleElement::MotifBubbleElement(MotifComponent *component, MotifDialogShell *dialog, const char *text)
    : component(component),
      componentWidget(component != nullptr ? component->getWidget() : nullptr),
      tipShell(nullptr),
      tipBox(nullptr),
      shown(0),
      timerSet(0),
      timeOutId(0),
      dialog(dialog),
      text(nullptr) {
  this->text = text != nullptr ? nls.str.strDup(text) : nullptr;
  // The destructor must pass the same mask, function and client data, since Xt matches on them
  // when it removes a handler.
  if (componentWidget != nullptr)
    XtAddEventHandler(componentWidget, EnterWindowMask | LeaveWindowMask, False, enter_cb, this);
}

// The time-out and the handler both carry this object as client data, so they go before the
// widgets and the text they would use.
MotifBubbleElement::~MotifBubbleElement() {
  removeTimeOut();
  if (componentWidget != nullptr)
    XtRemoveEventHandler(componentWidget, EnterWindowMask | LeaveWindowMask, False, enter_cb, this);
  if (tipShell != nullptr) XtDestroyWidget(tipShell);
  tipShell = nullptr;
  tipBox = nullptr;
  // The locale's duplicate comes from the core's tracked allocator.
  if (text != nullptr) KVO_FREE(text);
  text = nullptr;
}

void MotifBubbleElement::removeTimeOut() {
  // The flag, not the identifier, tells whether a time-out is pending, which makes a second call
  // harmless.
  if (timerSet == 0) return;
  timerSet = 0;
  XtRemoveTimeOut(timeOutId);
  timeOutId = 0;
}

void MotifBubbleElement::deactivate() {
  // Hiding makes this element the dialog's active tooltip, so the clearing has to come after it;
  // in the other order the dialog would keep the pointer.
  hideTheBubble();
  if (dialog != nullptr) dialog->setActiveTooltip(nullptr);
}

void MotifBubbleElement::HandleEnter(Widget w, XEvent *e) {
  if (dialog == nullptr || !dialog->isBubbleHelpEnabled() || e == nullptr) return;
  if (e->type == EnterNotify) drawTheBubble(w);
  if (e->type == LeaveNotify) hideTheBubble();
}

void MotifBubbleElement::drawTheBubble(Widget w) {
  MotifApplication *app = dialog != nullptr ? dialog->getApplication() : nullptr;
  if (app == nullptr || w == nullptr) return;
  // 1. (Re)start the time-out. The armed element is the dialog's active
  // tooltip, so that switching help off takes its tip back even when no
  // leave has made it active before.
  removeTimeOut();
  timeOutId = XtAppAddTimeOut(app->appContext, MOTIF_BUBBLE_DELAY_MS, timeoutfunction_CB, this);
  // From here until the time-out fires or is removed, the element is pending.
  timerSet = 1;
  dialog->setActiveTooltip(this);

  // 2. The component's size and its origin on the root window.
  Dimension width = 0, height = 0;
  XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
  Position rootX = 0, rootY = 0;
  XtTranslateCoords(w, 0, 0, &rootX, &rootY);
  // A component at 100, 200 on the root window, 80 wide and 24 high, gets its tip at 140, 224.
  Position tipX = Position(rootX + width / 2);
  Position tipY = Position(rootY + height);

  // 3./4. The tip below the middle of the component.
  if (tipShell == nullptr)
    createTip(rootX, rootY, tipX, tipY);
  else
    XtVaSetValues(tipBox, XmNx, tipX, XmNy, tipY, nullptr);
}

void MotifBubbleElement::createTip(Position x, Position y, Position tipX, Position tipY) {
  MotifApplication *app = dialog->getApplication();
  Arg args[8];
  Cardinal n = 0;
  XtSetArg(args[n], XmNx, x);
  n++;
  XtSetArg(args[n], XmNy, y);
  n++;
  XtSetArg(args[n], XmNwidth, 6);
  n++;
  XtSetArg(args[n], XmNheight, 6);
  n++;
  Widget shell = XmCreateMenuShell(app->topLevel, const_cast<char *>("menushell"), args, n);
  XtManageChild(shell);

  n = 0;
  XtSetArg(args[n], XmNx, tipX);
  n++;
  XtSetArg(args[n], XmNy, tipY);
  n++;
  XtSetArg(args[n], XmNmarginHeight, 0);
  n++;
  XtSetArg(args[n], XmNmarginWidth, 0);
  n++;
  Widget box = XmCreateRowColumn(shell, const_cast<char *>("rc"), args, n);
  XtManageChild(box);

  // An element without text still gets a label, with an empty string.
  XmString label = XmStringCreateLocalized(text != nullptr ? text : const_cast<char *>(""));
  n = 0;
  XtSetArg(args[n], XmNlabelString, label);
  n++;
  XtSetArg(args[n], XmNforeground, app->getPixelForIndex(TIP_FOREGROUND));
  n++;
  XtSetArg(args[n], XmNbackground, app->getPixelForIndex(TIP_BACKGROUND));
  n++;
  XtSetArg(args[n], XmNborderWidth, 1);
  n++;
  XtSetArg(args[n], XmNmarginHeight, 2);
  n++;
  XtSetArg(args[n], XmNmarginWidth, 2);
  n++;
  Widget tipLabel = XmCreateLabel(box, const_cast<char *>("label"), args, n);
  XmStringFree(label);
  XtManageChild(tipLabel);

  // The fields are set together at the end, so a tipShell that is not NULL tells drawTheBubble
  // that there is a tipBox to move.
  tipBox = box;
  tipShell = shell;
}

void MotifBubbleElement::TimerCallback() {
  if (tipShell == nullptr) return;
  XtManageChild(tipShell);
  // A widget has no window until it is realized, and the two X calls below need one.
  if (!XtIsRealized(tipShell)) XtRealizeWidget(tipShell);
  XMapWindow(XtDisplay(tipShell), XtWindow(tipShell));
  XRaiseWindow(XtDisplay(tipShell), XtWindow(tipShell));
  shown = 1;
}

void MotifBubbleElement::hideTheBubble() {
  removeTimeOut();
  if (shown != 0) {
    // Unmapping keeps the widgets, so the next enter just moves and maps them again.
    if (tipShell != nullptr && XtWindow(tipShell) != 0) XUnmapWindow(XtDisplay(tipShell), XtWindow(tipShell));
    shown = 0;
  }
  if (dialog != nullptr) dialog->setActiveTooltip(this);
}

void MotifBubbleElement::enter_cb(Widget w, XtPointer clientData, XEvent *event, Boolean *) {
  static_cast<MotifBubbleElement *>(clientData)->HandleEnter(w, event);
}

void MotifBubbleElement::timeoutfunction_CB(XtPointer clientData, XtIntervalId *) {
  MotifBubbleElement *element = static_cast<MotifBubbleElement *>(clientData);
  // Xt drops a time-out once it has fired. Clearing the flag first keeps a later removeTimeOut
  // from passing on an identifier that is no longer valid.
  element->timerSet = 0;
  element->timeOutId = 0;
  element->TimerCallback();
}
