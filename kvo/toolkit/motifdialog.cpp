// Dialog shells, button rows and simple dialogs.
#include "motifdialog.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/MwmUtil.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include "motifbubble.h"
#include "motifbuttons.h"
#include "motiflist.h"
#include "motiflabel.h"
#include "motiflineform.h"
#include "motifmemory.h"
#include "motifutil.h"

namespace {

// The first size of the tooltip array; it doubles when full.
constexpr int FIRST_TOOLTIP_SLOTS = 42;
// The button array grows by this many entries.
constexpr int BUTTON_STEP = 10;
// How often and how long a placement looks whether its window shows.
constexpr unsigned long PLACEMENT_CHECK_MS = 50;
// With a check every 50 ms, a window that does not settle is given up after about 5 seconds.
constexpr int PLACEMENT_CHECKS = 100;

// Decoration and function bits of the window-manager hints.
constexpr int DECOR_ALL = 1;
// The bits follow the decoration flags of MwmUtil.h. The gaps are the border (2) and the title
// (8), which are left as they are.
constexpr int DECOR_RESIZE = 4;
constexpr int DECOR_MENU = 16;
constexpr int DECOR_MINIMIZE = 32;
constexpr int DECOR_MAXIMIZE = 64;
constexpr int FUNC_ALL = 1;
// These are numbered differently from the decoration bits, so the two sets must not be mixed:
// resize is 2 here but 4 above. The gap at 4 is the move function.
constexpr int FUNC_RESIZE = 2;
constexpr int FUNC_MINIMIZE = 8;
constexpr int FUNC_MAXIMIZE = 16;
constexpr int FUNC_CLOSE = 32;

// The frame offsets of one kind of window, measured once per process.
struct PlacementOffsets {
  // 0 until a dialog of this kind has been measured, then 1. The offsets x and y mean something
  // only when it is 1.
  int measured;
  int x;
  int y;
  // The settings names under which the two offsets are stored. manageAt reads them while this kind
  // has not been measured yet.
  const char *keyX;
  const char *keyY;
};

// Shared by all dialogs of the process, so one measurement serves the later ones. There are two
// records because a fixed-size dialog can get a different frame from a resizable one; the dialog's
// fixedSize field picks the record.
PlacementOffsets shellOffsets = {0, 0, 0, MOTIF_SHELL_OFFSET_X, MOTIF_SHELL_OFFSET_Y};
PlacementOffsets dialogOffsets = {0, 0, 0, MOTIF_DIALOG_OFFSET_X, MOTIF_DIALOG_OFFSET_Y};

// 1 sets the bit, 0 clears it, any other value leaves it.
int applyBit(int value, int bit, int how) {
  if (how == 1) return value | bit;
  if (how == 0) return value & ~bit;
  return value;
}

// The NULL test comes first because the Motif class tests read the widget they are given.
bool isTextWidget(Widget w) { return w != nullptr && (XmIsText(w) || XmIsTextField(w)); }

}  // namespace

// ---- MotifDialogShell: building -------------------------------------------------

MotifDialogShell::MotifDialogShell(MotifComponent *parent, const char *name, MotifApplication *app, char orientation)
    : MotifComponent(name), application(app) {
  build(parent != nullptr ? parent->getWidget() : nullptr, name, "DialogShell", orientation);
}

MotifDialogShell::MotifDialogShell(Widget parent, const char *name, MotifApplication *app)
    : MotifComponent(name), application(app) {
  build(parent, name, "Dialog Shell", ' ');
}

