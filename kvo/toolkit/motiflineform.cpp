// The line form, the separator and the paned, bordered and label forms.
#include "motiflineform.h"

#include <X11/cursorfont.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/Separator.h>
#include <Xm/Xm.h>

#include <cstdio>

#include "motiflabel.h"
#include "motifmemory.h"
#include "motifutil.h"

namespace {

// The children array grows by this many entries.
constexpr int LIST_STEP = 10;

// The split limits of a paned form, in per cent.
constexpr int SPLIT_MINIMUM = 25;
// The middle of the two limits, (25 + 75) / 2 = 50, is also the split a paned form starts with, so
// a change to either limit moves the starting position.
constexpr int SPLIT_MAXIMUM = 75;

}  // namespace

const char *MotifWidgetName(const char *name) { return name != nullptr ? name : ""; }

// ---- MotifLineForm -----------------------------------------------------------------

MotifLineForm::MotifLineForm(MotifComponent *parent, const char *name, char formOrientation, int margin)
    : MotifComponent(name),
      children(nullptr),
      childCount(0),
      childCapacity(0),
      orientation(formOrientation),
      defaultFont(nullptr),
      charWidth(0),
      charHeight(0) {
  // parent must not be null, since its widget is read without a test.
  createForm(parent->getWidget(), name, margin);
}

MotifLineForm::MotifLineForm(MotifComponent *parent, const char *name, int margin)
    : MotifLineForm(parent, name, ' ', margin) {}

MotifLineForm::MotifLineForm(Widget parent, const char *name)
    : MotifComponent(name),
      children(nullptr),
      childCount(0),
      childCapacity(0),
      orientation(' '),
      defaultFont(nullptr),
      charWidth(0),
      charHeight(0) {
  createForm(parent, name, 0);
}

void MotifLineForm::createForm(Widget parent, const char *formName, int margin) {
  Arg args[2];
  Cardinal n = 0;
  // A margin of 0 or less passes no margin resources, which leaves the form's defaults in force.
  if (margin > 0) {
    XtSetArg(args[n], XmNmarginWidth, Dimension(margin));
    n++;
    XtSetArg(args[n], XmNmarginHeight, Dimension(margin));
    n++;
  }
  setWidget(XmCreateForm(parent, const_cast<char *>(MotifWidgetName(formName)), args, n));
  manage();
}

MotifLineForm::~MotifLineForm() {
  // The form owns the children appended to it, so a child must not be deleted elsewhere while it
  // is in the list.
  MotifDeleteComponents(&children, &childCount);
}

int MotifLineForm::makeRoom() {
  // The list grows only when it is full. A result of 1 promises room for one more entry, which the
  // append that follows relies on.
  if (childCount < childCapacity ||
      MemGrowList(&children, childCount, &childCapacity, LIST_STEP, "MotifComponent *", "MotifLineForm:+=",
                  "larger list"))
    return 1;
  fputs("new list is NULL\n", stderr);
  return 0;
}

MotifLineForm &MotifLineForm::operator+=(MotifComponent *child) {
  // A child that is null or finds no room is not recorded, and ownership then stays with the
  // caller. Appending sets no attachments; a later Arrange does that for the whole list.
  if (child == nullptr || !makeRoom()) return *this;
  children[childCount++] = child;
  return *this;
}

// ---- Arranging -------------------------------------------------------------------------

