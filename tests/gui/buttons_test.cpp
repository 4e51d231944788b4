// Holds the display: 24
//
// Tests of the buttons on real widgets, pressed through XTest: the texts
// they show, the callbacks a press and a programmatic change reach, the
// arrow directions, the radio box's active button, the drawn face of the
// icon-text button against the same face drawn with Xlib, and the looks of
// the icon button while armed and insensitive.
#include "widget_test.h"
#include "widget_values.h"

#include <X11/Shell.h>
#include <X11/extensions/XTest.h>
#include <Xm/ArrowB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>

#include <string>
#include <vector>

#include "motifbuttons.h"
#include "motiflineform.h"
#include "motifmemory.h"
#include "motifutil.h"

namespace guitest {
namespace {

// Holds copies made inside the callback, because the tests look at them after the event loop has
// returned. The data pointer is kept so that a test can compare it with the recorder it
// registered.
struct Press {
  Widget widget;
  void *data;
  // Presence alone is kept: the call data belongs to the widget and is valid only while the
  // callback runs.
  bool hasCallData;
  int state;  // the toggle state read in the callback, -1 for other buttons
};

// Passed by address as the callback data of a button. It is a local of the test body, while the
// buttons live until TearDown, so presses must be pumped while it is still in scope.
struct Recorder {
  std::vector<Press> presses;
  // Set after the toggle is built, since the toggle's constructor already needs the recorder's
  // address. While it is null, presses are recorded with state -1.
  MotifToggleButton *toggle = nullptr;
};

// Shared by the tests as press callback; the data registered with it must be a Recorder, because
// the cast is unchecked.
void recordPress(Widget w, XtPointer data, XtPointer callData) {
  auto *recorder = static_cast<Recorder *>(data);
  // Read here rather than after the event loop, so a test can show that the toggle has already
  // switched when its callback runs.
  int state = recorder->toggle != nullptr ? recorder->toggle->getState() : -1;
  recorder->presses.push_back({w, data, callData != nullptr, state});
}

class Buttons : public WidgetTest {
 protected:
  // The form goes first, while what the base class set up still stands; deleting a null form is
  // harmless when a test stopped before makeForm.
  void TearDown() override {
    delete form;
    form = nullptr;
    WidgetTest::TearDown();
  }
  // Needs START_APPLICATION first, as the shell hangs off topLevel. The popup shell stays off the
  // screen until show(shell), so a test can read resources before that but must show it before
  // clicking or reading window pixels.
  void makeForm() {
    shell = XtVaCreatePopupShell("buttons", topLevelShellWidgetClass, topLevel, XmNx, 40, XmNy, 40, nullptr);
    form = new MotifLineForm(shell, "form");
  }
  // Hands the child to the form and returns it with its own type, so that creation and adding fit
  // in one expression. The tests delete the form and never a child.
  template <class T>
  T *add(T *child) {
    *form += child;
    return child;
  }
  // The pixels of a drawable's area, row by row.
  std::vector<std::vector<unsigned long>> image(Drawable drawable, int x, int y, int width, int height) {
    std::vector<std::vector<unsigned long>> rows;
    // For a window the area must lie inside it and be on the screen, or the server answers with an
    // error. A null picture gives an empty result, so callers that index rows rely on the read
    // having worked.
    XImage *picture = XGetImage(display, drawable, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (picture == nullptr) {
      ADD_FAILURE() << "no image";
      return rows;
    }
    for (int row = 0; row < height; row++) {
      rows.emplace_back();
      for (int column = 0; column < width; column++) rows.back().push_back(XGetPixel(picture, column, row));
    }
    XDestroyImage(picture);
    return rows;
  }
  // Body shared by the tests at depth 24 and depth 8. It is a member so that it can use the
  // fixture's form, display and image().
  void iconTextFaceIsDrawnIconThenText();
  Widget shell = nullptr;
  MotifLineForm *form = nullptr;
};

TEST_F(Buttons, PushButtonTextsAndPresses) {
  START_APPLICATION(24);
  makeForm();
  Recorder recorder;
  // A literal 0 selects the number form of the constructor, not a null text. Number 0 gives the
  // one-blank label checked below, whereas 1234 gives "?1234?".
  MotifPushButton *numbered = add(new MotifPushButton(form, "numbered", 0, recordPress, &recorder));
  MotifPushButton *message = add(new MotifPushButton(form, "message", 1234, nullptr, nullptr));
  MotifPushButton *texted = add(new MotifPushButton(form, "texted", "Start", recordPress, &recorder));
  // Built on the form's widget instead of the form object, which is the other parent type the
  // constructor takes; it still has to be added to the form.
  MotifPushButton *plain = new MotifPushButton(form->getWidget(), "plain", "Plain", nullptr, nullptr);
  *form += plain;
  form->Arrange('C', -1);
  EXPECT_EQ(labelText(numbered->getWidget()), " ");
  EXPECT_EQ(labelText(message->getWidget()), "?1234?");
  EXPECT_EQ(labelText(texted->getWidget()), "Start");
  EXPECT_EQ(labelText(plain->getWidget()), "Plain");
  EXPECT_STREQ(XtName(texted->getWidget()), "texted");

  // The cast selects the text form of setText for a null pointer. Null must leave "Start" in
  // place, while the number 77 further down replaces the text with "?77?".
  texted->setText(static_cast<const char *>(nullptr));
  EXPECT_EQ(labelText(texted->getWidget()), "Start");
  texted->setText("Go");
  EXPECT_EQ(labelText(texted->getWidget()), "Go");
  texted->setText(77);
  EXPECT_EQ(labelText(texted->getWidget()), "?77?");

  show(shell);
  click(texted->getWidget(), 5, 5);
  // An assertion that stops the test, because the lines after it read presses[0].
  ASSERT_TRUE(pumpUntil([&] { return recorder.presses.size() == 1; }, 2000));
  EXPECT_EQ(recorder.presses[0].widget, texted->getWidget());
  EXPECT_EQ(recorder.presses[0].data, &recorder);
  EXPECT_TRUE(recorder.presses[0].hasCallData);

  // Without a callback a press reaches nobody; a new one replaces the old.
  click(message->getWidget(), 5, 5);
  Recorder other;
  // Had the new callback been added beside the old one, the next click would raise
  // recorder.presses to 2; the count of 1 below shows that it was replaced.
  texted->setCallback(recordPress, &other);
  click(texted->getWidget(), 5, 5);
  // The result is not checked here because the counts below do so. The earlier click on the button
  // without a callback is handled in the same loop.
  pumpUntil([&] { return other.presses.size() == 1; }, 2000);
  EXPECT_EQ(recorder.presses.size(), 1u);
  EXPECT_EQ(other.presses.size(), 1u);
}

TEST_F(Buttons, ToggleButtonCallsOnlyForAPress) {
  START_APPLICATION(24);
  makeForm();
  Recorder recorder;
  MotifToggleButton *toggle = add(new MotifToggleButton(form, "check", "Check", 0, recordPress, &recorder, 'L'));
  MotifToggleButton *on = add(new MotifToggleButton(form, "on", 1234, 1, nullptr, nullptr, 'X'));
  // From here on recordPress stores the toggle's state instead of -1.
  recorder.toggle = toggle;
  form->Arrange('C', -1);
  EXPECT_EQ(toggle->getState(), 0);
  EXPECT_EQ(on->getState(), 1);
  EXPECT_EQ(labelText(on->getWidget()), "?1234?");

  // Switching on and off again covers both directions, and the short pump afterwards gives a late
  // callback time to show up before the list is checked to be empty.
  toggle->setState(1);
  EXPECT_EQ(toggle->getState(), 1);
  toggle->setState(0);
  EXPECT_EQ(toggle->getState(), 0);
  pumpFor(20);
  EXPECT_TRUE(recorder.presses.empty());

  show(shell);
  click(toggle->getWidget(), 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return !recorder.presses.empty(); }, 2000));
  // Waiting on after the first call lets a second, unwanted one arrive, so the count of 1 means
  // exactly one call for the press.
  pumpFor(50);
  ASSERT_EQ(recorder.presses.size(), 1u);
  EXPECT_EQ(recorder.presses[0].state, 1);
  EXPECT_EQ(recorder.presses[0].widget, toggle->getWidget());
  EXPECT_EQ(toggle->getState(), 1);
}

TEST_F(Buttons, ToggleAlignment) {
  START_APPLICATION(24);
  makeForm();
  // A toggle made by Motif alone supplies the default alignment, which an unknown letter such as
  // 'X' must leave untouched. It is never managed, so it takes no part in the layout.
  Widget bare = XmCreateToggleButton(form->getWidget(), const_cast<char *>("bare"), nullptr, 0);
  unsigned char standard = 0;
  XtVaGetValues(bare, XmNalignment, &standard, nullptr);
  const struct {
    char align;
    unsigned char expected;
  } cases[] = {{'L', XmALIGNMENT_BEGINNING}, {'C', XmALIGNMENT_CENTER}, {'R', XmALIGNMENT_END}, {'X', standard}};
  for (const auto &c : cases) {
    MotifToggleButton *toggle = add(new MotifToggleButton(form, "t", "T", 0, nullptr, nullptr, c.align));
    // 99 is no alignment value, so a resource that was not read cannot match by chance.
    unsigned char alignment = 99;
    XtVaGetValues(toggle->getWidget(), XmNalignment, &alignment, nullptr);
    EXPECT_EQ(alignment, c.expected) << c.align;
  }
}

TEST_F(Buttons, ArrowDirections) {
  START_APPLICATION(24);
  makeForm();
  // The last row is the fallback: an unknown letter gives an arrow to the right.
  const struct {
    char direction;
    unsigned char expected;
  } cases[] = {{'U', XmARROW_UP}, {'D', XmARROW_DOWN}, {'L', XmARROW_LEFT}, {'R', XmARROW_RIGHT}, {'X', XmARROW_RIGHT}};
  Recorder recorder;
  MotifArrowButton *last = nullptr;
  for (const auto &c : cases) {
    // After the loop, last is the arrow made with 'X', so the click below also proves that the
    // fallback arrow is a working button.
    last = add(new MotifArrowButton(form, "arrow", c.direction, recordPress, &recorder));
    unsigned char direction = 99;
    XtVaGetValues(last->getWidget(), XmNarrowDirection, &direction, nullptr);
    EXPECT_EQ(direction, c.expected) << c.direction;
  }
  form->Arrange('R', -1);
  show(shell);
  click(last->getWidget(), 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return recorder.presses.size() == 1; }, 2000));
  EXPECT_EQ(recorder.presses[0].widget, last->getWidget());
}

