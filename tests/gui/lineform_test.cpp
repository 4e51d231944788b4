// Holds the display: 24
//
// Tests of the line form on real widgets: the attachments of every arranging
// case read back from the children, the resulting geometry, spacers in
// pixels and characters, margins and borders, clearing and growth; the
// separator's styles, drag handler and cursor; the paned form's split by
// value and by an XTest drag of its separator; the list and the row-column.
#include "widget_test.h"
#include "widget_values.h"

#include <X11/Shell.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/Separator.h>

#include <string>
#include <vector>

#include "motiflineform.h"
#include "motiflist.h"
#include "motifmemory.h"

namespace guitest {
namespace {

// A child whose deletion is seen.
class Probe : public MotifComponent {
 public:
  // XmCreateLabel returns an unmanaged widget, hence the manage() call after it is wrapped. The
  // counter is borrowed from the test and has to outlive the probe.
  Probe(MotifComponent *parent, int *deleted) : MotifComponent("probe"), deleted(deleted) {
    setWidget(XmCreateLabel(parent->getWidget(), const_cast<char *>("probe"), nullptr, 0));
    manage();
  }
  // Adds one to the test's counter, so a total of 3 after clearing three probes shows that each
  // was deleted once.
  ~Probe() override { ++*deleted; }

 private:
  int *deleted;
};

std::vector<Widget> childWidgets(MotifLineForm *form);

// Keeps one tested form at a time in a shell of its own. The component at the root, either holder
// or form, owns the rest through the forms' child lists. The shell is a bare widget that
// deleteAll() leaves alone, so a test that builds several forms destroys each shell itself.
class LineForm : public WidgetTest {
 protected:
  // The components go before the base fixture is torn down. After a test that called deleteAll()
  // itself both pointers are null, and deleting null does nothing.
  void TearDown() override {
    deleteAll();
    WidgetTest::TearDown();
  }
  // A shell of the given size holding one line form of that orientation.
  MotifLineForm *makeForm(char orientation, int width = 200, int height = 300) {
    // The fixed size makes the expected geometry computable. The shell stays unrealized until a
    // test calls show(), which is enough for tests that just read attachments back as resources.
    shell = XtVaCreatePopupShell("lineform", topLevelShellWidgetClass, topLevel, XmNx, 20, XmNy, 20, XmNwidth,
                                 width, XmNheight, height, nullptr);
    MotifLineForm *outer = new MotifLineForm(shell, "form");
    // The constructor that takes a shell has no orientation argument, so the outer form is itself
    // the tested ' ' form. holder stays null, and deleteAll() then deletes form directly.
    if (orientation == ' ') {
      form = outer;
      return form;
    }
    // The orientation needs the component constructor: the outer form
    // holds the tested one, filling the shell.
    holder = outer;
    form = new MotifLineForm(holder, "tested", orientation, 0);
    *holder += form;
    // An only child with k 0 is attached to the form on its four sides, so the tested form gets
    // the full size of the shell.
    holder->Arrange(0);
    return form;
  }
  // Children of the tested form: empty nested forms.
  std::vector<MotifComponent *> addChildren(int n) {
    // The returned pointers are borrowed, since the form deletes its children. In a form that was
    // empty before, the index in this vector is also the index that Arrange() counts.
    std::vector<MotifComponent *> added;
    for (int i = 0; i < n; i++) {
      MotifLineForm *child = new MotifLineForm(form, ("child" + std::to_string(i)).c_str(), 0);
      *form += child;
      added.push_back(child);
    }
    return added;
  }
  // The outermost form, which deletes the tested one with it.
  void deleteAll() {
    // With a holder, deleting it takes the tested form along as its child. Both pointers must be
    // cleared: makeForm(' ') does not set holder, so a stale one from an earlier 'C' form would be
    // deleted a second time. Clearing also lets TearDown() call this again.
    delete (holder != nullptr ? holder : form);
    holder = nullptr;
    form = nullptr;
  }
  Widget shell = nullptr;
  MotifLineForm *holder = nullptr;
  MotifLineForm *form = nullptr;
};

// One edge of a child as a short code: "-" not attached, "F" the form, "W<i>"
// child i, "P<n>" position n.
std::string edge(Widget w, const char *attachment, const char *widgetResource, const char *positionResource,
                 const std::vector<MotifComponent *> &children) {
  // The variable types must match the resources, because XtVaGetValues writes through the pointers
  // with the size of the resource: one byte for an attachment, a pointer for a widget, an int for
  // a position.
  unsigned char kind = XmATTACH_NONE;
  Widget target = nullptr;
  int position = 0;
  XtVaGetValues(w, attachment, &kind, widgetResource, &target, positionResource, &position, nullptr);
  switch (kind) {
    case XmATTACH_NONE:
      return "-";
    case XmATTACH_FORM:
      return "F";
    case XmATTACH_WIDGET:
      // The widget is turned into its index, so that expectations can be written as text. A
      // neighbour outside the given children gives "W?", which no expected string contains.
      for (size_t i = 0; i < children.size(); i++)
        if (children[i]->getWidget() == target) return "W" + std::to_string(i);
      return "W?";
    case XmATTACH_POSITION:
      return "P" + std::to_string(position);
    default:
      // Other kinds, such as an attachment to the opposite side, show as their number. The
      // unsigned char is promoted to int here and so is printed in digits.
      return "?" + std::to_string(kind);
  }
}

// Top, bottom, left and right of a child.
std::string edges(MotifComponent *child, const std::vector<MotifComponent *> &children) {
  // "W0 W2 F F" reads as: below child 0, above child 2, and attached to the form at the left and
  // right. "F - F F" leaves the bottom free, so the child keeps its own height.
  Widget w = child->getWidget();
  return edge(w, XmNtopAttachment, XmNtopWidget, XmNtopPosition, children) + " " +
         edge(w, XmNbottomAttachment, XmNbottomWidget, XmNbottomPosition, children) + " " +
         edge(w, XmNleftAttachment, XmNleftWidget, XmNleftPosition, children) + " " +
         edge(w, XmNrightAttachment, XmNrightWidget, XmNrightPosition, children);
}

// Selects the Arrange() overload under test: orientation with k, k alone, or a component.
// BY_STRANGER uses the component overload with a form that was not added to the child list.
enum ArrangeCall { BY_ORIENTATION, BY_INDEX, BY_CHILD, BY_STRANGER };

// One row of the table below. Fields that the chosen call does not use are left at 0.
struct ArrangeCase {
  const char *title;
  char formOrientation;
  int children;
  ArrangeCall call;
  char orientation;  // BY_ORIENTATION
  int k;             // BY_ORIENTATION, BY_INDEX; the child's index for BY_CHILD
  // One string per child in the order of adding, in the format of edges().
  std::vector<std::string> expected;
  int fractionBase;  // 0: not checked
};

// A k of 0 or more names the stretching child: those before it chain from the start, those after
// it from the end. With three in a column and k 1, child 0 hangs from the top, child 2 stands on
// the bottom and child 1 is tied to both. A k of -2 stretches the last child, and -1 gives equal
// shares by positions. Across the form, children are attached at both sides.
const ArrangeCase kArrangeCases[] = {
    {"one child, k 0, column", 'C', 1, BY_INDEX, 0, 0, {"F F F F"}, 0},
    {"one child, k -2, column", 'C', 1, BY_INDEX, 0, -2, {"F F F F"}, 0},
    {"one child, k 0, row", 'R', 1, BY_INDEX, 0, 0, {"F F F F"}, 0},
    {"one child, k -2, row", 'R', 1, BY_INDEX, 0, -2, {"F F F F"}, 0},
    {"three in a column, k 1", 'C', 3, BY_INDEX, 0, 1, {"F - F F", "W0 W2 F F", "- F F F"}, 0},
    {"three in a column, k 0", 'C', 3, BY_INDEX, 0, 0, {"F W1 F F", "- W2 F F", "- F F F"}, 0},
    {"three in a column, k -2", 'C', 3, BY_INDEX, 0, -2, {"F - F F", "W0 - F F", "W1 F F F"}, 0},
    {"three in a row, k 1", 'R', 3, BY_INDEX, 0, 1, {"F F F -", "F F W0 W2", "F F - F"}, 0},
    {"four in a row, k -1", 'R', 4, BY_INDEX, 0, -1, {"F F P0 P1", "F F P1 P2", "F F P2 P3", "F F P3 P4"}, 4},
    {"three in a column, k -1", 'C', 3, BY_INDEX, 0, -1, {"P0 P1 F F", "P1 P2 F F", "P2 P3 F F"}, 3},
    {"column form arranged as a row", 'C', 2, BY_ORIENTATION, 'R', 1, {"F F F -", "F F W0 F"}, 0},
    {"row form arranged as a column", 'R', 2, BY_ORIENTATION, 'C', 0, {"F W1 F F", "- F F F"}, 0},
    {"k -1 with orientation ' ' does nothing", 'C', 2, BY_ORIENTATION, ' ', -1, {"- - - -", "- - - -"}, 0},
    {"the child itself", 'C', 3, BY_CHILD, 0, 2, {"F - F F", "W0 - F F", "W1 F F F"}, 0},
    {"a non-child gives k 0", 'C', 3, BY_STRANGER, 0, 0, {"F W1 F F", "- W2 F F", "- F F F"}, 0},
    {"a ' ' form arranges as a row", ' ', 2, BY_INDEX, 0, 0, {"F F F W1", "F F - F"}, 0},
    {"k beyond the children stretches the last", 'C', 2, BY_INDEX, 0, 5, {"F - F F", "W0 F F F"}, 0},
    {"empty form: nothing", 'C', 0, BY_INDEX, 0, 0, {}, 0},
};

TEST_F(LineForm, ArrangeAttachesEveryCase) {
  START_APPLICATION(24);
  for (const ArrangeCase &c : kArrangeCases) {
    // The cases share the same assertion lines, so the title is what tells a failing case apart.
    SCOPED_TRACE(c.title);
    makeForm(c.formOrientation);
    std::vector<MotifComponent *> children = addChildren(c.children);
    // Its widget is created under the form's widget, but without += the component is not in the
    // child list, so Arrange() cannot find it and falls back to k 0.
    MotifLineForm stranger(form, "stranger", 0);
    switch (c.call) {
      case BY_ORIENTATION:
        form->Arrange(c.orientation, c.k);
        break;
      case BY_INDEX:
        form->Arrange(c.k);
        break;
      case BY_CHILD:
        // Here k is the index of the child to pass. Index 2 of three children must give the same
        // edges as k -2, because it is the last one.
        form->Arrange(children[size_t(c.k)]);
        break;
      case BY_STRANGER:
        form->Arrange(&stranger);
        break;
    }
    // Guards the indexing of c.expected below. For the empty form both sizes are 0, so that case
    // passes once Arrange() returns.
    ASSERT_EQ(children.size(), c.expected.size());
    for (size_t i = 0; i < children.size(); i++) EXPECT_EQ(edges(children[i], children), c.expected[i]) << i;
    // Equal shares need as many fractions as children. With four children the base is 4 and child
    // i spans positions i to i + 1, a quarter of the form.
    if (c.fractionBase != 0) {
      int base = 0;
      XtVaGetValues(form->getWidget(), XmNfractionBase, &base, nullptr);
      EXPECT_EQ(base, c.fractionBase);
    }
    // The next makeForm() overwrites the form and shell pointers, so both the components and the
    // widgets of this case have to go now.
    deleteAll();
    XtDestroyWidget(shell);
  }
}

// What the attachments make of a 300-pixel column: the spacers keep their
// heights at the edges and the stretching child takes the rest.
TEST_F(LineForm, StretchingChildTakesTheRemainingSpace) {
  START_APPLICATION(24);
  makeForm('C', 200, 300);
  form->addSpace(20);
  MotifLineForm *middle = new MotifLineForm(form, "middle", 0);
  *form += middle;
  form->addSpace(30);
  // A spacer is a child like any other, so the middle form has index 1. It starts below the first
  // spacer at 20 and gets 300 - 20 - 30 = 250 pixels.
  form->Arrange(1);
  // The form computes positions and sizes for realized widgets, so the geometry is read after the
  // shell is shown.
  show(shell);
  Position y = 0;
  Dimension width = 0, height = 0;
  XtVaGetValues(middle->getWidget(), XmNy, &y, XmNwidth, &width, XmNheight, &height, nullptr);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(height, 250);
  EXPECT_EQ(width, 200);

  // k 0: the first spacer takes all that the children below it leave.
  XtDestroyWidget(shell);
  deleteAll();
  makeForm('C', 200, 300);
  MotifLineForm *top = new MotifLineForm(form, "top", 0);
  *form += top;
  form->addSpace(20);
  form->addSpace(30);
  // The nested form at index 0 stretches here. The two spacers chain up from the bottom and take
  // 20 + 30 pixels, which leaves it 250 from y 0.
  form->Arrange(0);
  show(shell);
  XtVaGetValues(top->getWidget(), XmNy, &y, XmNheight, &height, nullptr);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(height, 250);
}

// The managed children of a form in the order they were added.
std::vector<Widget> childWidgets(MotifLineForm *form) { return managedChildren(form->getWidget()); }

// The amount is in characters or pixels depending on the flag, while the expected size is in
// pixels in both cases.
struct SpaceCase {
  char formOrientation;
  bool characters;
  float amount;
  bool width;  // the spacer's width is set, else its height
  int expected;
  unsigned char separatorOrientation;
};

TEST_F(LineForm, SpacersHaveTheirSizeAlongTheForm) {
  START_APPLICATION(24);
  // The pinned font 8x13: characters 8 wide and 13 high.
  const SpaceCase cases[] = {
      {'R', false, 17, true, 17, XmHORIZONTAL},  {'C', false, 17, false, 17, XmVERTICAL},
      {' ', false, 17, false, 17, XmVERTICAL},   {'C', true, 0.5f, false, 6, XmVERTICAL},
      {'R', true, 0.5f, true, 4, XmHORIZONTAL},  {'R', true, 3, true, 24, XmHORIZONTAL},
      {'C', true, 2, false, 26, XmVERTICAL},
  };
  for (const SpaceCase &c : cases) {
    SCOPED_TRACE(std::string("form '") + c.formOrientation + "' " + (c.characters ? "characters " : "pixels ") +
                 std::to_string(c.amount));
    makeForm(c.formOrientation);
    if (!c.characters) {
      // In pixels the amount is the size itself: 17 becomes the width in a row, and the height in
      // a column or in a ' ' form.
      form->addSpace(int(c.amount));
    } else if (c.amount == float(int(c.amount))) {
      // A whole amount goes through the int overload and a fractional one through the float
      // overload, so both are covered. Three characters along a row are 3 * 8 = 24 pixels, two
      // along a column 2 * 13 = 26.
      form->addCharSpace(int(c.amount));
    } else {
      // A fraction of a pixel is dropped: half a character in a column is 0.5 * 13 = 6.5 and gives
      // 6, in a row 0.5 * 8 = 4.
      form->addCharSpace(c.amount);
    }
    std::vector<Widget> widgets = childWidgets(form);
    // One call adds exactly one managed widget. The check also guards widgets[0].
    ASSERT_EQ(widgets.size(), 1u);
    Dimension width = 0, height = 0;
    unsigned char orientation = 0, type = 0;
    XtVaGetValues(widgets[0], XmNwidth, &width, XmNheight, &height, XmNorientation, &orientation,
                  XmNseparatorType, &type, nullptr);
    // Just the size along the form is compared, since the other one comes from the attachments or
    // from Motif's defaults.
    EXPECT_EQ(c.width ? width : height, c.expected);
    EXPECT_EQ(orientation, c.separatorOrientation);
    // A spacer is a separator widget that draws no line.
    EXPECT_EQ(type, XmNO_LINE);
    deleteAll();
    XtDestroyWidget(shell);
  }
}

TEST_F(LineForm, MarginsAndBorders) {
  START_APPLICATION(24);
  makeForm(' ');
  // Reads the current values at each call as "shadow width height", so one string comparison
  // covers the three resources.
  auto read = [&] {
    Dimension shadow = 0, marginWidth = 0, marginHeight = 0;
    XtVaGetValues(form->getWidget(), XmNshadowThickness, &shadow, XmNmarginWidth, &marginWidth, XmNmarginHeight,
                  &marginHeight, nullptr);
    return std::to_string(shadow) + " " + std::to_string(marginWidth) + " " + std::to_string(marginHeight);
  };
  // The initial shadow is read instead of assumed, because setMargin() is expected to leave it as
  // it was.
  Dimension shadow = 0;
  XtVaGetValues(form->getWidget(), XmNshadowThickness, &shadow, nullptr);
  std::string initialShadow = std::to_string(shadow);
  form->setMargin(5);
  EXPECT_EQ(read(), initialShadow + " 5 5");
  // Zero does not reset a margin: the 5 from the call before stays. setBorder(0) below behaves the
  // same way.
  form->setMargin(0);
  EXPECT_EQ(read(), initialShadow + " 5 5");
  // The border sets the shadow and both margins to its own thickness, so the margin of 5 is
  // replaced by 3.
  form->setBorder(3);
  EXPECT_EQ(read(), "3 3 3");
  form->setBorder(0);
  EXPECT_EQ(read(), "3 3 3");
  // The margin is counted from the inside of the border, so the resource gets 1 + 6 = 7.
  form->setBorderAndMargin(1, 6);
  EXPECT_EQ(read(), "1 7 7");
  // Unlike the two single setters, this one applies zeros too, which makes it the way back to a
  // bare form.
  form->setBorderAndMargin(0, 0);
  EXPECT_EQ(read(), "0 0 0");

  // A margin given to the constructor sets both.
  MotifLineForm *margined = new MotifLineForm(form, "margined", 'C', 4);
  *form += margined;
  Dimension marginWidth = 0, marginHeight = 0;
  XtVaGetValues(margined->getWidget(), XmNmarginWidth, &marginWidth, XmNmarginHeight, &marginHeight, nullptr);
  EXPECT_EQ(marginWidth, 4);
  EXPECT_EQ(marginHeight, 4);

  // 0 lets the form grow and shrink with its children, 1 only lets it grow.
  form->setResizePolicy(0);
  unsigned char policy = 0;
  XtVaGetValues(form->getWidget(), XmNresizePolicy, &policy, nullptr);
  EXPECT_EQ(policy, XmRESIZE_ANY);
  form->setResizePolicy(1);
  XtVaGetValues(form->getWidget(), XmNresizePolicy, &policy, nullptr);
  EXPECT_EQ(policy, XmRESIZE_GROW);
}

TEST_F(LineForm, NestedFormsAndSeparators) {
  START_APPLICATION(24);
  makeForm(' ');
  MotifLineForm *row = nullptr, *column = nullptr;
  // The new form is handed back through the pointer argument and is already a child of this one,
  // so no += follows and the parent deletes it.
  form->addRowForm(&row, "row");
  form->addColumnForm(&column, "column");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(row->getOrientation(), 'R');
  EXPECT_EQ(column->getOrientation(), 'C');
  EXPECT_STREQ(XtName(row->getWidget()), "row");
  EXPECT_EQ(XtParent(column->getWidget()), form->getWidget());

  // A separator lies across its form: vertical in a row and in a ' ' form.
  struct {
    MotifLineForm *in;
    char style;
    unsigned char orientation;
    unsigned char type;
  } cases[] = {
      {row, 'S', XmVERTICAL, XmSINGLE_LINE},
      {column, 'D', XmHORIZONTAL, XmDOUBLE_LINE},
      {form, 'N', XmVERTICAL, XmNO_LINE},
      // Any other style keeps the Motif default.
      {column, 'Q', XmHORIZONTAL, XmSHADOW_ETCHED_IN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.style);
    MotifSeparator *separator = c.in->addSeparator(c.style);
    ASSERT_NE(separator, nullptr);
    unsigned char orientation = 0, type = 0;
    // Starts at a value other than the expected 0, so the check cannot pass on an untouched
    // variable.
    Dimension margin = 9;
    XtVaGetValues(separator->getWidget(), XmNorientation, &orientation, XmNseparatorType, &type, XmNmargin, &margin,
                  nullptr);
    EXPECT_EQ(orientation, c.orientation);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(margin, 0);
  }
}

TEST_F(LineForm, DeletingAndClearingDeleteTheChildren) {
  START_APPLICATION(24);
  makeForm('C');
  int deleted = 0;
  std::vector<Widget> widgets;
  for (int i = 0; i < 3; i++) {
    Probe *probe = new Probe(form, &deleted);
    *form += probe;
    // The widget is noted now because clear() deletes the probe that could be asked for it.
    widgets.push_back(probe->getWidget());
  }
  form->Arrange(1);
  // Clearing is tested on a realized form, where widgets have windows and a computed layout.
  show(shell);
  form->clear();
  EXPECT_EQ(deleted, 3);
  for (Widget w : widgets) EXPECT_FALSE(XtIsManaged(w));

  // Cleared, the realized form fills and arranges again as a new one.
  std::vector<MotifComponent *> children = addChildren(2);
  // The expected edges name the new children alone, so nothing of the three cleared probes is left
  // in the list or in the attachments.
  form->Arrange(0);
  EXPECT_EQ(edges(children[0], children), "F W1 F F");
  EXPECT_EQ(edges(children[1], children), "- F F F");
  form->clear();
  form->addSpace(20);
  MotifLineForm *middle = new MotifLineForm(form, "middle", 0);
  *form += middle;
  form->addSpace(30);
  form->Arrange(1);
  // The form is already on the screen, so the new layout needs some event handling before the
  // geometry is read.
  pumpFor(50);
  Position y = 0;
  Dimension height = 0;
  XtVaGetValues(middle->getWidget(), XmNy, &y, XmNheight, &height, nullptr);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(height, 250);
  // The list holds the middle form as well, at index 1. Index 2 is the lower spacer, which starts
  // at 300 - 30 = 270.
  std::vector<Widget> spacers = childWidgets(form);
  ASSERT_EQ(spacers.size(), 3u);
  XtVaGetValues(spacers[2], XmNy, &y, XmNheight, &height, nullptr);
  EXPECT_EQ(y, 270);
  EXPECT_EQ(height, 30);

  *form += new Probe(form, &deleted);
  // The last probe is still a child of the form. Deleting the form here, while the counter is in
  // scope, brings it from 3 to 4.
  deleteAll();
  EXPECT_EQ(deleted, 4);
}

TEST_F(LineForm, ChildListGrowsByTenAndReportsWhenItCannot) {
  START_APPLICATION(24);
  makeForm('C');
  // 25 children take the list past its first ten entries more than once. The last child at P24 P25
  // shows that none was lost or moved on the way.
  std::vector<MotifComponent *> children = addChildren(25);
  form->Arrange(-1);
  int base = 0;
  XtVaGetValues(form->getWidget(), XmNfractionBase, &base, nullptr);
  EXPECT_EQ(base, 25);
  EXPECT_EQ(edges(children[24], children), "P24 P25 F F");
  deleteAll();
  XtDestroyWidget(shell);

  // A list of ten that cannot take an eleventh.
  makeForm('C');
  children = addChildren(10);
  // Created before the limit is set, so that the refusal hits the growing child list and not the
  // making of this form.
  MotifLineForm *eleventh = new MotifLineForm(form, "eleventh", 0);
  // 15 pointers is more than the full list of ten needs and less than its next size, so the next
  // += has to fail.
  MemSetSingleMaximum(int(sizeof(MotifComponent *)) * 15);
  testing::internal::CaptureStderr();
  *form += eleventh;
  std::string message = testing::internal::GetCapturedStderr();
  // Put back to 0 at once, as the limit is a global setting that would reach the allocations of
  // everything after it.
  MemSetSingleMaximum(0);
  // The allocator reports its refusal first.
  const std::string report = "new list is NULL\n";
  // Just the end of the captured text is compared, because the wording of the allocator's own
  // report is not part of this test.
  EXPECT_TRUE(message.size() >= report.size() && message.substr(message.size() - report.size()) == report)
      << message;
  form->Arrange(-1);
  XtVaGetValues(form->getWidget(), XmNfractionBase, &base, nullptr);
  // A base of 10 shows that the refused form was not counted and that the old list is still
  // usable.
  EXPECT_EQ(base, 10);
  // The form did not take the eleventh child and will not delete it, so it still belongs to the
  // test.
  delete eleventh;
}

// Shadow and margins of a form.
std::string frame(Widget w) {
  Dimension shadow = 0, marginWidth = 0, marginHeight = 0;
  XtVaGetValues(w, XmNshadowThickness, &shadow, XmNmarginWidth, &marginWidth, XmNmarginHeight, &marginHeight,
                nullptr);
  return std::to_string(shadow) + " " + std::to_string(marginWidth) + " " + std::to_string(marginHeight);
}

// Puts a component around a widget that other code created, because edges() takes components and
// the label inside a framed form is reached here just as a widget.
class Wrapped : public MotifComponent {
 public:
  explicit Wrapped(Widget w) : MotifComponent("wrapped") { setWidget(w); }
};

TEST_F(LineForm, BorderFormFramesATitleOverItsInnerForm) {
  START_APPLICATION(24);
  makeForm('C');
  MotifLineForm *inner = nullptr;
  // The content form is returned through the last argument. The orientation 'R' goes to that inner
  // form, while title and content are stacked in any case.
  MotifBorderLineForm *border = new MotifBorderLineForm(form, "box", 'R', "Title", &inner);
  *form += border;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(frame(border->getWidget()), "2 2 2");
  EXPECT_EQ(frame(inner->getWidget()), "0 10 10");
  EXPECT_EQ(inner->getOrientation(), 'R');
  EXPECT_STREQ(XtName(border->getWidget()), "box");

  std::vector<Widget> parts = childWidgets(border);
  // The frame itself has two children, the title label and the inner form, in this order. The
  // indexes below depend on it.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(labelText(parts[0]), "Title");
  unsigned char alignment = 0;
  XtVaGetValues(parts[0], XmNalignment, &alignment, nullptr);
  EXPECT_EQ(alignment, XmALIGNMENT_BEGINNING);
  EXPECT_EQ(parts[1], inner->getWidget());
  Wrapped title(parts[0]), innerPart(parts[1]);
  std::vector<MotifComponent *> framed = {&title, &innerPart};
  // The title keeps its height at the top, and the inner form is attached below it and takes the
  // rest of the frame.
  EXPECT_EQ(edges(&title, framed), "F - F F");
  EXPECT_EQ(edges(&innerPart, framed), "W0 F F F");

  // The layout operations reach the inner form.
  MotifLineForm *first = new MotifLineForm(inner, "first", 0);
  *border += first;
  border->addSpace(5);
  border->addCharSpace(1);
  EXPECT_NE(border->addSeparator('S'), nullptr);
  MotifLineForm *row = nullptr, *column = nullptr;
  border->addRowForm(&row, "row");
  border->addColumnForm(&column, "column");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(column, nullptr);
  // The six calls on the frame added their children to the inner form: the first form, a 5-pixel
  // spacer, a spacer one character (8 pixels) wide, the separator, the row and the column. Widths
  // are checked because the inner form is a row.
  std::vector<Widget> content = childWidgets(inner);
  ASSERT_EQ(content.size(), 6u);
  EXPECT_EQ(content[0], first->getWidget());
  Dimension width = 0;
  XtVaGetValues(content[1], XmNwidth, &width, nullptr);
  EXPECT_EQ(width, 5);
  XtVaGetValues(content[2], XmNwidth, &width, nullptr);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(XtParent(row->getWidget()), inner->getWidget());
  // Child 0 stretches, so its right edge is tied to the next child instead of being left free.
  border->Arrange(0);
  unsigned char right = 0;
  XtVaGetValues(first->getWidget(), XmNrightAttachment, &right, nullptr);
  EXPECT_EQ(right, XmATTACH_WIDGET);
  // The column is the last of the six. As the stretching child it is tied to its left neighbour
  // and to the right edge of the form.
  border->Arrange(static_cast<MotifComponent *>(column));
  unsigned char left = 0;
  XtVaGetValues(column->getWidget(), XmNleftAttachment, &left, XmNrightAttachment, &right, nullptr);
  EXPECT_EQ(left, XmATTACH_WIDGET);
  EXPECT_EQ(right, XmATTACH_FORM);
  // The margin goes to the inner form, while the frame keeps its border of 2.
  border->setMargin(3);
  EXPECT_EQ(frame(inner->getWidget()), "0 3 3");
  EXPECT_EQ(frame(border->getWidget()), "2 2 2");
  border->setTitel("Renamed");
  EXPECT_EQ(labelText(parts[0]), "Renamed");
  // Empties the inner form and keeps the frame's own two children, so the box can be filled again
  // under the same title.
  border->clear();
  EXPECT_TRUE(childWidgets(inner).empty());
  EXPECT_EQ(childWidgets(border).size(), 2u);

  // The pointer for the inner form may be null when the caller does not need it. No text is
  // registered for 1234, so the title shows the number between question marks.
  MotifBorderLineForm *numbered = new MotifBorderLineForm(form, "numbered", 'C', 1234, nullptr);
  *form += numbered;
  EXPECT_EQ(labelText(childWidgets(numbered)[0]), "?1234?");
}

TEST_F(LineForm, LabelFormFramesOneLabel) {
  START_APPLICATION(24);
  makeForm('C');
  MotifLabelForm *labelled = new MotifLabelForm(form, "note", "Note", 'R');
  MotifLabelForm *numbered = new MotifLabelForm(form, "numbered", 1234, 'L');
  *form += labelled;
  *form += numbered;
  // The same values as setBorderAndMargin(1, 6) gives: a shadow of 1 and margins of 1 + 6.
  EXPECT_EQ(frame(labelled->getWidget()), "1 7 7");
  std::vector<Widget> parts = childWidgets(labelled);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(labelText(parts[0]), "Note");
  unsigned char alignment = 0;
  XtVaGetValues(parts[0], XmNalignment, &alignment, nullptr);
  EXPECT_EQ(alignment, XmALIGNMENT_END);
  Wrapped label(parts[0]);
  std::vector<MotifComponent *> only = {&label};
  // The label is the only child and fills the form, so the alignment decides where its text
  // stands.
  EXPECT_EQ(edges(&label, only), "F F F F");
  labelled->setLabel("Changed");
  EXPECT_EQ(labelText(parts[0]), "Changed");
  labelled->setLabel(77);
  EXPECT_EQ(labelText(parts[0]), "?77?");
  EXPECT_EQ(labelText(childWidgets(numbered)[0]), "?1234?");
}

// The cursor shown at the pointer, by its size and hot spot.
std::string cursorShape(Display *display) {
  // Asks the server for the cursor it displays at this moment, wherever the pointer is. Callers
  // therefore move the pointer first. The pixels are not compared, so two cursors of equal size
  // and hot spot count as the same.
  XFixesCursorImage *image = XFixesGetCursorImage(display);
  if (image == nullptr) return "none";
  std::string shape = std::to_string(image->width) + "x" + std::to_string(image->height) + "@" +
                      std::to_string(image->xhot) + "," + std::to_string(image->yhot);
  // The image is allocated by the library for the caller, and the text has been copied out of it
  // by now.
  XFree(image);
  return shape;
}

// One call of the motion function: code 1 is the press, 2 a move, 3 the release, with the position
// on the root window.
struct Motion {
  int code, x, y;
};

void recordMotion(void *data, int code, int x, int y) {
  // data is the vector given to setMotionFunction(), which has to stay alive as long as drags can
  // report to it.
  static_cast<std::vector<Motion> *>(data)->push_back({code, x, y});
}

class Separator : public LineForm {
 protected:
  // The cursor font glyph as the server shows it.
  std::string referenceShape(unsigned glyph) {
    // Placed at 600, 600, away from the tested shell at 20, 20, so the two do not cover each
    // other.
    Widget reference = XtVaCreatePopupShell("reference", topLevelShellWidgetClass, topLevel, XmNx, 600, XmNy, 600,
                                            XmNwidth, 60, XmNheight, 40, nullptr);
    Widget face = XtVaCreateManagedWidget("face", xmLabelWidgetClass, reference, XmNwidth, 60, XmNheight, 40,
                                          nullptr);
    show(reference);
    Cursor cursor = XCreateFontCursor(display, glyph);
    // The window exists only once the shell is shown. The label inside sets no cursor of its own
    // and so inherits this one from its parent window.
    XDefineCursor(display, XtWindow(reference), cursor);
    movePointer(face, 30, 20);
    std::string shape = cursorShape(display);
    XFreeCursor(display, cursor);
    XtDestroyWidget(reference);
    // Lets the destruction take effect before the caller puts up its next shell.
    pumpFor(20);
    return shape;
  }
};

TEST_F(Separator, MovableSeparatorReportsTheDragOnTheRootAndShowsADoubleArrow) {
  START_APPLICATION(24);
  int event = 0, error = 0, major = 2, minor = 0;
  ASSERT_TRUE(XFixesQueryExtension(display, &event, &error));
  // A client has to announce its XFixes version before other requests of the extension, here the
  // reading of the cursor image.
  XFixesQueryVersion(display, &major, &minor);
  std::string horizontalArrow = referenceShape(XC_sb_h_double_arrow);
  std::string verticalArrow = referenceShape(XC_sb_v_double_arrow);
  // If both arrows had the same size and hot spot, the comparisons below could not tell them
  // apart.
  ASSERT_NE(horizontalArrow, verticalArrow);

  makeForm('R', 300, 100);
  MotifLineForm *left = new MotifLineForm(form, "left", 0);
  *form += left;
  MotifSeparator *vertical = form->addSeparator('D');
  XtVaSetValues(vertical->getWidget(), XmNwidth, 10, nullptr);
  MotifLineForm *right = new MotifLineForm(form, "right", 0);
  *form += right;
  form->Arrange(-1);
  std::vector<Motion> motions;
  vertical->setMotionFunction(recordMotion, &motions);

  // Not movable yet: a drag calls nothing.
  show(shell);
  Widget w = vertical->getWidget();
  // The function is set but the moving type is not, so this shows that the function alone does not
  // make a separator movable.
  drag(w, 5, 50, 40, 60);
  EXPECT_TRUE(motions.empty());

  vertical->setMovingType(1);
  // The pointer first leaves for the left form and then enters the separator, so the cursor read
  // next is the one shown on entering.
  movePointer(left->getWidget(), 5, 5);
  movePointer(w, 5, 50);
  EXPECT_EQ(cursorShape(display), horizontalArrow);
  drag(w, 5, 50, 45, 70);
  // Press, at least one move and release. The check also guards front() and back() below.
  ASSERT_GE(motions.size(), 3u);
  int fromX, fromY, toX, toY;
  // The root positions are computed after the drag and still fit its start, because the separator
  // just reports the motion and does not move itself.
  rootPosition(w, 5, 50, &fromX, &fromY);
  rootPosition(w, 45, 70, &toX, &toY);
  EXPECT_EQ(motions.front().code, 1);
  EXPECT_EQ(motions.front().x, fromX);
  EXPECT_EQ(motions.front().y, fromY);
  for (size_t i = 1; i + 1 < motions.size(); i++) EXPECT_EQ(motions[i].code, 2) << i;
  EXPECT_EQ(motions.back().code, 3);
  EXPECT_EQ(motions.back().x, toX);
  EXPECT_EQ(motions.back().y, toY);

  // Turned off: no calls, the arrow gone.
  motions.clear();
  vertical->setMovingType(0);
  movePointer(left->getWidget(), 5, 5);
  movePointer(w, 5, 50);
  EXPECT_NE(cursorShape(display), horizontalArrow);
  drag(w, 5, 50, 40, 60);
  EXPECT_TRUE(motions.empty());

  // A separator across a column shows the vertical arrow.
  MotifLineForm *column = nullptr;
  // Deletes the left and right forms and the first separator, so their pointers and the widget w
  // must not be used from here on.
  form->clear();
  form->addColumnForm(&column, "column");
  form->Arrange(0);
  MotifLineForm *upper = new MotifLineForm(column, "upper", 0);
  *column += upper;
  MotifSeparator *horizontal = column->addSeparator('S');
  XtVaSetValues(horizontal->getWidget(), XmNheight, 10, nullptr);
  *column += new MotifLineForm(column, "lower", 0);
  column->Arrange(-1);
  horizontal->setMovingType(1);
  pumpFor(50);
  movePointer(upper->getWidget(), 5, 5);
  movePointer(horizontal->getWidget(), 50, 5);
  EXPECT_EQ(cursorShape(display), verticalArrow);
}

// ---- Paned form ------------------------------------------------------------------------

class PanedForm : public LineForm {
 protected:
  // Works in root coordinates, since the separator under the pointer moves along with the drag and
  // positions relative to it would shift. Events are handled between the steps so that the split
  // follows as it would for a user.
  void dragOnRoot(int fromX, int fromY, int toX, int toY) {
    int screen = DefaultScreen(display);
    XTestFakeMotionEvent(display, screen, fromX, fromY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    pumpFor(20);
    for (int i = 1; i <= 8; i++) {
      // Multiplying before dividing makes the eighth step land exactly on the target. From 150 to
      // 230 the steps are 160, 170 and so on up to 230.
      XTestFakeMotionEvent(display, screen, fromX + (toX - fromX) * i / 8, fromY + (toY - fromY) * i / 8, CurrentTime);
      XSync(display, False);
      pumpFor(10);
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    pumpFor(50);
  }
};

TEST_F(PanedForm, ScaleValueIsKeptWithinTheLimits) {
  START_APPLICATION(24);
  makeForm(' ', 300, 400);
  MotifPanedForm *split = new MotifPanedForm(form, "split", 'C');
  *form += split;
  form->Arrange(0);
  EXPECT_EQ(split->getScaleValue(), 50);
  // Pairs of the value set and the value read back. Below 25 gives 25 and above 75 gives 75,
  // negative input included; the limits themselves and values between them are kept.
  const int cases[][2] = {{10, 25}, {90, 75}, {40, 40}, {25, 25}, {75, 75}, {-5, 25}, {74, 74}};
  for (const auto &c : cases) {
    split->setScaleValue(c[0]);
    EXPECT_EQ(split->getScaleValue(), c[1]) << c[0];
  }
  EXPECT_NE(split->getForm(0), nullptr);
  EXPECT_NE(split->getForm(1), nullptr);
  EXPECT_NE(split->getForm(0), split->getForm(1));
  // There are two panes, 0 and 1, and other indexes give null instead of a form.
  EXPECT_EQ(split->getForm(2), nullptr);
  EXPECT_EQ(split->getForm(-1), nullptr);
  // The panes are named after the paned form.
  EXPECT_STREQ(XtName(split->getForm(0)->getWidget()), "split:upperForm");
  EXPECT_STREQ(XtName(split->getForm(1)->getWidget()), "split:upperForm");
  // Pane 1 lies one level deeper than pane 0, inside an outer form that it shares with the
  // separator.
  EXPECT_STREQ(XtName(XtParent(split->getForm(1)->getWidget())), "split:rightOuterForm");

  // Without a name the widget names start with "aPanedForm". In a side-by-side split the first
  // pane is called leftForm.
  MotifPanedForm *unnamed = new MotifPanedForm(form, nullptr, 'R');
  *form += unnamed;
  EXPECT_STREQ(XtName(unnamed->getForm(0)->getWidget()), "aPanedForm:leftForm");
  EXPECT_STREQ(XtName(XtParent(unnamed->getForm(1)->getWidget())), "aPanedForm:rightOuterForm");
}

struct DragCase {
  char orientation;
  // Where the separator is dragged to, in per cent of the outer form:
  // below 0 before it, above 100 beyond it.
  int target;
  // The scale value after the drag: the target itself, or the nearer limit of 25 or 75.
  int expected;
};

TEST_F(PanedForm, DraggingTheSeparatorMovesTheSplit) {
  START_APPLICATION(24);
  const DragCase cases[] = {
      {'C', -20, 25}, {'C', 120, 75}, {'C', 40, 40}, {'R', -20, 25}, {'R', 120, 75}, {'R', 40, 40}, {'R', 60, 60},
  };
  for (const DragCase &c : cases) {
    SCOPED_TRACE(std::string("orientation ") + c.orientation + " to " + std::to_string(c.target));
    makeForm(' ', 300, 400);
    MotifPanedForm *split = new MotifPanedForm(form, "split", c.orientation);
    *form += split;
    form->Arrange(0);
    show(shell);
    bool sideBySide = c.orientation == 'R';
    // Pane 0 is a direct child of the paned form's widget. The second child there is the outer
    // form, which holds the separator first and then pane 1.
    Widget pane0 = split->getForm(0)->getWidget();
    Widget outer = XtParent(pane0);
    Widget second = XtParent(split->getForm(1)->getWidget());
    WidgetList list = nullptr;
    // The array belongs to the widget and is not freed. The assertion below confirms that its
    // first entry is the separator.
    XtVaGetValues(second, XmNchildren, &list, nullptr);
    Widget separator = list[0];
    ASSERT_TRUE(XmIsSeparator(separator));
    Dimension outerWidth = 0, outerHeight = 0, sepWidth = 0, sepHeight = 0;
    XtVaGetValues(outer, XmNwidth, &outerWidth, XmNheight, &outerHeight, nullptr);
    XtVaGetValues(separator, XmNwidth, &sepWidth, XmNheight, &sepHeight, nullptr);
    int extent = sideBySide ? outerWidth : outerHeight;
    // The target as a point of the separator's own coordinates.
    Position sepX = 0, sepY = 0, outerX = 0, outerY = 0;
    // Gives the upper left corners on the root window, so that start and target are in the same
    // coordinates.
    XtTranslateCoords(separator, 0, 0, &sepX, &sepY);
    XtTranslateCoords(outer, 0, 0, &outerX, &outerY);
    // On the root: the separator moves while it is dragged.
    int fromX = sepX + sepWidth / 2, fromY = sepY + sepHeight / 2;
    // Only the coordinate along the split changes. With an extent of 400, a target of 40 lies 160
    // pixels into the outer form and -20 lies 80 pixels before it. Motion out there still reaches
    // the separator, because the pressed button grabs the pointer.
    int toX = sideBySide ? outerX + extent * c.target / 100 : fromX;
    int toY = sideBySide ? fromY : outerY + extent * c.target / 100;
    dragOnRoot(fromX, fromY, toX, toY);
    EXPECT_EQ(split->getScaleValue(), c.expected);
    // Pane 0 ends at the split.
    pumpFor(50);
    Dimension paneWidth = 0, paneHeight = 0;
    XtVaGetValues(pane0, XmNwidth, &paneWidth, XmNheight, &paneHeight, nullptr);
    // The pane has to follow the value, not just the stored number: with an extent of 400, a value
    // of 25 gives 100 pixels. One pixel of tolerance covers the rounding.
    EXPECT_NEAR(sideBySide ? paneWidth : paneHeight, extent * c.expected / 100, 1);
    deleteAll();
    XtDestroyWidget(shell);
    pumpFor(20);
  }
}

// ---- List and row-column -----------------------------------------------------------------

std::vector<std::string> listItems(Widget list) {
  XmStringTable items = nullptr;
  int count = 0;
  // Both values are read from the list without a copy: the table stays the widget's own and is not
  // freed, unlike the text made from each item below.
  XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
  std::vector<std::string> texts;
  for (int i = 0; i < count; i++) {
    char *text = static_cast<char *>(
        XmStringUnparse(items[i], nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    texts.push_back(text != nullptr ? text : "");
    XtFree(text);
  }
  return texts;
}

void recordSelection(Widget w, XtPointer data, XtPointer callData) {
  auto *seen = static_cast<std::vector<std::pair<Widget, int>> *>(data);
  // The list hands its callback a pointer to an int, the index of the item counted from zero, and
  // not Motif's own callback structure.
  seen->push_back({w, *static_cast<int *>(callData)});
}

TEST_F(LineForm, ListItemsCountFromZero) {
  START_APPLICATION(24);
  makeForm('C');
  MotifList *list = new MotifList(form, "files");
  *form += list;
  form->Arrange(0);
  Widget items = list->getListWidget();
  // The component's widget is the scrolled window, and the list is its child. Layout concerns the
  // first, items and clicks the second.
  EXPECT_EQ(XtParent(items), list->getWidget());
  EXPECT_TRUE(XmIsScrolledWindow(list->getWidget()));
  int visible = 0;
  unsigned char policy = 0;
  XtVaGetValues(items, XmNvisibleItemCount, &visible, XmNselectionPolicy, &policy, nullptr);
  EXPECT_EQ(visible, 5);
  EXPECT_EQ(policy, XmSINGLE_SELECT);

  list->addItem("b");
  list->addItem("c");
  // A position inserts before the item that has it, and without one the item is appended: "b", "c"
  // becomes "a", "b", "c", and then "b2" goes in at 2, before "c".
  list->addItem(0, "a");
  list->addItem(2, "b2");
  EXPECT_EQ(listItems(items), (std::vector<std::string>{"a", "b", "b2", "c"}));
  list->changeItem(1, "B");
  list->deleteItem(2);
  EXPECT_EQ(listItems(items), (std::vector<std::string>{"a", "B", "c"}));
  // Positions outside the items change nothing (Motif's 0 would be the last).
  list->deleteItem(-1);
  list->deleteItem(3);
  list->changeItem(-1, "x");
  list->changeItem(3, "x");
  EXPECT_EQ(listItems(items), (std::vector<std::string>{"a", "B", "c"}));
  // Nothing has been selected so far, which is reported as -1 because 0 is a valid item.
  EXPECT_EQ(list->getSelected(), -1);

  list->setVisibleLines(3);
  XtVaGetValues(items, XmNvisibleItemCount, &visible, nullptr);
  EXPECT_EQ(visible, 3);

  std::vector<std::pair<Widget, int>> seen;
  list->setCallback(recordSelection, &seen);
  show(shell);
  Position itemX = 0, itemY = 0;
  Dimension itemWidth = 0, itemHeight = 0;
  // Motif counts list positions from 1, so 3 is the item "c" with index 2. The call succeeds just
  // for an item that is visible, hence the show() before it.
  ASSERT_TRUE(XmListPosToBounds(items, 3, &itemX, &itemY, &itemWidth, &itemHeight));
  click(items, itemX + 5, itemY + itemHeight / 2);
  ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }, 2000));
  // One click makes one call, with the index 2 that getSelected() reports as well.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, items);
  EXPECT_EQ(seen[0].second, 2);
  EXPECT_EQ(list->getSelected(), 2);

  // Removing the items also drops the selection, so no index into the old contents remains.
  list->deleteAll();
  EXPECT_TRUE(listItems(items).empty());
  EXPECT_EQ(list->getSelected(), -1);
}

TEST_F(LineForm, RowColumnPacksColumns) {
  START_APPLICATION(24);
  makeForm('C');
  MotifRowColumn *row = new MotifRowColumn(form, "buttons");
  // The last two arguments ask for a vertical layout in three columns. Without them the row-column
  // lies horizontally, as the first one shows.
  MotifRowColumn *columns = new MotifRowColumn(form, "grid", 1, 3);
  *form += row;
  *form += columns;
  unsigned char packing = 0, orientation = 0;
  // XmNnumColumns is a short, and the variable must have that size because XtVaGetValues writes
  // through its address.
  short count = 0;
  XtVaGetValues(row->getWidget(), XmNpacking, &packing, XmNorientation, &orientation, nullptr);
  EXPECT_EQ(packing, XmPACK_COLUMN);
  EXPECT_EQ(orientation, XmHORIZONTAL);
  XtVaGetValues(columns->getWidget(), XmNpacking, &packing, XmNorientation, &orientation, XmNnumColumns, &count,
                nullptr);
  EXPECT_EQ(packing, XmPACK_COLUMN);
  EXPECT_EQ(orientation, XmVERTICAL);
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(XtIsManaged(row->getWidget()));
  EXPECT_STREQ(XtName(columns->getWidget()), "grid");
}

}  // namespace
}  // namespace guitest