namespace {

// The attachment resources of one axis: the leading and trailing edge with
// their widget and position resources.
struct Axis {
  const char *lead;
  const char *leadWidget;
  const char *leadPosition;
  const char *trail;
  const char *trailWidget;
  const char *trailPosition;
  // The two edges across the axis, attached to the form.
  const char *side1;
  const char *side2;
};

// Both tables name the same roles, so Arrange and the paned form are written once for the two
// directions: a column runs from top to bottom, a row from left to right.
const Axis COLUMN_AXIS = {XmNtopAttachment,  XmNtopWidget,       XmNtopPosition,    XmNbottomAttachment,
                          XmNbottomWidget,   XmNbottomPosition, XmNleftAttachment, XmNrightAttachment};
const Axis ROW_AXIS = {XmNleftAttachment, XmNleftWidget,      XmNleftPosition,  XmNrightAttachment,
                       XmNrightWidget,    XmNrightPosition,   XmNtopAttachment, XmNbottomAttachment};

void setArg(Arg *args, Cardinal *n, const char *resource, XtArgVal value) {
  // XtSetArg is a macro that uses its first argument twice, so the index is advanced in a
  // statement of its own.
  XtSetArg(args[*n], const_cast<char *>(resource), value);
  (*n)++;
}

}  // namespace

void MotifLineForm::Arrange(char o, int k) {
  int n = childCount;
  if (n < 1) return;
  // k names the child that stretches; -2 stands for the last child and -1 for equal shares. With
  // four children, -2 becomes 3.
  if (k == -2) k = n - 1;
  // No caller stretches a child beyond the list: the last one takes its
  // place, and an index below -2 counts as the first.
  if (k >= n) k = n - 1;
  if (k < -2) k = 0;
  // Equal shares need an explicit direction. For another orientation character the attachments
  // stay as they are, whereas with a child index such a character is laid out as a row.
  if (k == -1 && o != 'C' && o != 'R') return;
  const Axis &axis = o == 'C' ? COLUMN_AXIS : ROW_AXIS;

  if (k == -1) {
    // With as many fractions as children, child i reaches from i to i + 1. Three children in a
    // form 300 pixels wide give the second one positions 1 and 2, that is pixels 100 to 200.
    XtVaSetValues(widget, XmNfractionBase, n, nullptr);
    for (int i = 0; i < n; i++) {
      Arg args[6];
      Cardinal count = 0;
      setArg(args, &count, axis.lead, XmATTACH_POSITION);
      setArg(args, &count, axis.leadPosition, i);
      setArg(args, &count, axis.trail, XmATTACH_POSITION);
      setArg(args, &count, axis.trailPosition, i + 1);
      setArg(args, &count, axis.side1, XmATTACH_FORM);
      setArg(args, &count, axis.side2, XmATTACH_FORM);
      XtSetValues(children[i]->getWidget(), args, count);
    }
    return;
  }

  // Children before k hang from the leading edge one after the other,
  // children after k rest on the trailing edge, and child k, attached on
  // both sides, fills what is left. The edge a child keeps free is set free
  // explicitly: a form that is already realized attaches a child created in
  // it to its leading edge by itself, which would stretch every child after
  // k over the ones before it when a cleared form is filled again.
  for (int i = 0; i < n; i++) {
    // Six entries are the most a child can need: two sides, and an attachment with its widget for
    // each of the two edges.
    Arg args[6];
    Cardinal count = 0;
    setArg(args, &count, axis.side1, XmATTACH_FORM);
    setArg(args, &count, axis.side2, XmATTACH_FORM);
    // With four children and k = 1, child 0 hangs from the form, child 1 lies between children 0
    // and 2, child 2 rests on child 3, and child 3 rests on the form. The links run outwards from
    // k, so no two children are attached to each other, which a form would reject as a circular
    // dependency.
    if (i == 0) {
      setArg(args, &count, axis.lead, XmATTACH_FORM);
    } else if (i <= k) {
      setArg(args, &count, axis.lead, XmATTACH_WIDGET);
      setArg(args, &count, axis.leadWidget, XtArgVal(children[i - 1]->getWidget()));
    } else {
      setArg(args, &count, axis.lead, XmATTACH_NONE);
    }
    if (i == n - 1) {
      setArg(args, &count, axis.trail, XmATTACH_FORM);
    } else if (i >= k) {
      setArg(args, &count, axis.trail, XmATTACH_WIDGET);
      setArg(args, &count, axis.trailWidget, XtArgVal(children[i + 1]->getWidget()));
    } else {
      setArg(args, &count, axis.trail, XmATTACH_NONE);
    }
    XtSetValues(children[i]->getWidget(), args, count);
  }
}