TEST_F(Buttons, RadioBoxKeepsItsActiveButton) {
  START_APPLICATION(24);
  makeForm();
  Recorder recorder;
  MotifRadioBox *box = add(new MotifRadioBox(form, "choice", recordPress, &recorder, 'C'));
  MotifToggleButton *first = box->addRadioButton("first", "First");
  MotifToggleButton *second = box->addRadioButton("second", 1234);
  MotifToggleButton *third = box->addRadioButton("third", "Third");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  box->Arrange();
  form->Arrange(0);
  // No button has been made active yet, which the box reports as -1.
  EXPECT_EQ(box->getActiveButton(), -1);
  EXPECT_EQ(labelText(second->getWidget()), "?1234?");
  unsigned char alignment = 0;
  XtVaGetValues(third->getWidget(), XmNalignment, &alignment, nullptr);
  EXPECT_EQ(alignment, XmALIGNMENT_BEGINNING);

  box->setActiveButton(2);
  EXPECT_EQ(box->getActiveButton(), 2);
  // Packs the three states into one number, the first toggle as hundreds and the third as units:
  // 0, 0, 1 gives 1, so only the third is on.
  EXPECT_EQ(first->getState() * 100 + second->getState() * 10 + third->getState(), 1);
  // An index beyond the buttons switches the toggles off but leaves the remembered index at 2, so
  // the index and the toggle states may disagree after such a call.
  box->setActiveButton(7);
  EXPECT_EQ(box->getActiveButton(), 2);
  EXPECT_EQ(first->getState() + second->getState() + third->getState(), 0);
  // -1 is handled like any other index outside the range: the remembered button stays 2.
  box->setActiveButton(-1);
  EXPECT_EQ(box->getActiveButton(), 2);
  // None of the programmatic changes above may reach the callback; it is for presses by the user.
  EXPECT_TRUE(recorder.presses.empty());

  show(shell);
  click(first->getWidget(), 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return !recorder.presses.empty(); }, 2000));
  pumpFor(50);
  EXPECT_EQ(recorder.presses.size(), 1u);
  EXPECT_EQ(recorder.presses[0].widget, first->getWidget());
  EXPECT_EQ(box->getActiveButton(), 0);

  // Motif switches the first off and the second on: one call, for the second.
  click(second->getWidget(), 5, 5);
  // Waits for more than one call instead of exactly two, so that an extra call ends the wait and
  // is then caught by the exact count below.
  ASSERT_TRUE(pumpUntil([&] { return recorder.presses.size() > 1; }, 2000));
  pumpFor(50);
  EXPECT_EQ(recorder.presses.size(), 2u);
  EXPECT_EQ(recorder.presses.back().widget, second->getWidget());
  EXPECT_EQ(box->getActiveButton(), 1);
  EXPECT_EQ(first->getState(), 0);
}