void MotifDialogShell::build(Widget parent, const char *name, const char *defaultName, char orientation) {
  // 1.
  activeTooltip = nullptr;
  bubbleHelp = 0;
  actionArea = nullptr;
  separator = nullptr;
  controlForm = nullptr;
  closeFunction = nullptr;
  closeData = nullptr;
  iconPixmap = 0;
  mapHandlerPending = 0;
  placementTimeOut = 0;
  placementChecks = 0;
  seenX = seenY = -1;
  fixedSize = 0;
  requestedX = requestedY = 0;
  tooltips = nullptr;
  tooltipCapacity = 0;
  // The fields are set before this return because the destructor and the public methods can also
  // run on a dialog without a parent. A tooltipCapacity of 0 keeps their loops away from the NULL
  // array.
  if (parent == nullptr) return;

  // 2. The form dialog; its form is the component's widget.
  Widget form = XmCreateFormDialog(parent, const_cast<char *>(name != nullptr ? name : defaultName), nullptr, 0);
  // This has to happen before the three children are made: they get this dialog as parent and ask
  // it for its widget. XmCreateFormDialog returns the form, not the shell it creates around it,
  // which is why the shell is found as the form's parent.
  setWidget(form);
  Widget shell = XtParent(form);
  if (name != nullptr) XtVaSetValues(shell, XmNtitle, name, nullptr);

  // 3. Control form, separator line and button row.
  controlForm = new ("MotifDialogShell", "MotifLineForm", "controlAreaP") MotifLineForm(this, nullptr, orientation, 0);
  separator = new ("MotifDialogShell", "MotifSeparator", "separatorP") MotifSeparator(this, nullptr, 'C', 'S', 0);
  actionArea = new ("MotifDialogShell", "MotifDialogBoxActionArea", "actionAreaP") MotifDialogBoxActionArea(this, nullptr);

  // 4. The row at the bottom, the line above it, the control form above that.
  if (actionArea != nullptr)
    XtVaSetValues(actionArea->getWidget(), XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  XmNrightAttachment, XmATTACH_FORM, nullptr);
  // XmNbottomWidget needs a widget that exists, so each link of the chain is made only when both
  // ends were allocated. The row and the line are tied at the bottom and the sides only and keep
  // their own height, while the control form is tied on all four sides and takes up any extra
  // height.
  if (separator != nullptr && actionArea != nullptr)
    XtVaSetValues(separator->getWidget(), XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget,
                  actionArea->getWidget(), XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  nullptr);
  if (controlForm != nullptr) {
    if (separator != nullptr)
      XtVaSetValues(controlForm->getWidget(), XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget,
                    separator->getWidget(), nullptr);
    XtVaSetValues(controlForm->getWidget(), XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  XmNtopAttachment, XmATTACH_FORM, nullptr);
    // 5.
    controlForm->manage();
    controlForm->setResizePolicy(1);
  }
  if (separator != nullptr) separator->manage();
  if (actionArea != nullptr) actionArea->manage();

  // 6. The close protocol.
  XtVaSetValues(shell, XmNdeleteResponse, XmDO_NOTHING, nullptr);
  // The shell's delete response is to do nothing, so Motif leaves the window alone on a close
  // request and this callback alone decides what happens. Without an application no callback is
  // added and the request has no effect.
  if (application != nullptr) {
    Atom deleteWindow = XmInternAtom(XtDisplay(shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(shell, deleteWindow, deleteWindowCB, this);
  }

  // 7.-8.
  if (application != nullptr) {
    application->addShell(this);
    // At least 30 percent of the screen each way: 1920 x 1080 gives 576 x 324. The multiplication
    // has to come first, since 30 / 100 is 0 in integers.
    setMinimalSize(WidthOfScreen(application->screen) * 30 / 100, HeightOfScreen(application->screen) * 30 / 100);
  } else {
    setMinimalSize(200, 200);
  }

  // 9.
  tooltips = static_cast<MotifBubbleElement **>(MemAlloc(unsigned(sizeof(MotifBubbleElement *)),
                                                          FIRST_TOOLTIP_SLOTS, "MotifBubbleElement *",
                                                          "MotifDialogShell", "tooltip slots"));
  // The capacity follows the result of the allocation. When it failed, the capacity is 0 and
  // addToBubble tries again with its first tooltip. A NULL slot is a free one.
  tooltipCapacity = tooltips != nullptr ? FIRST_TOOLTIP_SLOTS : 0;
  bubbleHelp = 1;
}

MotifDialogShell::~MotifDialogShell() {
  // A pending time-out holds a pointer to this dialog and would fire on freed memory, so it is
  // cancelled before anything else.
  removePlacementHandler();
  if (application != nullptr) application->removeShell(this);
  unmanage();
  // The active tooltip is taken down while its element still exists; the loop below deletes it
  // along with the others.
  if (activeTooltip != nullptr) activeTooltip->deactivate();
  bubbleHelp = 0;
  for (int i = 0; i < tooltipCapacity; i++) {
    if (tooltips[i] == nullptr) continue;
    MemCheckForDelete(tooltips[i], "tooltip element");
    delete tooltips[i];
    tooltips[i] = nullptr;
  }
  MemFree(tooltips, "tooltip slots");
  tooltips = nullptr;
  tooltipCapacity = 0;
  activeTooltip = nullptr;

  // These deletes free the toolkit objects. The base destructor leaves their widgets in the widget
  // tree, and destroying the form at the end takes those widgets with it.
  MemCheckForDelete(actionArea, "actionAreaP");
  delete actionArea;
  actionArea = nullptr;
  MemCheckForDelete(separator, "separatorP");
  delete separator;
  separator = nullptr;
  MemCheckForDelete(controlForm, "controlAreaP");
  delete controlForm;
  controlForm = nullptr;

  // The shell must stop using the pixmap before the server frees it. This needs the shell, so it
  // comes before the form is destroyed.
  if (widget != nullptr && iconPixmap != 0) {
    XtVaSetValues(getShell(), XmNiconPixmap, None, nullptr);
    XFreePixmap(XtDisplay(widget), iconPixmap);
  }
  iconPixmap = 0;
  // The dialog shell goes with its form.
  if (widget != nullptr) XtDestroyWidget(widget);
  widget = nullptr;
}

Widget MotifDialogShell::getShell() const { return widget != nullptr ? XtParent(widget) : nullptr; }

// ---- Showing and hiding ---------------------------------------------------------------

void MotifDialogShell::hideEmptyActionArea() {
  // A row without buttons would leave an empty strip under a line. Both are shrunk and unmanaged,
  // and the control form is tied to the dialog's bottom edge in place of the line. Nothing here
  // undoes this, so buttons belong in the row before the dialog is first managed.
  if (actionArea == nullptr || actionArea->getButtonCount() > 0) return;
  XtVaSetValues(actionArea->getWidget(), XmNheight, 0, nullptr);
  if (separator != nullptr)
    XtVaSetValues(separator->getWidget(), XmNseparatorType, XmNO_LINE, XmNheight, 0, nullptr);
  if (controlForm != nullptr) XtVaSetValues(controlForm->getWidget(), XmNbottomAttachment, XmATTACH_FORM, nullptr);
  actionArea->unmanage();
  if (separator != nullptr) separator->unmanage();
}

void MotifDialogShell::manage() {
  hideEmptyActionArea();
  MotifComponent::manage();
}

void MotifDialogShell::unmanage() { MotifComponent::unmanage(); }

void MotifDialogShell::map() {
  // The shell's window is mapped, not the form's as in the base class: the form is only the
  // content inside the shell. An unrealized shell has no window, and the call then does nothing.
  Widget shell = getShell();
  if (shell != nullptr && XtWindow(shell) != 0) XMapWindow(XtDisplay(shell), XtWindow(shell));
}

void MotifDialogShell::unmap() {
  Widget shell = getShell();
  if (shell != nullptr && XtWindow(shell) != 0) XUnmapWindow(XtDisplay(shell), XtWindow(shell));
}

void MotifDialogShell::manageHidden() {
  if (widget == nullptr) return;
  // The resource stays False afterwards, so managing creates and lays out the dialog while its
  // window stays hidden. A later call of map shows it.
  XtVaSetValues(getShell(), XmNmappedWhenManaged, False, nullptr);
  manage();
}

void MotifDialogShell::manageAt(int x, int y, int w, int h) {
  if (widget == nullptr) return;
  Widget shell = getShell();
  // 1.-2.
  hideEmptyActionArea();
  if (x < 1) x = 1;
  if (y < 1) y = 1;

  // 3. Realized and laid out without being shown. The place is the one
  // given: Motif does not centre the dialog over its parent.
  XtVaSetValues(widget, XmNdefaultPosition, False, nullptr);
  XtVaSetValues(shell, XmNmappedWhenManaged, False, nullptr);
  manage();
  unmanage();
  XtVaSetValues(shell, XmNmappedWhenManaged, True, nullptr);
  XtVaSetValues(shell, XmNmappedWhenManaged, False, nullptr);
  manage();

  // 4. Make up for the frame of this kind of window.
  PlacementOffsets &kind = fixedSize != 0 ? dialogOffsets : shellOffsets;
  // The offset is the distance from the requested place to where the window's content appeared. If
  // a request for 100 once showed the content at 105, the offset is 5; a later call for 100 then
  // requests 95 and the content lands on 100.
  if (kind.measured == 1) {
    x -= kind.x;
    y -= kind.y;
  } else if (application != nullptr) {
    int storedX = 0, storedY = 0;
    // Stored offsets serve only until this process has measured its own. Both must be found and be
    // non-negative, otherwise neither is applied.
    if (application->getSettingsInt(kind.keyX, &storedX) != 0 && application->getSettingsInt(kind.keyY, &storedY) != 0 &&
        storedX >= 0 && storedY >= 0) {
      x -= storedX;
      y -= storedY;
    }
  }

  // 7. Measure the frame once the window shows. Xt takes some of the
  // window's notices for itself while it waits for the window manager's
  // answer to the move, and a window manager may show the window at a
  // passing place first: a short time-out looks at the window from the
  // server's view until it shows at the same place twice.
  if (kind.measured == 0 && mapHandlerPending == 0) {
    // The adjusted place is kept, not the caller's, because the measurement compares against what
    // was really requested. With a stored offset of 5, a call for 100 requests 95; the content
    // shows at 100 and the measurement gives 5 again instead of 0.
    requestedX = x;
    requestedY = y;
    mapHandlerPending = 1;
    placementChecks = 0;
    seenX = seenY = -1;
    // Although started here, the time-out can fire only when the event loop runs again, which is
    // after the window has been placed and mapped below. The pending flag keeps a second manageAt
    // from starting another one.
    placementTimeOut = XtAppAddTimeOut(XtWidgetToApplicationContext(widget), PLACEMENT_CHECK_MS, placementTimeOutCB, this);
  }

  // 5.-6.
  setPosition(x, y, w, h);
  // The form was managed with mapping switched off, so the window is mapped by hand, after it has
  // its place. The resource is then set back so that later managing and unmanaging show and hide
  // the window as usual.
  if (XtWindow(shell) != 0) XMapWindow(XtDisplay(shell), XtWindow(shell));
  XtVaSetValues(shell, XmNmappedWhenManaged, True, nullptr);
}

void MotifDialogShell::measureOffsets() {
  // 1. Where the window shows, once it shows.
  Widget shell = getShell();
  Display *display = XtDisplay(shell);
  XWindowAttributes attributes;
  // Returning with mapHandlerPending still set makes the time-out callback look again. The last
  // seen place is forgotten, so the two equal readings must both come from after the window became
  // viewable.
  if (XGetWindowAttributes(display, XtWindow(shell), &attributes) == 0 || attributes.map_state != IsViewable) {
    seenX = seenY = -1;
    return;
  }
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, XtWindow(shell), attributes.root, 0, 0, &x, &y, &child);
  // One reading is only noted. Readings of 0, 105 and 105 for x, with y unchanged, are accepted at
  // the third check, when the window has stopped moving.
  if (x != seenX || y != seenY) {
    seenX = x;
    seenY = y;
    return;
  }
  // 2. Only a frame of 1 to 59 pixels each way is taken.
  PlacementOffsets &kind = fixedSize != 0 ? dialogOffsets : shellOffsets;
  // A frame pushes the content right and down, so only places beyond the request count. For a
  // request of 95, 76 and content at 100, 100 the offsets are 5 and 24. Anything else leaves this
  // kind unmeasured, and the next manageAt of that kind tries again.
  if (x > 0 && x > requestedX && y > 0 && y > requestedY && requestedX > 0 && requestedY > 0) {
    int dx = x - requestedX;
    int dy = y - requestedY;
    if (dx < MOTIF_OFFSET_LIMIT && dy < MOTIF_OFFSET_LIMIT) {
      kind.measured = 1;
      kind.x = dx;
      kind.y = dy;
      if (application != nullptr) {
        application->setSettingsInt(kind.keyX, dx);
        application->setSettingsInt(kind.keyY, dy);
      }
    }
  }
  // 3.
  removePlacementHandler();
}

void MotifDialogShell::removePlacementHandler() {
  if (placementTimeOut != 0) XtRemoveTimeOut(placementTimeOut);
  placementTimeOut = 0;
  mapHandlerPending = 0;
}

void MotifDialogShell::placementTimeOutCB(XtPointer clientData, XtIntervalId *) {
  MotifDialogShell *dialog = static_cast<MotifDialogShell *>(clientData);
  // Xt forgets a time-out once it has fired. The id is cleared first because measureOffsets may
  // call removePlacementHandler, which would otherwise remove an id that is no longer valid.
  dialog->placementTimeOut = 0;
  dialog->measureOffsets();
  // The flag is 0 when measureOffsets came to an end, whether or not it took the offsets.
  if (dialog->mapHandlerPending == 0) return;
  // A window that does not show within the checks is not measured.
  if (++dialog->placementChecks >= PLACEMENT_CHECKS) {
    dialog->removePlacementHandler();
    return;
  }
  // An Xt time-out fires once, so each further check needs a new one.
  dialog->placementTimeOut =
      XtAppAddTimeOut(XtWidgetToApplicationContext(dialog->widget), PLACEMENT_CHECK_MS, placementTimeOutCB, dialog);
}

// ---- Window-manager settings ------------------------------------------------------------

void MotifDialogShell::setTitel(const char *text) {
  if (widget != nullptr) XtVaSetValues(getShell(), XmNtitle, text != nullptr ? text : "", nullptr);
}

void MotifDialogShell::setTitel(int msgno) { setTitel(MotifMessage(msgno)); }

void MotifDialogShell::setApplicationModal() {
  // The dialog style is a resource of the form, not of its shell, so this is set on the widget
  // itself.
  if (widget != nullptr) XtVaSetValues(widget, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
}

void MotifDialogShell::updateHints(const char *resource, const int bits[4], const int how[4], int allBit) {
  int value = 0;
  XtVaGetValues(getShell(), resource, &value, nullptr);
  for (int i = 0; i < 4; i++) value = applyBit(value, bits[i], how[i]);
  // While the "all" bit is set, the window manager reads the other bits as things to take away. It
  // is cleared so that a set bit means present. For decorations, a value of 127 with all four
  // entries of how at 0 ends as 10: border and title only.
  value &= ~allBit;
  XtVaSetValues(getShell(), resource, value, nullptr);
}

void MotifDialogShell::setWMStyle(int resize, int menu, int maximize, int minimize) {
  if (widget == nullptr) return;
  const int bits[4] = {DECOR_RESIZE, DECOR_MENU, DECOR_MAXIMIZE, DECOR_MINIMIZE};
  const int how[4] = {resize, menu, maximize, minimize};
  updateHints(XmNmwmDecorations, bits, how, DECOR_ALL);
  // Only 0 makes the dialog fixed-size; with 1 or -1 the decorations are all that changes.
  if (resize != 0) return;
  // A dialog without resize handles is fixed-size.
  setMinimalSize(1, 1);
  // From here on manageAt uses the offsets of fixed-size dialogs, so the style has to be set
  // before the dialog is placed.
  fixedSize = 1;
  setWMFunctions(-1, 0, 0, 0);
  // The close entry follows whether a close function is set at this moment. A function set later
  // brings the entry back through setShellDeleteFunction.
  setWMFunctions(closeFunction != nullptr ? 1 : 0, -1, -1, -1);
}

void MotifDialogShell::setWMFunctions(int close, int resize, int minimize, int maximize) {
  if (widget == nullptr) return;
  const int bits[4] = {FUNC_CLOSE, FUNC_RESIZE, FUNC_MINIMIZE, FUNC_MAXIMIZE};
  const int how[4] = {close, resize, minimize, maximize};
  updateHints(XmNmwmFunctions, bits, how, FUNC_ALL);
}

void MotifDialogShell::setShellDeleteFunction(MotifDialogFunction fn, XtPointer data) {
  closeFunction = fn;
  closeData = data;
  // NULL takes the close entry out of the window menu. A close request that still arrives goes to
  // the row's close button, if there is one.
  setWMFunctions(fn != nullptr ? 1 : 0, -1, -1, -1);
}

void MotifDialogShell::setMinimalSize(int w, int h) {
  if (widget == nullptr) return;
  // Each side is handled on its own: 0 or less leaves that minimum as it was.
  if (w > 0) XtVaSetValues(getShell(), XmNminWidth, w, nullptr);
  if (h > 0) XtVaSetValues(getShell(), XmNminHeight, h, nullptr);
}

void MotifDialogShell::getPosition(int *x, int *y, int *w, int *h) {
  // Xt writes each value in the resource's own 16-bit type, so the variables must have exactly
  // these types; an int would be only partly filled. Without a widget the results are 0, and a
  // result pointer may be NULL.
  Position px = 0, py = 0;
  Dimension pw = 0, ph = 0;
  if (widget != nullptr) XtVaGetValues(getShell(), XmNx, &px, XmNy, &py, XmNwidth, &pw, XmNheight, &ph, nullptr);
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  if (w != nullptr) *w = pw;
  if (h != nullptr) *h = ph;
}

void MotifDialogShell::setPosition(int x, int y, int w, int h) {
  if (widget == nullptr) return;
  // The two pairs are judged separately, each as a whole. (-1, -1, 400, 300) only resizes, (10,
  // 20, 0, 0) only moves, and a negative x alone means that the place is left as it is.
  bool placed = x >= 0 && y >= 0;
  bool sized = w > 0 && h > 0;
  if (!placed && sized) {
    XtVaSetValues(widget, XmNwidth, Dimension(w), XmNheight, Dimension(h), nullptr);
  } else if (placed && sized) {
    XtVaSetValues(getShell(), XmNx, Position(x), XmNy, Position(y), XmNwidth, Dimension(w), XmNheight, Dimension(h),
                  nullptr);
  } else if (placed) {
    XtVaSetValues(getShell(), XmNx, Position(x), XmNy, Position(y), nullptr);
  }
}

void MotifDialogShell::setShellIcon(const char *iconName) {
  if (application == nullptr || widget == nullptr) return;
  // The old icon is detached from the shell before it is freed. This happens before the new one is
  // made, so a name that gives no pixmap leaves the dialog without an icon.
  if (iconPixmap != 0) {
    XtVaSetValues(getShell(), XmNiconPixmap, None, nullptr);
    XFreePixmap(application->display, iconPixmap);
    iconPixmap = 0;
  }
  Pixmap made = MotUtilIconToPixmap(iconName, application, application->screenDepth, nullptr, nullptr);
  if (made == 0) return;
  iconPixmap = made;
  XtVaSetValues(getShell(), XmNiconPixmap, made, nullptr);
}

// ---- Close protocol ----------------------------------------------------------------------

void MotifDialogShell::deleteWindowCB(Widget, XtPointer clientData, XtPointer callData) {
  static_cast<MotifDialogShell *>(clientData)->shellDeleted(callData);
}

void MotifDialogShell::shellDeleted(XtPointer callData) {
  // The dialog's own close function goes first and the row's close button is only the fallback.
  // With neither, the dialog stays open. Neither branch uses a member after its call.
  if (closeFunction != nullptr) {
    closeFunction(getShell(), closeData, callData);
  } else if (actionArea != nullptr && actionArea->hasCloseButton()) {
    actionArea->callCloseButton();
  }
}

// ---- Clipboard ---------------------------------------------------------------------------

namespace {

// The text widget of this client that owns PRIMARY, or NULL: an owner of
// another client, or one that is no text widget, is left alone.
Widget primaryTextOwner(Display *display) {
  Window owner = XGetSelectionOwner(display, XInternAtom(display, "PRIMARY", False));
  if (owner == None) return nullptr;
  // Xt finds no widget for a window of another client and returns NULL, which isTextWidget turns
  // down.
  Widget w = XtWindowToWidget(display, owner);
  return isTextWidget(w) ? w : nullptr;
}

}  // namespace

void MotifDialogShell::DoCut() {
  if (widget == nullptr) return;
  Widget owner = primaryTextOwner(XtDisplay(widget));
  // No event is passed in, so the time of the last event Xt handled stands for the moment of the
  // user's action when the clipboard is claimed.
  if (owner != nullptr) XmTextCut(owner, XtLastTimestampProcessed(XtDisplay(widget)));
}

void MotifDialogShell::DoCopy() {
  if (widget == nullptr) return;
  Widget owner = primaryTextOwner(XtDisplay(widget));
  if (owner != nullptr) XmTextCopy(owner, XtLastTimestampProcessed(XtDisplay(widget)));
}

void MotifDialogShell::DoPaste() {
  if (widget == nullptr) return;
  // Pasting goes to the text widget that last had the user's input, not to the owner of the
  // selection. A target that is wholly covered is skipped, so no text lands where the user cannot
  // see it.
  Widget destination = XmGetDestination(XtDisplay(widget));
  if (!isTextWidget(destination)) return;
  if (XmGetVisibility(destination) != XmVISIBILITY_FULLY_OBSCURED) XmTextPaste(destination);
}

// ---- Tooltips ----------------------------------------------------------------------------

MotifBubbleElement *MotifDialogShell::addToBubble(MotifComponent *c, const char *text) {
  MotifBubbleElement *element = new MotifBubbleElement(c, this, text);
  if (element == nullptr) return nullptr;
  int slot = 0;
  while (slot < tooltipCapacity && tooltips[slot] != nullptr) slot++;
  // The search above reuses holes left by removeFromBubble, so growth is needed only when every
  // slot is taken. The array goes from 42 to 84 to 168, or from 0 to 42 when the first allocation
  // failed. After growing, slot is the first of the new entries.
  if (slot == tooltipCapacity) {
    int step = tooltipCapacity > 0 ? tooltipCapacity : FIRST_TOOLTIP_SLOTS;
    if (MemGrowList(&tooltips, tooltipCapacity, &tooltipCapacity, step, "MotifBubbleElement *",
                    "MotifDialogShell::addToBubble", "tooltip slots") == 0) {
      delete element;
      return nullptr;
    }
  }
  // The dialog owns the element from here on and deletes it in removeFromBubble or in its
  // destructor. Callers must not delete the pointer they get back.
  tooltips[slot] = element;
  return element;
}

void MotifDialogShell::removeFromBubble(MotifComponent *c) {
  if (bubbleHelp != 0 && activeTooltip != nullptr && activeTooltip->getComponent() == c) activeTooltip->deactivate();
  // The loop goes on after a match because a component may have been given several tooltips. Slots
  // are emptied, not closed up, so the other elements keep their places.
  for (int i = 0; i < tooltipCapacity; i++) {
    if (tooltips[i] == nullptr || tooltips[i]->getComponent() != c) continue;
    // The active pointer never outlives its element.
    if (activeTooltip == tooltips[i]) activeTooltip = nullptr;
    MemCheckForDelete(tooltips[i], "tooltip element");
    delete tooltips[i];
    tooltips[i] = nullptr;
  }
}

void MotifDialogShell::enableBubbleHelp() { bubbleHelp = 1; }

void MotifDialogShell::disableBubbleHelp() {
  // Takes down the tooltip now showing; the elements themselves stay for a later enableBubbleHelp.
  if (activeTooltip != nullptr) activeTooltip->deactivate();
  bubbleHelp = 0;
}

// ---- MotifDialogBoxActionArea --------------------------------------------------------------

MotifDialogBoxActionArea::MotifDialogBoxActionArea(MotifComponent *parent, const char *name)
    : MotifComponent(name),
      displayPolicy(0),
      buttons(nullptr),
      buttonCount(0),
      buttonCapacity(0),
      closeFunction(nullptr),
      closeData(nullptr),
      arranged(0),
      rowColumn(nullptr),
      defaultButton(-1) {
  // Without a parent widget rowColumn stays NULL, and both AddButton forms then return NULL.
  if (parent == nullptr || parent->getWidget() == nullptr) return;
  setWidget(XmCreateForm(parent->getWidget(), const_cast<char *>(name != nullptr ? name : ""), nullptr, 0));
  rowColumn = new ("MotifDialogBoxActionArea", "MotifRowColumn", "rowColumn") MotifRowColumn(this, nullptr);
  if (rowColumn == nullptr) return;
  // The row is tied at the top, bottom and right but not at the left, so it keeps its own width
  // and the buttons sit at the right end of the dialog.
  XtVaSetValues(rowColumn->getWidget(), XmNorientation, XmHORIZONTAL, XmNspacing, 5, XmNisAligned, True,
                XmNadjustMargin, True, XmNmarginWidth, 10, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
                XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
}

MotifDialogBoxActionArea::~MotifDialogBoxActionArea() {
  for (int i = 0; i < buttonCount; i++) {
    MemCheckForDelete(buttons[i], "button");
    delete buttons[i];
  }
  MemFree(buttons, "buttons");
  buttons = nullptr;
  buttonCount = buttonCapacity = 0;
  MemCheckForDelete(rowColumn, "rowColumn");
  delete rowColumn;
  rowColumn = nullptr;
}

MotifPushButton *MotifDialogBoxActionArea::AddButton(const char *name, const char *text, MotifDialogFunction fn,
                                                     XtPointer data, char isClose) {
  if (rowColumn == nullptr) return nullptr;
  // The function and its data are passed twice: the button calls them when pressed, and
  // appendButton keeps them for a close request when isClose is set.
  return appendButton(new ("MotifDialogBoxActionArea::AddButton", "MotifPushButton", "button")
                          MotifPushButton(rowColumn, name, text, fn, data),
                      fn, data, isClose);
}

MotifPushButton *MotifDialogBoxActionArea::AddButton(const char *name, int msgno, MotifDialogFunction fn,
                                                     XtPointer data, char isClose) {
  if (rowColumn == nullptr) return nullptr;
  return appendButton(new ("MotifDialogBoxActionArea::AddButton", "MotifPushButton", "button")
                          MotifPushButton(rowColumn, name, msgno, fn, data),
                      fn, data, isClose);
}

MotifPushButton *MotifDialogBoxActionArea::appendButton(MotifPushButton *button, MotifDialogFunction fn,
                                                        XtPointer data, char isClose) {
  if (button == nullptr) return nullptr;
  if (buttonCount == buttonCapacity &&
      MemGrowList(&buttons, buttonCount, &buttonCapacity, BUTTON_STEP, "MotifPushButton *",
                  "MotifDialogBoxActionArea::AddButton", "buttons") == 0) {
    // The row already counts as the owner of the button, so it is deleted when it cannot be
    // listed. The caller then gets NULL, the same as when the button itself could not be
    // allocated.
    delete button;
    return nullptr;
  }
  // With a thickness above 0, Motif treats XmNshowAsDefault as a plain on or off and keeps room
  // for the default ring around each button, so moving the default does not change the sizes.
  XtVaSetValues(button->getWidget(), XmNshowAsDefault, 0, XmNdefaultButtonShadowThickness, 1, nullptr);
  buttons[buttonCount++] = button;
  // There is one close function for the whole row, so a later close button replaces an earlier
  // one.
  if (isClose != 0) {
    closeFunction = fn;
    closeData = data;
  }
  return button;
}

void MotifDialogBoxActionArea::showAsDefault(int i, bool on) {
  XtVaSetValues(buttons[i]->getWidget(), XmNshowAsDefault, on ? 1 : 0, nullptr);
  // The parent is the dialog's form, which activates its default button when Return is pressed.
  // Switching a button off does not touch this resource; setDefaultButton names the next one
  // straight away. The index must be valid, which both callers check.
  if (on && widget != nullptr && XtParent(widget) != nullptr)
    XtVaSetValues(XtParent(widget), XmNdefaultButton, buttons[i]->getWidget(), nullptr);
}

void MotifDialogBoxActionArea::setDefaultButton(int i) {
  // Before Arrange the buttons may not exist yet, so the index is only noted, without a range
  // check; Arrange makes that check. Afterwards a bad index is ignored: with three buttons 2 moves
  // the default and 3 does nothing.
  if (arranged == 0) {
    defaultButton = i;
    return;
  }
  if (i < 0 || i >= buttonCount || i == defaultButton) return;
  if (defaultButton >= 0 && defaultButton < buttonCount) showAsDefault(defaultButton, false);
  showAsDefault(i, true);
  defaultButton = i;
}

void MotifDialogBoxActionArea::Arrange() {
  if (widget == nullptr) return;
  // 1.
  if (buttonCount == 0) {
    // Returning here leaves arranged at 0, so a default button can still be noted and buttons
    // added before another Arrange.
    if (rowColumn != nullptr) rowColumn->unmanage();
    XtVaSetValues(widget, XmNwidth, 0, XmNheight, 0, nullptr);
    return;
  }
  // 2.
  for (int i = 0; i < buttonCount; i++)
    XtVaSetValues(buttons[i]->getWidget(), XmNalignment, XmALIGNMENT_CENTER, XmNmarginHeight, 8, XmNmarginWidth, 8,
                  XmNmarginLeft, 8, XmNmarginRight, 8, XmNmarginBottom, 8, XmNmarginTop, 8, nullptr);
  // 3.
  if (defaultButton >= 0 && defaultButton < buttonCount) showAsDefault(defaultButton, true);
  // 4.
  arranged = 1;
  manage();
}

void MotifDialogBoxActionArea::callCloseButton() {
  // The function gets the row's form as its widget, not a button, and NULL as call data, so a
  // function given for a close button must work without call data.
  if (closeFunction != nullptr) closeFunction(widget, closeData, nullptr);
}

// ---- MotifSimpleDialog -----------------------------------------------------------------------

MotifSimpleDialog::MotifSimpleDialog(MotifApplication *app, const char *name, int type, const char *title,
                                     const char *text, const char *button1, const char *button2,
                                     const char *button3)
    : MotifDialogShell(app, title, app, 'C'), application(app), iconLabel(nullptr), result(0) {
  // The form is named by the title; name is not used.
  (void)name;
  MotifDialogBoxActionArea *row = getActionArea();
  MotifLineForm *form = getForm();
  if (row == nullptr || form == nullptr) return;
  // 2. The buttons in order; a missing text ends the list.
  if (button1 == nullptr) return;
  // isClose is 0 for all three buttons and no close function is set, so a close request does not
  // answer the dialog; the user has to press a button.
  row->AddButton("button1", button1, button1CB, this, 0);
  if (button2 != nullptr) {
    row->AddButton("button2", button2, button2CB, this, 0);
    if (button3 != nullptr) row->AddButton("button3", button3, button3CB, this, 0);
  }

  // 3. The standard symbol of the type, from a message box that is never shown.
  unsigned char dialogType = XmDIALOG_MESSAGE;
  switch (type) {
    case 1:
      dialogType = XmDIALOG_WARNING;
      break;
    case 2:
      dialogType = XmDIALOG_ERROR;
      break;
    case 3:
      dialogType = XmDIALOG_INFORMATION;
      break;
    case 4:
      dialogType = XmDIALOG_QUESTION;
      break;
    default:
      break;
  }
  Arg args[1];
  XtSetArg(args[0], XmNdialogType, dialogType);
  // The box is left as an unmanaged child of the form and is destroyed along with it, so its
  // symbol stays available for as long as the dialog shows it.
  Widget box = XmCreateMessageBox(widget, const_cast<char *>(""), args, 1);
  Pixmap symbol = XmUNSPECIFIED_PIXMAP;
  Widget symbolLabel = XmMessageBoxGetChild(box, XmDIALOG_SYMBOL_LABEL);
  if (symbolLabel != nullptr) XtVaGetValues(symbolLabel, XmNlabelPixmap, &symbol, nullptr);

  // 4.
  row->setDefaultButton(0);
  row->Arrange();

  // 5. The symbol column and the text column.
  MotifLineForm *symbolColumn = nullptr, *textColumn = nullptr;
  form->addColumnForm(&symbolColumn, nullptr);
  form->addColumnForm(&textColumn, nullptr);
  if (symbolColumn == nullptr || textColumn == nullptr) return;
  symbolColumn->addCharSpace(0.5f);
  iconLabel = new ("MotifSimpleDialog", "MotifIcon", "iconLabel") MotifIcon(symbolColumn, nullptr, "default", app);
  // The icon was created with a stock name and now gets the symbol in its place, also for the
  // insensitive state. When it could not be allocated, the dialog goes on with the text alone.
  if (iconLabel != nullptr) {
    XtVaSetValues(iconLabel->getWidget(), XmNlabelType, XmPIXMAP, XmNlabelPixmap, symbol, XmNlabelInsensitivePixmap,
                  symbol, nullptr);
    *symbolColumn += iconLabel;
  }
  symbolColumn->addCharSpace(0.5f);
  symbolColumn->addSpace(1);
  textColumn->addCharSpace(0.3f);
  *textColumn += new ("MotifSimpleDialog", "MotifMultiLineLabel", "text")
      MotifMultiLineLabel(textColumn, nullptr, text, app, 50);
  textColumn->addCharSpace(0.3f);

  // 6.
  symbolColumn->Arrange(-2);
  textColumn->Arrange(-2);
  symbolColumn->setBorderAndMargin(0, 5);
  textColumn->setBorderAndMargin(0, 5);
  form->setBorderAndMargin(0, 5);
  // The outer form is arranged last, once both columns have their contents and margins.
  form->Arrange('R', 0);

  // 7. Fixed size, title and border only, no close function; modal.
  setWMStyle(0, 0, 0, 0);
  setApplicationModal();
  setTitel(title);
}

// This body runs before the base destructor deletes the control form, so the icon label still
// exists and can let go of the symbol.
MotifSimpleDialog::~MotifSimpleDialog() {
  // The symbol belongs to Motif, not to the icon label.
  if (iconLabel != nullptr && iconLabel->getWidget() != nullptr)
    XtVaSetValues(iconLabel->getWidget(), XmNlabelType, XmPIXMAP, XmNlabelPixmap, XmUNSPECIFIED_PIXMAP,
                  XmNlabelInsensitivePixmap, XmUNSPECIFIED_PIXMAP, nullptr);
}

int MotifSimpleDialog::WaitForButton() {
  if (application == nullptr || getActionArea() == nullptr || getActionArea()->getButtonCount() == 0) return result;
  // Events are handled inside this call, and the button callbacks below change result while it
  // runs. The field is not reset here, so a dialog object is good for one answer.
  application->ProcessEventAndWaitFor(&result);
  return result;
}

void MotifSimpleDialog::button1CB(Widget, XtPointer clientData, XtPointer) {
  // The callback only records the number. The dialog is not deleted from inside its own button's
  // callback; MotifDoSimpleDialog does that after the wait has ended.
  static_cast<MotifSimpleDialog *>(clientData)->result = 1;
}

void MotifSimpleDialog::button2CB(Widget, XtPointer clientData, XtPointer) {
  static_cast<MotifSimpleDialog *>(clientData)->result = 2;
}

void MotifSimpleDialog::button3CB(Widget, XtPointer clientData, XtPointer) {
  static_cast<MotifSimpleDialog *>(clientData)->result = 3;
}

int MotifDoSimpleDialog(MotifApplication *app, const char *name, int type, const char *title, const char *text,
                        const char *button1, const char *button2, const char *button3) {
  MotifSimpleDialog *dialog = new ("MotifDoSimpleDialog", "MotifSimpleDialog", "dialog")
      MotifSimpleDialog(app, name, type, title, text, button1, button2, button3);
  // 0 stands for no answer: either memory ran out or the dialog has no button.
  if (dialog == nullptr) return 0;
  dialog->manage();
  // The answer is copied because the dialog that holds it is deleted before the return.
  int pressed = dialog->WaitForButton();
  // When this runs inside an event handler, Xt puts off destroying widgets until that handler is
  // done. Popping the shell down takes the window off the screen right away.
  if (dialog->getShell() != nullptr) XtPopdown(dialog->getShell());
  MemCheckForDelete(dialog, "dialog");
  delete dialog;
  return pressed;
}