// A form made without an orientation holds ' ' and is laid out as a row.
void MotifLineForm::Arrange(int k) { Arrange(orientation == 'R' || orientation == 'C' ? orientation : 'R', k); }

void MotifLineForm::Arrange(MotifComponent *child) {
  // A component that is not in the list, null included, makes the first child the one that
  // stretches.
  int k = 0;
  for (int i = 0; i < childCount; i++) {
    if (children[i] == child) {
      k = i;
      break;
    }
  }
  Arrange(k);
}

// ---- Children ----------------------------------------------------------------------------

// The children made here get their room first: one made but not kept would
// stay on show, unowned and unarranged.
MotifSeparator *MotifLineForm::addSeparator(char style) {
  if (!makeRoom()) return nullptr;
  // The separator gets the form's own letter, which turns its line across the run of the children:
  // a vertical line in a row, a horizontal one in a column.
  MotifSeparator *separator = new ("MotifLineForm::addSeparator", "MotifSeparator", "separator")
      MotifSeparator(this, nullptr, orientation == ' ' ? 'R' : orientation, style, 0);
  *this += separator;
  return separator;
}

void MotifLineForm::appendSpacer(int length) {
  if (!makeRoom()) return;
  // For spacers an orientation of ' ' counts as a column, so the length becomes a height.
  bool row = orientation != 'C' && orientation != ' ';
  // The spacer is a separator without a line. It lies along the direction of the children, so that
  // its width or height can serve as the gap.
  MotifSeparator *spacer = new ("MotifLineForm::addSpace", "MotifSeparator", "spacer")
      MotifSeparator(this, nullptr, row ? 'C' : 'R', 'N', 0);
  if (spacer == nullptr) return;
  // Dimension is an unsigned 16-bit type, so a negative length is raised to 0 first; -5 would
  // otherwise turn into 65531 pixels.
  XtVaSetValues(spacer->getWidget(), row ? XmNwidth : XmNheight, Dimension(length > 0 ? length : 0), nullptr);
  *this += spacer;
}

void MotifLineForm::addSpace(int pixels) { appendSpacer(pixels); }