TEST_F(Buttons, RadioBoxOrientationAndGrowth) {
  START_APPLICATION(24);
  makeForm();
  MotifRadioBox *row = add(new MotifRadioBox(form, "row", nullptr, nullptr, 'R'));
  // A letter other than 'R' falls back to a vertical box.
  MotifRadioBox *column = add(new MotifRadioBox(form, "column", nullptr, nullptr, 'X'));
  unsigned char orientation = 0;
  XtVaGetValues(row->getWidget(), XmNorientation, &orientation, nullptr);
  EXPECT_EQ(orientation, XmHORIZONTAL);
  XtVaGetValues(column->getWidget(), XmNorientation, &orientation, nullptr);
  EXPECT_EQ(orientation, XmVERTICAL);
  std::vector<MotifToggleButton *> buttons;
  // Indices follow the order of adding, so the last of 23 buttons is 22. The name string lives
  // only for this expression; Xt keeps its own copy of a widget's name.
  for (int i = 0; i < 23; i++) buttons.push_back(row->addRadioButton(("b" + std::to_string(i)).c_str(), "B"));
  for (MotifToggleButton *button : buttons) ASSERT_NE(button, nullptr);
  // Checks both ends of the row after the growth: the index must still lead to the toggle that was
  // returned for it.
  row->setActiveButton(22);
  EXPECT_EQ(row->getActiveButton(), 22);
  EXPECT_EQ(buttons[22]->getState(), 1);
  EXPECT_EQ(buttons[0]->getState(), 0);
}

// Ends each label's text with a bar, so "one|two|three|" checks order, count and texts at once,
// and an empty label would still show as a bar of its own.
std::string lines(Widget labelColumn) {
  std::string texts;
  for (Widget label : managedChildren(labelColumn)) texts += labelText(label) + "|";
  return texts;
}

// Takes the resource name of one edge, such as XmNleftAttachment. 99 is no attachment kind, so an
// unread resource fails the comparison.
unsigned char attachment(Widget w, const char *edge) {
  unsigned char kind = 99;
  XtVaGetValues(w, edge, &kind, nullptr);
  return kind;
}

TEST_F(Buttons, ThreeLineButtonWithText) {
  START_APPLICATION(24);
  makeForm();
  Recorder recorder;
  Motif3LinePushButton *big = add(new Motif3LinePushButton(form, "big", "one", "two", "three", recordPress, &recorder));
  form->Arrange(0);
  EXPECT_STREQ(XtName(big->getWidget()), "big");
  std::vector<Widget> parts = managedChildren(big->getWidget());
  ASSERT_EQ(parts.size(), 2u);
  // The tests rely on the order of the managed children: the button part first, the column of
  // lines second.
  Widget button = parts[0], column = parts[1];
  EXPECT_TRUE(XmIsPushButton(button));
  // The given name goes to the outer widget; the inner button has an empty name and must be
  // reached through the children.
  EXPECT_STREQ(XtName(button), "");
  EXPECT_EQ(labelText(button), " ");
  EXPECT_EQ(lines(column), "one|two|three|");
  // The button keeps its width at the left; the lines take the rest in three
  // equal rows.
  EXPECT_EQ(attachment(button, XmNrightAttachment), XmATTACH_NONE);
  EXPECT_EQ(attachment(column, XmNleftAttachment), XmATTACH_WIDGET);
  EXPECT_EQ(attachment(column, XmNrightAttachment), XmATTACH_FORM);
  int base = 0;
  XtVaGetValues(column, XmNfractionBase, &base, nullptr);
  // With a base of 3 the rows can end at positions 1, 2 and 3, a third of the height each.
  EXPECT_EQ(base, 3);
  for (Widget label : managedChildren(column)) {
    unsigned char alignment = 0;
    XtVaGetValues(label, XmNalignment, &alignment, nullptr);
    EXPECT_EQ(alignment, XmALIGNMENT_BEGINNING);
  }

  big->setText(1, "TWO");
  EXPECT_EQ(lines(column), "one|TWO|three|");
  // Valid lines are 0 to 2; an index just outside either end must change nothing.
  big->setText(3, "x");
  big->setText(-1, "x");
  EXPECT_EQ(lines(column), "one|TWO|three|");

  show(shell);
  click(button, 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return recorder.presses.size() == 1; }, 2000));
  // The callback gets the inner push button as its widget, not the one big->getWidget() returns.
  EXPECT_EQ(recorder.presses[0].widget, button);
  Recorder other;
  big->setCallback(recordPress, &other);
  click(button, 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return other.presses.size() == 1; }, 2000));
  EXPECT_EQ(recorder.presses.size(), 1u);
}