void MotifLineForm::measureCharacters() {
  // The font is measured once per form, at the first request. If none is found, both sizes stay 0,
  // spacers counted in characters get length 0, and the next request tries again.
  if (defaultFont != nullptr) return;
  // The label is only a font probe: never managed, it stays with the form.
  Widget probe = XmCreateLabel(widget, const_cast<char *>("dummylabel"), nullptr, 0);
  short width = 0, height = 0;
  defaultFont = GetDefaultFont(probe, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (defaultFont == nullptr) return;
  charWidth = width;
  charHeight = height;
}

void MotifLineForm::addCharSpace(int n) {
  measureCharacters();
  bool row = orientation != 'C' && orientation != ' ';
  // Three characters of 7 pixels make a gap of 21 pixels in a row; in a column the character
  // height counts instead.
  appendSpacer(n * (row ? charWidth : charHeight));
}

void MotifLineForm::addCharSpace(float f) {
  measureCharacters();
  bool row = orientation != 'C' && orientation != ' ';
  // The product is cut to whole pixels: 1.5 characters of 7 pixels give 10.
  appendSpacer(int(f * float(row ? charWidth : charHeight)));
}

void MotifLineForm::setMargin(int m) {
  // 0 means no change here; it does not take away a margin set before.
  if (m == 0) return;
  XtVaSetValues(widget, XmNmarginWidth, Dimension(m), XmNmarginHeight, Dimension(m), nullptr);
}

void MotifLineForm::setBorder(int b) {
  // 0 leaves the border and the margins as they are. Any other value also replaces both margins,
  // because the shadow is drawn inside the form's edge and the children have to stay clear of it.
  if (b == 0) return;
  XtVaSetValues(widget, XmNshadowThickness, Dimension(b), XmNmarginHeight, Dimension(b), XmNmarginWidth,
                Dimension(b), nullptr);
}

void MotifLineForm::setBorderAndMargin(int b, int m) {
  // The margin is counted from the inner side of the shadow: border 1 and margin 6 give margins of
  // 7. Zeros are applied here, so this call can also remove a border.
  XtVaSetValues(widget, XmNshadowThickness, Dimension(b), XmNmarginWidth, Dimension(b + m), XmNmarginHeight,
                Dimension(b + m), nullptr);
}

void MotifLineForm::addNestedForm(MotifLineForm **out, const char *formName, char formOrientation,
                                  const char *procedure) {
  // The result is cleared before the first return, so a caller finds null, not an old pointer,
  // when there is no room.
  if (out != nullptr) *out = nullptr;
  if (!makeRoom()) return;
  MotifLineForm *form =
      new (procedure, "MotifLineForm", MotifWidgetName(formName)) MotifLineForm(this, formName, formOrientation, 0);
  if (out != nullptr) *out = form;
  *this += form;
}

void MotifLineForm::addRowForm(MotifLineForm **out, const char *formName) {
  addNestedForm(out, formName, 'R', "MotifLineForm::addRowForm");
}

void MotifLineForm::addColumnForm(MotifLineForm **out, const char *formName) {
  addNestedForm(out, formName, 'C', "MotifLineForm::addColumnForm");
}

void MotifLineForm::clear() {
  if (childCount == 0) return;
  // One unmanage call: the form is laid out once, not once per child.
  WidgetList widgets = static_cast<WidgetList>(
      MemAlloc(unsigned(sizeof(Widget)), childCount, "Widget", "MotifLineForm::clear", "widgets"));
  // The array only saves repeated layouts. When it cannot be allocated, the children are unmanaged
  // one by one, with the same result.
  if (widgets != nullptr) {
    Cardinal count = 0;
    for (int i = 0; i < childCount; i++)
      if (children[i]->getWidget() != nullptr) widgets[count++] = children[i]->getWidget();
    XtUnmanageChildren(widgets, count);
    MemFree(widgets, "widgets");
  } else {
    for (int i = 0; i < childCount; i++) children[i]->unmanage();
  }
  // The children are deleted after they have been unmanaged, so the form does not lay itself out
  // again for each one that goes.
  for (int i = 0; i < childCount; i++) {
    MemCheckForDelete(children[i], "child");
    delete children[i];
    children[i] = nullptr;
  }
  // The array and its capacity stay, so filling the form again reuses the room.
  childCount = 0;
}

void MotifLineForm::setResizePolicy(int p) {
  // 0 lets the form grow and shrink with its children; any other value lets it only grow.
  XtVaSetValues(widget, XmNresizePolicy, p == 0 ? XmRESIZE_ANY : XmRESIZE_GROW, nullptr);
}

// ---- MotifSeparator -----------------------------------------------------------------------

namespace {

// Adding and removing the handler share this mask, so that removal covers exactly the events that
// were registered. Motion is reported only while the first button is held.
constexpr EventMask SEPARATOR_EVENTS =
    ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask | Button1MotionMask;

}  // namespace

MotifSeparator::MotifSeparator(MotifComponent *parent, const char *name, char separatorOrientation, char style,
                               int margin)
    : MotifComponent(name),
      moving(0),
      cursor(0),
      orientation(separatorOrientation),
      motionFunction(nullptr),
      motionData(nullptr) {
  Arg args[3];
  Cardinal n = 0;
  // 'R' means a separator inside a row, hence a vertical line. The three slots suffice because at
  // most one of the style tests below applies; another style character keeps the toolkit's default
  // line.
  setArg(args, &n, XmNorientation, orientation == 'R' ? XmVERTICAL : XmHORIZONTAL);
  if (style == 'S') setArg(args, &n, XmNseparatorType, XmSINGLE_LINE);
  if (style == 'D') setArg(args, &n, XmNseparatorType, XmDOUBLE_LINE);
  if (style == 'N') setArg(args, &n, XmNseparatorType, XmNO_LINE);
  setArg(args, &n, XmNmargin, Dimension(margin));
  setWidget(XmCreateSeparator(parent->getWidget(), const_cast<char *>(MotifWidgetName(name)), args, n));
  manage();
}

MotifSeparator::~MotifSeparator() {
  // The handler holds a pointer to this object, so it has to be removed before the object goes
  // away.
  if (moving) stopMoving();
}

void MotifSeparator::setMovingType(char on) {
  char wanted = on != 0 ? 1 : 0;
  // Asking for the state already in force does nothing, which keeps adding and removing the
  // handler in pairs.
  if (wanted == moving || widget == nullptr) return;
  if (wanted) {
    XtAddEventHandler(widget, SEPARATOR_EVENTS, False, eventHandler, this);
    moving = 1;
  } else {
    stopMoving();
  }
}

void MotifSeparator::stopMoving() {
  if (widget == nullptr) return;
  XtRemoveEventHandler(widget, SEPARATOR_EVENTS, False, eventHandler, this);
  moving = 0;
  if (cursor != 0) {
    // A widget that is not realized has no window to take the cursor from. Resetting cursor to 0
    // afterwards lets a later entry of the pointer create a new one.
    if (XtWindow(widget) != 0) XUndefineCursor(XtDisplay(widget), XtWindow(widget));
    XFreeCursor(XtDisplay(widget), cursor);
    cursor = 0;
  }
}

void MotifSeparator::setMotionFunction(MotifSeparatorMotionFunction fn, void *data) {
  motionFunction = fn;
  motionData = data;
}

void MotifSeparator::eventHandler(Widget, XtPointer clientData, XEvent *event, Boolean *continueDispatch) {
  // Xt calls a static function, so the object comes back through the client data given at
  // registration. Setting the flag to True lets the widget's other handlers see the event too.
  static_cast<MotifSeparator *>(clientData)->handleEvent(event);
  *continueDispatch = True;
}

void MotifSeparator::handleEvent(XEvent *event) {
  switch (event->type) {
    case EnterNotify:
      // The cursor is made at the first entry, when the window is sure to exist, and kept until
      // stopMoving. Its arrows point across the line: left and right for a vertical separator, up
      // and down for a horizontal one.
      if (cursor == 0) {
        cursor = XCreateFontCursor(XtDisplay(widget), orientation == 'R' ? XC_sb_h_double_arrow : XC_sb_v_double_arrow);
        XDefineCursor(XtDisplay(widget), XtWindow(widget), cursor);
      }
      break;
    case ButtonPress:
      // The codes are 1 for press, 2 for motion and 3 for release. Root coordinates are passed
      // because the separator itself moves during a drag, which would shift positions measured
      // from its own window.
      if (motionFunction != nullptr) motionFunction(motionData, 1, event->xbutton.x_root, event->xbutton.y_root);
      break;
    case MotionNotify:
      if (motionFunction != nullptr) motionFunction(motionData, 2, event->xmotion.x_root, event->xmotion.y_root);
      break;
    case ButtonRelease:
      if (motionFunction != nullptr) motionFunction(motionData, 3, event->xbutton.x_root, event->xbutton.y_root);
      break;
    default:
      break;
  }
}

// ---- MotifPanedForm ---------------------------------------------------------------------

namespace {

// format with %s replaced by base, in a block of MemAlloc (freed by the
// caller); NULL when memory runs out.
char *paneName(const char *format, const char *base) {
  // The first call writes nothing and returns the length needed. "%s:leftForm" with "aPanedForm"
  // gives 19, so 20 bytes are allocated with the terminator.
  int length = snprintf(nullptr, 0, format, base);
  if (length < 0) return nullptr;
  char *text = static_cast<char *>(MemAlloc(unsigned(length) + 1, 1, "char", "MotifPanedForm", "pane name"));
  if (text != nullptr) snprintf(text, size_t(length) + 1, format, base);
  return text;
}

}  // namespace

MotifPanedForm::MotifPanedForm(MotifComponent *parent, const char *name, char orientation)
    : MotifLineForm(parent, name, 'C', 0),
      separator(nullptr),
      outerForm(nullptr),
      pane0(nullptr),
      pane1(nullptr),
      secondOuterForm(nullptr),
      panedOrientation(orientation),
      split((SPLIT_MINIMUM + SPLIT_MAXIMUM) / 2),
      minimum(SPLIT_MINIMUM),
      maximum(SPLIT_MAXIMUM) {
  bool sideBySide = panedOrientation == 'R';
  // A null or empty name is replaced, so the names built from it never begin with the colon.
  const char *base = name != nullptr && name[0] != '\0' ? name : "aPanedForm";
  char *paneFormName = paneName(sideBySide ? "%s:leftForm" : "%s:upperForm", base);
  char *secondName = paneName("%s:rightOuterForm", base);

  if (sideBySide) {
    addRowForm(&outerForm, nullptr);
  } else {
    addColumnForm(&outerForm, nullptr);
  }
  // The outer form holds pane 0 and the second outer form, which in turn holds the separator and
  // pane 1. Each level is built only if the one around it exists, since its widget is the parent
  // of the next.
  if (outerForm != nullptr) {
    pane0 = new ("MotifPanedForm::MotifPanedForm", "MotifLineForm", "pane 0") MotifLineForm(outerForm, paneFormName, 0);
    *outerForm += pane0;
    secondOuterForm = new ("MotifPanedForm::MotifPanedForm", "MotifLineForm", "second outer form")
        MotifLineForm(outerForm, secondName, sideBySide ? 'R' : 'C', 0);
    *outerForm += secondOuterForm;
  }
  if (secondOuterForm != nullptr) {
    // The separator leads the second outer form: above pane 1, or at its left.
    separator = secondOuterForm->addSeparator('D');
    if (separator != nullptr) {
      // Dragging needs both calls: the first makes the separator receive pointer events, the
      // second sends them to this form.
      separator->setMovingType(1);
      separator->setMotionFunction(separatorMotion, this);
    }
    pane1 = new ("MotifPanedForm::MotifPanedForm", "MotifLineForm", "pane 1")
        MotifLineForm(secondOuterForm, paneFormName, 0);
    *secondOuterForm += pane1;
    // Pane 1 takes the room the separator leaves, so moving the second outer form's edge resizes
    // pane 1 and carries the separator along.
    secondOuterForm->Arrange(pane1);
  }
  MemFree(paneFormName, "pane name");
  MemFree(secondName, "pane name");

  if (outerForm != nullptr) {
    // A fraction base of 100 makes attachment positions percentages, so split is used as it
    // stands. With XmNresizable off, this form does not grant the outer form's own requests for a
    // new size, such as those caused by the contents of a pane.
    XtVaSetValues(outerForm->getWidget(), XmNfractionBase, 100, XmNresizable, False, nullptr);
    attachPanes();
  }
  // The outer form is the single child of this form and fills it.
  Arrange(0);
  manage();
}

MotifLineForm *MotifPanedForm::getForm(int i) {
  if (i == 0) return pane0;
  if (i == 1) return pane1;
  return nullptr;
}

int MotifPanedForm::getScaleValue() { return split; }

int MotifPanedForm::clampSplit(int v) const {
  // With the limits 25 and 75, a request for 10 gives 25 and one for 90 gives 75, so neither pane
  // can be pushed shut.
  if (v < minimum) return minimum;
  if (v > maximum) return maximum;
  return v;
}

void MotifPanedForm::setScaleValue(int v) {
  split = clampSplit(v);
  attachPanes();
}

// Pane 0 ends and the second outer form begins at the split, each attached
// to the form on the three other sides.
void MotifPanedForm::attachPanes() {
  if (pane0 == nullptr || secondOuterForm == nullptr) return;
  const Axis &axis = panedOrientation == 'R' ? ROW_AXIS : COLUMN_AXIS;
  // The two calls mirror each other: pane 0 is fixed at the leading edge and ends at the split,
  // the other form begins there and is fixed at the trailing edge. A split of 40 gives them 0 to
  // 40 and 40 to 100 percent.
  attachAtSplit(pane0->getWidget(), axis.lead, axis.trail, axis.trailPosition);
  attachAtSplit(secondOuterForm->getWidget(), axis.trail, axis.lead, axis.leadPosition);
}

// One pane: attached to the form on three sides, at the split on the fourth.
void MotifPanedForm::attachAtSplit(Widget pane, const char *formEdge, const char *splitEdge,
                                   const char *splitPosition) {
  const Axis &axis = panedOrientation == 'R' ? ROW_AXIS : COLUMN_AXIS;
  Arg args[5];
  Cardinal n = 0;
  setArg(args, &n, formEdge, XmATTACH_FORM);
  setArg(args, &n, splitEdge, XmATTACH_POSITION);
  setArg(args, &n, splitPosition, split);
  setArg(args, &n, axis.side1, XmATTACH_FORM);
  setArg(args, &n, axis.side2, XmATTACH_FORM);
  XtSetValues(pane, args, n);
}

void MotifPanedForm::separatorMotion(void *data, int code, int x, int y) {
  // Only the motion moves the split; press and release need nothing.
  if (code == 2) static_cast<MotifPanedForm *>(data)->dragTo(x, y);
}

void MotifPanedForm::dragTo(int x, int y) {
  if (outerForm == nullptr) return;
  Widget outer = outerForm->getWidget();
  Dimension width = 0, height = 0;
  // Size and position are read anew for each motion, so a drag stays right after the window has
  // been resized or moved.
  XtVaGetValues(outer, XmNwidth, &width, XmNheight, &height, nullptr);
  Position left = 0, top = 0;
  // The pointer arrives in root coordinates, so the form's origin is converted to them before the
  // two are compared.
  XtTranslateCoords(outer, 0, 0, &left, &top);
  bool sideBySide = panedOrientation == 'R';
  int extent = sideBySide ? width : height;
  // A form not laid out yet has no size to divide.
  if (extent == 0) return;
  int pointer = sideBySide ? x : y;
  int origin = sideBySide ? left : top;
  // A pointer at or before the form's origin counts as 1 pixel, which the clamp then raises to the
  // minimum split unless the form is only a few pixels in size.
  int d = pointer > origin ? pointer - origin : 1;
  // In a form 800 pixels wide starting at 100, a pointer at 420 gives d = 320 and a split of 40. A
  // pointer beyond the far edge gives more than 100, which becomes 75.
  split = clampSplit(d * 100 / extent);
  attachPanes();
}

// ---- MotifBorderLineForm ------------------------------------------------------------------

MotifBorderLineForm::MotifBorderLineForm(MotifComponent *parent, const char *name, char innerOrientation,
                                         const char *title, MotifLineForm **inner)
    : MotifLineForm(parent, name, 'C', 0), innerForm(nullptr), titleLabel(nullptr) {
  build(innerOrientation, title, inner);
}

MotifBorderLineForm::MotifBorderLineForm(MotifComponent *parent, const char *name, char innerOrientation, int title,
                                         MotifLineForm **inner)
    : MotifLineForm(parent, name, 'C', 0), innerForm(nullptr), titleLabel(nullptr) {
  build(innerOrientation, MotifMessage(title), inner);
}

void MotifBorderLineForm::build(char innerOrientation, const char *title, MotifLineForm **inner) {
  MotifLineForm::setBorder(2);
  titleLabel = new ("MotifBorderLineForm", "MotifLabel", "title") MotifLabel(this, nullptr, title, 'L');
  // The base class's operator is named because this class's own passes children on to innerForm,
  // which is still null here, so the title would be dropped.
  MotifLineForm::operator+=(titleLabel);
  innerForm = new ("MotifBorderLineForm", "MotifLineForm", "inner form") MotifLineForm(this, nullptr, innerOrientation, 0);
  if (innerForm != nullptr) innerForm->setMargin(10);
  // The qualified call matters here too: the class's own operator would append the inner form to
  // itself.
  MotifLineForm::operator+=(innerForm);
  if (inner != nullptr) *inner = innerForm;
  // The inner form stretches and the title keeps its own height above it.
  MotifLineForm::Arrange(static_cast<MotifComponent *>(innerForm));
}

void MotifBorderLineForm::Arrange(int k) {
  // The index counts the children of the inner form; the title is not among them.
  if (innerForm != nullptr) innerForm->Arrange(k);
}

void MotifBorderLineForm::Arrange(MotifComponent *child) {
  if (innerForm != nullptr) innerForm->Arrange(child);
}

MotifBorderLineForm &MotifBorderLineForm::operator+=(MotifComponent *child) {
  // The child goes to the inner form but this form is returned, so chained additions end up in the
  // inner form as well. The child's widget should therefore have been created in the inner form,
  // whose attachments apply only to its own child widgets.
  if (innerForm != nullptr) *innerForm += child;
  return *this;
}

MotifSeparator *MotifBorderLineForm::addSeparator(char style) {
  return innerForm != nullptr ? innerForm->addSeparator(style) : nullptr;
}

void MotifBorderLineForm::addSpace(int pixels) {
  if (innerForm != nullptr) innerForm->addSpace(pixels);
}

void MotifBorderLineForm::addCharSpace(int n) {
  if (innerForm != nullptr) innerForm->addCharSpace(n);
}

void MotifBorderLineForm::addRowForm(MotifLineForm **out, const char *formName) {
  if (innerForm != nullptr) innerForm->addRowForm(out, formName);
}

void MotifBorderLineForm::addColumnForm(MotifLineForm **out, const char *formName) {
  if (innerForm != nullptr) innerForm->addColumnForm(out, formName);
}

void MotifBorderLineForm::setMargin(int m) {
  // Only the distance inside the inner form changes; the frame and the title stay where they are.
  if (innerForm != nullptr) innerForm->setMargin(m);
}

void MotifBorderLineForm::clear() {
  // Empties the inner form but keeps it, so the title and the frame remain and a pointer obtained
  // through inner stays valid.
  if (innerForm != nullptr) innerForm->clear();
}

void MotifBorderLineForm::setTitel(const char *text) {
  if (titleLabel != nullptr) titleLabel->setLabel(text);
}

// ---- MotifLabelForm ------------------------------------------------------------------------

MotifLabelForm::MotifLabelForm(MotifComponent *parent, const char *name, const char *text, char align)
    : MotifLineForm(parent, name, 0), label(nullptr) {
  build(text, align);
}

MotifLabelForm::MotifLabelForm(MotifComponent *parent, const char *name, int msgno, char align)
    : MotifLineForm(parent, name, 0), label(nullptr) {
  build(MotifMessage(msgno), align);
}

void MotifLabelForm::build(const char *text, char align) {
  label = new ("MotifLabelForm", "MotifLabel", "label") MotifLabel(this, nullptr, text, align);
  *this += label;
  // The label is the only child and is attached on all four sides, so it grows with the form.
  Arrange(0);
  // A shadow of 1 and a margin of 6 put the label 7 pixels inside the form's edge.
  setBorderAndMargin(1, 6);
}

void MotifLabelForm::setLabel(const char *text) {
  if (label != nullptr) label->setLabel(text);
}

void MotifLabelForm::setLabel(int msgno) {
  if (label != nullptr) label->setLabel(msgno);
}