TEST_F(Buttons, ThreeLineButtonWithIcon) {
  START_APPLICATION(24);
  makeForm();
  Recorder recorder;
  Motif3LinePushButton *texts =
      add(new Motif3LinePushButton(form, "texts", app, "bkup", "a", "b", "c", recordPress, &recorder));
  // The number form turns each number into a text in the same way as the plain push button does:
  // 11 becomes "?11?".
  Motif3LinePushButton *numbers = add(new Motif3LinePushButton(form, "numbers", app, "bkup", 11, 12, 13, nullptr, nullptr));
  Motif3LinePushButton *main =
      add(new Motif3LinePushButton(form, "main", app, "bkup", "bkupp", "bkupx", 21, 22, 23, recordPress, &recorder));
  form->Arrange('C', -1);

  // Only the third button was given a second icon name, so it alone is expected to have an armed
  // pixmap.
  struct {
    Motif3LinePushButton *button;
    const char *lines;
    bool pressedLook;
  } cases[] = {{texts, "a|b|c|", false}, {numbers, "?11?|?12?|?13?|", false}, {main, "?21?|?22?|?23?|", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines);
    Widget row = c.button->getWidget();
    // No shadow; margins of half the average character width of 8x13.
    Dimension shadow = 9, marginWidth = 0, marginHeight = 0;
    // The variables start with values that differ from the expected ones, so a resource that was
    // not read fails the checks.
    XtVaGetValues(row, XmNshadowThickness, &shadow, XmNmarginWidth, &marginWidth, XmNmarginHeight, &marginHeight,
                  nullptr);
    EXPECT_EQ(shadow, 0);
    // With characters 8 pixels wide the margin is 8 / 2 = 4.
    EXPECT_EQ(marginWidth, app->getAverageCharWidth() / 2);
    EXPECT_EQ(marginHeight, app->getAverageCharWidth() / 2);
    std::vector<Widget> parts = managedChildren(row);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(lines(parts[1]), c.lines);
    EXPECT_EQ(attachment(parts[1], XmNleftAttachment), XmATTACH_WIDGET);
    // The icon column: the button hangs from the top, a spacer of 1 pixel
    // under it takes the extra height.
    std::vector<Widget> iconColumn = managedChildren(parts[0]);
    ASSERT_EQ(iconColumn.size(), 2u);
    Widget button = iconColumn[0];
    EXPECT_TRUE(XmIsPushButton(button));
    EXPECT_EQ(attachment(button, XmNbottomAttachment), XmATTACH_NONE);
    EXPECT_EQ(attachment(iconColumn[1], XmNtopAttachment), XmATTACH_WIDGET);
    Dimension spacerHeight = 0;
    XtVaGetValues(iconColumn[1], XmNheight, &spacerHeight, nullptr);
    EXPECT_EQ(spacerHeight, 1);
    unsigned char type = 0;
    Pixmap armed = 0;
    XtVaGetValues(button, XmNlabelType, &type, XmNarmPixmap, &armed, nullptr);
    EXPECT_EQ(type, XmPIXMAP);
    // Without a pressed icon the arm pixmap stays at Motif's unspecified value.
    EXPECT_EQ(armed != XmUNSPECIFIED_PIXMAP, c.pressedLook);
  }

  show(shell);
  // Steps from the outer widget to its icon column, the first part, and from there to the button
  // above the spacer.
  Widget mainButton = managedChildren(managedChildren(main->getWidget())[0])[0];
  click(mainButton, 10, 10);
  ASSERT_TRUE(pumpUntil([&] { return recorder.presses.size() == 1; }, 2000));
  EXPECT_EQ(recorder.presses[0].widget, mainButton);
  main->setText(2, "third");
  EXPECT_EQ(lines(managedChildren(main->getWidget())[1]), "?21?|?22?|third|");
}

// Room for a button is made before the button: one that cannot be kept is
// never made, so that no unowned toggle stays on show.
TEST_F(Buttons, RadioButtonThatCannotBeKeptIsNotMade) {
  START_APPLICATION(24);
  makeForm();
  MotifRadioBox *box = add(new MotifRadioBox(form, "choice", nullptr, nullptr, 'C'));
  // Set after the box exists, so that the limit meets the room for its buttons and not the making
  // of the box. Room for five pointers is too little for the first button.
  MemSetSingleMaximum(int(sizeof(MotifToggleButton *)) * 5);
  // Keeps whatever the refused request writes to the error output out of the test's own output.
  testing::internal::CaptureStderr();
  MotifToggleButton *button = box->addRadioButton("first", "First");
  testing::internal::GetCapturedStderr();
  // The limit is lifted before any check can end the test, and the last line needs it gone for its
  // button to be made.
  MemSetSingleMaximum(0);
  EXPECT_EQ(button, nullptr);
  EXPECT_TRUE(managedChildren(box->getWidget()).empty());
  // With no buttons there is nothing to activate, so the index stays -1; the refused call must
  // leave no trace of a first button.
  box->setActiveButton(0);
  EXPECT_EQ(box->getActiveButton(), -1);
  EXPECT_NE(box->addRadioButton("first", "First"), nullptr);
}

// The face of a 16 x 16 icon (the question mark of a name the library
// lacks) and "Hello" (5 characters of 8 pixels) in 8x13: 4 + 16 + 4 + 40 + 4
// pixels wide, 16 high, the text's baseline at (16 - 13) / 2 + 11.
TEST_F(Buttons, IconTextFaceIsDrawnIconThenText) {
  START_APPLICATION(24);
  iconTextFaceIsDrawnIconThenText();
}

// The colour-cell path: the face is made at the screen's depth in its pixels.
TEST_F(Buttons, IconTextFaceOnAnEightBitScreen) {
  START_APPLICATION(8);
  iconTextFaceIsDrawnIconThenText();
}

void Buttons::iconTextFaceIsDrawnIconThenText() {
  makeForm();
  MotifIconTextButton *button =
      add(new MotifIconTextButton(form, "hello", "no-such-icon", "Hello", app, nullptr, nullptr));
  Pixmap face = 0, insensitive = 0;
  Dimension width = 0, height = 0;
  unsigned char type = 0;
  Boolean fill = True;
  // fill starts as True, so the False expected below must come from the widget. A width of 68 and
  // a height of 16 leave no room for margins around the face.
  XtVaGetValues(button->getWidget(), XmNlabelPixmap, &face, XmNlabelInsensitivePixmap, &insensitive, XmNwidth, &width,
                XmNheight, &height, XmNlabelType, &type, XmNfillOnArm, &fill, nullptr);
  EXPECT_EQ(type, XmPIXMAP);
  EXPECT_FALSE(fill);
  EXPECT_EQ(width, 68);
  EXPECT_EQ(height, 16);
  ASSERT_NE(face, 0u);
  ASSERT_NE(insensitive, 0u);
  Window root;
  int x, y;
  unsigned w, h, border, depth;
  // Asks the server for the size of the pixmap itself, since the widget's size alone would not
  // show that the face fills it.
  ASSERT_TRUE(XGetGeometry(display, face, &root, &x, &y, &w, &h, &border, &depth));
  EXPECT_EQ(w, 68u);
  EXPECT_EQ(h, 16u);

  // The same face drawn with Xlib alone.
  unsigned long background = app->getPixelForIndex(0), foreground = app->getPixelForIndex(1);
  int iconWidth = 0, iconHeight = 0;
  // Made at the screen's depth because XCopyArea below needs source and target of equal depth. The
  // test owns this pixmap and frees it at the end.
  Pixmap icon = MotUtilIconToPixmap("no-such-icon", app, app->screenDepth, &iconWidth, &iconHeight);
  ASSERT_EQ(iconWidth, 16);
  ASSERT_EQ(iconHeight, 16);
  XFontStruct *font = XLoadQueryFont(display, "8x13");
  ASSERT_NE(font, nullptr);
  // The columns used below rest on this: 5 characters of 8 pixels make 40, so the text runs from
  // column 24 to 63.
  EXPECT_EQ(XTextWidth(font, "Hello", 5), 40);
  Pixmap reference = XCreatePixmap(display, app->rootWindow, 68, 16, unsigned(app->screenDepth));
  GC gc = XCreateGC(display, reference, 0, nullptr);
  XSetForeground(display, gc, background);
  // A new pixmap has undefined contents, so the background must be painted before the icon and
  // text.
  XFillRectangle(display, reference, gc, 0, 0, 68, 16);
  XCopyArea(display, icon, reference, gc, 0, 0, 16, 16, 4, 0);
  XSetForeground(display, gc, foreground);
  XSetFont(display, gc, font->fid);
  // The text starts at 4 + 16 + 4 = 24. The 1 is the space above a 13-pixel font in 16 rows, (16 -
  // 13) / 2 rounded down.
  XDrawString(display, reference, gc, 24, 1 + font->max_bounds.ascent, "Hello", 5);
  XFreeGC(display, gc);

  auto drawn = image(face, 0, 0, 68, 16);
  auto expected = image(reference, 0, 0, 68, 16);
  auto dotted = image(insensitive, 0, 0, 68, 16);
  // image() returns no rows on failure, and the loops below index 16 of them.
  ASSERT_EQ(drawn.size(), 16u);
  EXPECT_EQ(drawn, expected);
  // Nothing of the text lies before column 24; the last four columns stay empty.
  bool textSeen = false;
  for (int row = 0; row < 16; row++) {
    // Columns 20 to 23 are the gap after the icon, which ends at 4 + 16 = 20.
    for (int column = 20; column < 24; column++) EXPECT_EQ(drawn[row][column], background) << column << "," << row;
    for (int column = 64; column < 68; column++) EXPECT_EQ(drawn[row][column], background) << column << "," << row;
    // Some point of the first letter must have the text colour; otherwise a face and a reference
    // that both lack the text would compare equal.
    for (int column = 24; column < 32; column++) textSeen |= drawn[row][column] == foreground;
  }
  EXPECT_TRUE(textSeen);
  // The insensitive face is a chequerboard: points with an odd column + row show the background,
  // the others the normal face. In row 0, column 25 is background and column 24 is as drawn.
  for (int row = 0; row < 16; row++)
    for (int column = 0; column < 68; column++)
      EXPECT_EQ(dotted[row][column], (column + row) % 2 == 1 ? background : drawn[row][column]) << column << "," << row;

  // A missing text is one blank: 4 + 16 + 4 + 8 + 4.
  MotifIconTextButton *blank =
      add(new MotifIconTextButton(form, "blank", "no-such-icon", nullptr, app, nullptr, nullptr));
  XtVaGetValues(blank->getWidget(), XmNwidth, &width, nullptr);
  EXPECT_EQ(width, 36);

  // Frees what this test made. The two pixmaps read from the button are left alone, since they are
  // its own label resources.
  XFreePixmap(display, reference);
  XFreePixmap(display, icon);
  XFreeFont(display, font);
}

// Adds checks on the pixels a button really shows, so its tests must show the shell and let the
// drawing finish before they call the helpers.
class IconButton : public Buttons {
 protected:
  // Where the icon of the given size lies in the button's window, found by
  // its pixels; false when it is not there.
  bool findIcon(Widget button, Pixmap icon, int size, int *atX, int *atY) {
    XSync(display, False);
    Dimension width = 0, height = 0;
    XtVaGetValues(button, XmNwidth, &width, XmNheight, &height, nullptr);
    auto window = image(XtWindow(button), 0, 0, width, height);
    auto wanted = image(icon, 0, 0, size, size);
    // Tries positions from the top left and takes the first match. The bounds keep the icon inside
    // the window: a 40-pixel icon in a 44-pixel width is tried at x 0 to 4, and in a smaller
    // window not at all.
    for (int y = 0; y + size <= height; y++)
      for (int x = 0; x + size <= width; x++) {
        bool same = true;
        // Both loops stop at the first differing point, which keeps the search short at wrong
        // positions. The outputs are written only on a full match.
        for (int row = 0; row < size && same; row++)
          for (int column = 0; column < size && same; column++)
            same = window[size_t(y + row)][size_t(x + column)] == wanted[size_t(row)][size_t(column)];
        if (same) {
          *atX = x;
          *atY = y;
          return true;
        }
      }
    return false;
  }
  // Whether the 40 x 40 area at (x, y) of the button shows the icon on
  // every point of one parity of x + y.
  bool greyedFrom(Widget button, Pixmap icon, int x, int y) {
    XSync(display, False);
    auto window = image(XtWindow(button), x, y, 40, 40);
    auto wanted = image(icon, 0, 0, 40, 40);
    // An entry stays true while every point of that parity matches. Either parity is accepted
    // because it is counted from the icon's corner, not from where the stipple starts. An area
    // that matches everywhere passes too.
    bool parity[2] = {true, true};
    for (int row = 0; row < 40; row++)
      for (int column = 0; column < 40; column++)
        if (window[size_t(row)][size_t(column)] != wanted[size_t(row)][size_t(column)])
          parity[(row + column) % 2] = false;
    return parity[0] || parity[1];
  }
};

TEST_F(IconButton, EightArgumentFormArmsWithThePressedImageAndGreysWithTheNormal) {
  START_APPLICATION(24);
  makeForm();
  Recorder recorder;
  MotifIconButton *button =
      add(new MotifIconButton(form, "backup", "bkup", "bkupp", nullptr, app, recordPress, &recorder));
  // The shorter form takes no pressed or insensitive icon; it also keeps a margin, whereas the
  // longer form sets both margins to 0.
  MotifIconButton *six = add(new MotifIconButton(form, "six", "bkup", app, nullptr, nullptr));
  form->Arrange('R', -1);
  Pixmap normal = 0, armed = 0, insensitive = 0;
  Dimension marginWidth = 9, marginHeight = 9;
  XtVaGetValues(button->getWidget(), XmNlabelPixmap, &normal, XmNarmPixmap, &armed, XmNlabelInsensitivePixmap,
                &insensitive, XmNmarginWidth, &marginWidth, XmNmarginHeight, &marginHeight, nullptr);
  // With a null insensitive icon both resources hold the very same pixmap, not merely equal
  // images.
  EXPECT_EQ(insensitive, normal);
  EXPECT_NE(armed, normal);
  EXPECT_EQ(marginWidth, 0);
  EXPECT_EQ(marginHeight, 0);
  Pixmap sixNormal = 0, sixInsensitive = 0;
  XtVaGetValues(six->getWidget(), XmNlabelPixmap, &sixNormal, XmNlabelInsensitivePixmap, &sixInsensitive,
                XmNmarginWidth, &marginWidth, nullptr);
  EXPECT_EQ(sixInsensitive, sixNormal);
  EXPECT_NE(marginWidth, 0);

  int width = 0, height = 0;
  Pixmap normalImage = MotUtilIconToPixmap("bkup", app, app->screenDepth, &width, &height);
  Pixmap pressedImage = MotUtilIconToPixmap("bkupp", app, app->screenDepth, nullptr, nullptr);
  ASSERT_EQ(width, 40);
  // The two icons must differ, or finding the pressed one later would not prove that the look
  // changed.
  ASSERT_NE(image(normalImage, 0, 0, 40, 40), image(pressedImage, 0, 0, 40, 40));

  show(shell);
  Widget w = button->getWidget();
  int x = -1, y = -1;
  // The position found here is reused below, for the armed look and for the greyed ones.
  EXPECT_TRUE(findIcon(w, normalImage, 40, &x, &y)) << "normal";

  // Armed while the button is held down.
  movePointer(w, 20, 20);
  // Pressed without a release, so that the button stays armed while its window is read.
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  pumpFor(100);
  int armedX = -1, armedY = -1;
  EXPECT_TRUE(findIcon(w, pressedImage, 40, &armedX, &armedY)) << "armed";
  // Arming must exchange the image in place, without shifting it.
  EXPECT_EQ(armedX, x);
  EXPECT_EQ(armedY, y);
  // The release completes the press and so brings the one callback. It also lets go of the
  // server's pointer button, which would otherwise stay down.
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(pumpUntil([&] { return recorder.presses.size() == 1; }, 2000));

  // Motif greys the insensitive pixmap with a 50 % stipple: the other
  // points show the normal image, not the pressed one.
  button->insensitive();
  pumpFor(100);
  EXPECT_TRUE(greyedFrom(w, normalImage, x, y)) << "insensitive";
  // The counter-check: the pressed image must fail on both parities, which shows that the match
  // above is not accidental.
  EXPECT_FALSE(greyedFrom(w, pressedImage, x, y)) << "insensitive";

  // A new normal icon is also the insensitive look.
  button->setNormalIcon("arch");
  XtVaGetValues(w, XmNlabelPixmap, &normal, XmNlabelInsensitivePixmap, &insensitive, nullptr);
  EXPECT_EQ(insensitive, normal);
  Pixmap archImage = MotUtilIconToPixmap("arch", app, app->screenDepth, nullptr, nullptr);
  pumpFor(100);
  EXPECT_TRUE(greyedFrom(w, archImage, x, y)) << "new icon";

  XFreePixmap(display, normalImage);
  XFreePixmap(display, pressedImage);
  XFreePixmap(display, archImage);
}

TEST_F(IconButton, SeparateInsensitiveIconShowsWhenInsensitive) {
  START_APPLICATION(24);
  makeForm();
  // The null is the pressed icon and "bkupx" the insensitive one, so the insensitive pixmap must
  // differ from the normal and the arm pixmap stay unspecified.
  MotifIconButton *button = add(new MotifIconButton(form, "backup", "bkup", nullptr, "bkupx", app, nullptr, nullptr));
  form->Arrange(0);
  Pixmap normal = 0, armed = 0, insensitive = 0;
  XtVaGetValues(button->getWidget(), XmNlabelPixmap, &normal, XmNarmPixmap, &armed, XmNlabelInsensitivePixmap,
                &insensitive, nullptr);
  EXPECT_NE(insensitive, normal);
  EXPECT_EQ(armed, XmUNSPECIFIED_PIXMAP);
  Pixmap greyImage = MotUtilIconToPixmap("bkupx", app, app->screenDepth, nullptr, nullptr);
  show(shell);
  button->insensitive();
  pumpFor(100);
  int x, y;
  // Here the icon must match at every point, a stricter demand than the half pattern greyedFrom
  // accepts.
  EXPECT_TRUE(findIcon(button->getWidget(), greyImage, 40, &x, &y));
  XFreePixmap(display, greyImage);
}

}  // namespace
}  // namespace guitest
