// Holds the display: 24
// Holds the display: mwm
//
// Tests of the dialog shells on the virtual X servers: their parts and
// layout, the window-manager hints as mwm reads them, the frame offsets
// measured under mwm and kept in the settings store, the close protocol,
// the button row's default button, the simple dialog's nested loop, the
// shell icon and the clipboard operations.
#include "widget_test.h"

#include <X11/Shell.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <Xm/DialogS.h>
#include <Xm/MwmUtil.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>
#include <Xm/TextF.h>

#include <chrono>
#include <string>

#include "dataserver.h"
#include "motifbuttons.h"
#include "motifdialog.h"
#include "motiflabel.h"
#include "motiflineform.h"

namespace guitest {
namespace {

// Adapts the store's getInt member to the plain function that setBaseDataServer takes. The store
// pointer must be the DcgBaseDataServer registered along with it, because the cast checks nothing.
int storeGetInt(void *store, const char *key, int *value) {
  return static_cast<DcgBaseDataServer *>(store)->getInt(key, value);
}
int storeSetInt(void *store, const char *key, int value) {
  return static_cast<DcgBaseDataServer *>(store)->setInt(key, value);
}

// What a callback was called with.
struct Calls {
  int count = 0;
  Widget widget = nullptr;
  // Starts at 1 instead of null, so a callback that passed null call data can be told from one
  // that never ran.
  XtPointer callData = reinterpret_cast<XtPointer>(1);
};
// The data must point at a live Calls. The count adds up over calls, while widget and callData
// keep only the latest one.
void noteCall(Widget w, XtPointer data, XtPointer callData) {
  Calls *calls = static_cast<Calls *>(data);
  calls->count++;
  calls->widget = w;
  calls->callData = callData;
}

// Sets a flag and does not count, so it shows that the destruction happened, not how often.
void noteDestroyed(Widget, XtPointer data, XtPointer) { *static_cast<int *>(data) = 1; }

// Fixture for the dialog tests. It adds an optional settings store and helpers that build, place
// and inspect dialogs to the application and event pumping of WidgetTest. The tests own the
// dialogs they make and delete them; the store belongs to the fixture.
class Dialogs : public WidgetTest {
 protected:
  // The order matters: the application is detached from the store before the store is deleted, and
  // the base class is torn down last because app is still used here. Tests that made no store
  // delete a null pointer, which does nothing.
  void TearDown() override {
    if (app != nullptr) app->setBaseDataServer(nullptr, nullptr, nullptr);
    delete store;
    WidgetTest::TearDown();
  }

  // Call it after the application has started, since it uses app, and before the first dialog
  // whose offsets matter. A failed ASSERT leaves only this helper, not the test.
  void useStore() {
    store = new DcgBaseDataServer(nullptr);
    ASSERT_NE(store, nullptr);
    app->setBaseDataServer(store, storeGetInt, storeSetInt);
  }

  // A resizable dialog with a label in its control form.
  MotifDialogShell *makeDialog(const char *name, int buttons = 0, Calls *closeCalls = nullptr) {
    // The dialog is handed to the caller, who must delete it.
    MotifDialogShell *dialog = new MotifDialogShell(app, name, app, 'C');
    if (dialog == nullptr) return nullptr;
    MotifLineForm *form = dialog->getForm();
    *form += new MotifLabel(form, "content", "Some content of the dialog");
    form->Arrange(-2);
    for (int i = 0; i < buttons; i++) {
      std::string buttonName = "b" + std::to_string(i);
      // Only the last button gets the final argument 1, and only when closeCalls is given: with
      // two buttons and calls, b0 gets 0 and b1 gets 1. The close tests rely on this to have a
      // close button or none. Without closeCalls the buttons carry null data, so they must not be
      // pressed.
      dialog->getActionArea()->AddButton(buttonName.c_str(), buttonName.c_str(), noteCall, closeCalls,
                                         char(i == buttons - 1 && closeCalls != nullptr));
    }
    // Runs after all buttons are added. It is called with no buttons too, and the row is then
    // expected to stay unmanaged.
    dialog->getActionArea()->Arrange();
    return dialog;
  }

  // A shell has no window until it is realized, so that is tested before the server is asked.
  // IsViewable also requires all ancestors to be mapped, which under a window manager includes the
  // frame.
  bool viewable(Widget shell) {
    XWindowAttributes attributes;
    return XtWindow(shell) != 0 && XGetWindowAttributes(display, XtWindow(shell), &attributes) &&
           attributes.map_state == IsViewable;
  }

  // Shows the dialog at a place and waits until it is viewable and the
  // window manager (if any) has settled it.
  void placeAt(MotifDialogShell *dialog, int x, int y) {
    // The size is fixed at 300 by 200, and tests that read the geometry back compare against it.
    dialog->manageAt(x, y, 300, 200);
    // A failure here returns from placeAt only; the calling test goes on.
    ASSERT_TRUE(pumpUntil([&] { return viewable(dialog->getShell()); })) << "not viewable";
    pumpFor(300);
  }

  // The decorations and functions of a shell's _MOTIF_WM_HINTS.
  bool motifHints(Widget shell, long *functions, long *decorations) {
    // Reads the property from the server instead of the widget's resources, so it checks what mwm
    // gets to see. The shell must be realized. The items used are the flags, the functions and the
    // decorations, in that order.
    std::vector<long> items = propertyItems(XtWindow(shell), "_MOTIF_WM_HINTS");
    if (items.size() < 3) return false;
    *functions = items[0] & MWM_HINTS_FUNCTIONS ? items[1] : -1;
    *decorations = items[0] & MWM_HINTS_DECORATIONS ? items[2] : -1;
    // A part whose flag is missing was set to -1. Masked with 0x7F that gives 0x7F, which matches
    // none of the expected values, so a missing hint fails the test.
    return true;
  }

  // Null unless useStore ran; deleted in TearDown.
  DcgBaseDataServer *store = nullptr;
};

// ---- Parts and layout -------------------------------------------------------------

TEST_F(Dialogs, TheShellHoldsControlFormSeparatorAndButtonRow) {
  START_APPLICATION(24);
  Calls calls;
  MotifDialogShell *dialog = makeDialog("Parts", 2, &calls);
  ASSERT_NE(dialog, nullptr);
  // getWidget gives the form inside the shell, and it is the form that carries the dialog's name.
  Widget form = dialog->getWidget();
  Widget shell = dialog->getShell();
  EXPECT_STREQ(XtName(form), "Parts");
  EXPECT_TRUE(XmIsDialogShell(shell));
  char *title = nullptr;
  XtVaGetValues(shell, XmNtitle, &title, nullptr);
  EXPECT_STREQ(title, "Parts");
  unsigned char response = 0;
  XtVaGetValues(shell, XmNdeleteResponse, &response, nullptr);
  // With this response the shell does not take itself down on a window manager close, so what
  // happens is left to the dialog's own handling.
  EXPECT_EQ(response, XmDO_NOTHING);
  // 30 % of the screen as the least size.
  int minWidth = 0, minHeight = 0;
  XtVaGetValues(shell, XmNminWidth, &minWidth, XmNminHeight, &minHeight, nullptr);
  // Assumes a screen of 1280 by 1024. The integer division gives 384 and 307, the latter cut down
  // from 307.2.
  EXPECT_EQ(minWidth, 1280 * 30 / 100);
  EXPECT_EQ(minHeight, 1024 * 30 / 100);

  dialog->manageAt(50, 50, 400, 300);
  ASSERT_TRUE(pumpUntil([&] { return viewable(shell); }));
  pumpFor(100);
  Dimension formHeight = 0;
  XtVaGetValues(form, XmNheight, &formHeight, nullptr);
  Widget row = dialog->getActionArea()->getWidget();
  Position rowY = 0, controlY = 0;
  Dimension rowHeight = 0, controlHeight = 0;
  XtVaGetValues(row, XmNy, &rowY, XmNheight, &rowHeight, nullptr);
  XtVaGetValues(dialog->getForm()->getWidget(), XmNy, &controlY, XmNheight, &controlHeight, nullptr);
  // Both values are relative to the form, so the row's lower edge equals the form's height. The
  // strict comparison below leaves a gap between the control form and the row, where the separator
  // goes.
  EXPECT_EQ(rowY + rowHeight, formHeight);
  EXPECT_EQ(controlY, 0);
  EXPECT_LT(controlY + controlHeight, rowY);
  // The buttons sit at the right end of the row.
  Widget last = dialog->getActionArea()->getButton(1)->getWidget();
  // Despite their names, lastRight and rowRight receive left edges in root coordinates; the widths
  // are added in the comparisons. Root coordinates are needed because each widget's own x is
  // relative to its parent. The y value is not used.
  int lastRight = 0, rowRight = 0, y = 0;
  rootPosition(last, 0, 0, &lastRight, &y);
  Dimension lastWidth = 0, rowWidth = 0;
  XtVaGetValues(last, XmNwidth, &lastWidth, nullptr);
  XtVaGetValues(row, XmNwidth, &rowWidth, nullptr);
  rootPosition(row, 0, 0, &rowRight, &y);
  // The tolerance of 15 pixels allows for margins at the row's end. The next check wants the
  // button's left edge in the right half of the row, which a button stretched over the whole row
  // would fail.
  EXPECT_NEAR(lastRight + lastWidth, rowRight + rowWidth, 15);
  EXPECT_GT(lastRight, rowRight + rowWidth / 2);

  int destroyed = 0;
  // The callback sits on the shell, not the form, so it proves that deleting the dialog takes the
  // whole widget tree with it.
  XtAddCallback(shell, XmNdestroyCallback, noteDestroyed, &destroyed);
  delete dialog;
  pumpFor(20);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(Dialogs, ADialogWithoutButtonsShowsNoSeparatorAndItsFormReachesTheBottom) {
  START_APPLICATION(24);
  MotifDialogShell *dialog = makeDialog("Bare");
  ASSERT_NE(dialog, nullptr);
  dialog->manageAt(50, 50, 300, 200);
  ASSERT_TRUE(pumpUntil([&] { return viewable(dialog->getShell()); }));
  pumpFor(100);
  Dimension formHeight = 0, controlHeight = 0;
  Position controlY = 0;
  XtVaGetValues(dialog->getWidget(), XmNheight, &formHeight, nullptr);
  XtVaGetValues(dialog->getForm()->getWidget(), XmNy, &controlY, XmNheight, &controlHeight, nullptr);
  EXPECT_EQ(controlY + controlHeight, formHeight);
  // The row object and its widget exist even without buttons; the widget is just not managed.
  EXPECT_FALSE(XtIsManaged(dialog->getActionArea()->getWidget()));
  WidgetList children = nullptr;
  Cardinal count = 0;
  // The list is the form's own array and must not be freed. It holds unmanaged children as well,
  // which is why the loop also tests XtIsManaged.
  XtVaGetValues(dialog->getWidget(), XmNchildren, &children, XmNnumChildren, &count, nullptr);
  int separators = 0;
  for (Cardinal i = 0; i < count; i++)
    if (XmIsSeparator(children[i]) && XtIsManaged(children[i])) separators++;
  EXPECT_EQ(separators, 0);
  delete dialog;
}

TEST_F(Dialogs, TheDefaultButtonIsSetBeforeOrAfterArrange) {
  START_APPLICATION(24);
  MotifDialogShell *dialog = new MotifDialogShell(app, "Defaults", app, 'C');
  ASSERT_NE(dialog, nullptr);
  MotifDialogBoxActionArea *row = dialog->getActionArea();
  for (const char *name : {"one", "two", "three"}) row->AddButton(name, name, nullptr, nullptr, 0);
  auto showsAsDefault = [&](int i) {
    // Starts at 9, which is neither of the expected values, so a read that returned nothing would
    // fail the test.
    Dimension value = 9;
    XtVaGetValues(row->getButton(i)->getWidget(), XmNshowAsDefault, &value, nullptr);
    return int(value);
  };
  auto formDefault = [&] {
    Widget value = nullptr;
    XtVaGetValues(dialog->getWidget(), XmNdefaultButton, &value, nullptr);
    return value;
  };
  // Before Arrange the index is only remembered.
  row->setDefaultButton(2);
  EXPECT_EQ(showsAsDefault(2), 0);
  EXPECT_EQ(formDefault(), nullptr);
  row->Arrange();
  EXPECT_EQ(showsAsDefault(2), 1);
  EXPECT_EQ(formDefault(), row->getButton(2)->getWidget());
  Dimension margin = 0;
  XtVaGetValues(row->getButton(0)->getWidget(), XmNmarginHeight, &margin, nullptr);
  // Checked on button 0, which is not the default at this point, so the margin is not something
  // only the default button gets.
  EXPECT_EQ(margin, 8);
  // Out of range afterwards: nothing changes.
  for (int index : {3, -1, 7}) {
    // With three buttons the valid indexes are 0 to 2, so 3 is the first one too high and -1 the
    // first one too low. The getter, the button and the form must all keep index 2.
    row->setDefaultButton(index);
    EXPECT_EQ(row->getDefaultButton(), 2);
    EXPECT_EQ(showsAsDefault(2), 1);
    EXPECT_EQ(formDefault(), row->getButton(2)->getWidget());
  }
  // A valid index moves the default.
  row->setDefaultButton(0);
  // The old default must lose its mark, otherwise two buttons would show as the default at once.
  EXPECT_EQ(showsAsDefault(2), 0);
  EXPECT_EQ(showsAsDefault(0), 1);
  EXPECT_EQ(formDefault(), row->getButton(0)->getWidget());
  delete dialog;
}

// ---- Window-manager hints -----------------------------------------------------------

TEST_F(Dialogs, DecorationAndFunctionBitsFollowTheirArguments) {
  START_APPLICATION(24);
  Calls calls;
  struct Case {
    // In the expected values, -1 leaves a decoration as it is, 0 clears it and any other number
    // sets it, as the 7 and the 2 show. All four at 0 take 0x04, 0x10, 0x40 and 0x20 from 0x7E,
    // which leaves 0x0A, the border and the title.
    int resize, menu, maximize, minimize;
    bool closeFunction;
    int decorations, functions;
  } cases[] = {
      // Unset hints start with every bit; the "all" bit is cleared. The
      // functions change only with resize 0.
      {-1, -1, -1, -1, false, 0x7E, 0x3F},
      {1, 1, 1, 1, false, 0x7E, 0x3F},
      {0, 0, 0, 0, false, 0x0A, 0x04},
      {0, -1, -1, -1, false, 0x7A, 0x04},
      {0, -1, -1, -1, true, 0x7A, 0x24},
      {1, 0, 7, 0, false, 0x4E, 0x3F},
      {2, 0, 0, 1, false, 0x2E, 0x3F},
  };
  for (const Case &c : cases) {
    MotifDialogShell *dialog = new MotifDialogShell(app, "Hints", app, 'C');
    ASSERT_NE(dialog, nullptr);
    // Set before the style, because a style with resize 0 cuts the functions down: the result is
    // 0x04 without a close function and 0x24 with one, so the close bit 0x20 has to survive that
    // step.
    if (c.closeFunction) dialog->setShellDeleteFunction(noteCall, &calls);
    dialog->setWMStyle(c.resize, c.menu, c.maximize, c.minimize);
    int decorations = 0, functions = 0;
    XtVaGetValues(dialog->getShell(), XmNmwmDecorations, &decorations, XmNmwmFunctions, &functions, nullptr);
    // The masks keep only the low bits under test. Unset hints have every bit on, so the raw
    // values also carry higher bits that would spoil the comparison.
    EXPECT_EQ(decorations & 0x7F, c.decorations) << c.resize << c.menu << c.maximize << c.minimize;
    EXPECT_EQ(functions & 0x3F, c.functions) << c.resize << c.menu << c.maximize << c.minimize;
    delete dialog;
  }
  MotifDialogShell *dialog = new MotifDialogShell(app, "Functions", app, 'C');
  dialog->setWMFunctions(0, 1, 0, -1);
  int functions = 0;
  XtVaGetValues(dialog->getShell(), XmNmwmFunctions, &functions, nullptr);
  // Out of 0x3F the bits 0x01, 0x08 and 0x20 are gone, which leaves 0x16. Setting the delete
  // function below adds 0x20 for 0x36, and removing it gives 0x16 again.
  EXPECT_EQ(functions & 0x3F, 0x16);
  // The close function follows the delete function.
  dialog->setShellDeleteFunction(noteCall, &calls);
  XtVaGetValues(dialog->getShell(), XmNmwmFunctions, &functions, nullptr);
  EXPECT_EQ(functions & 0x3F, 0x36);
  dialog->setShellDeleteFunction(nullptr, nullptr);
  XtVaGetValues(dialog->getShell(), XmNmwmFunctions, &functions, nullptr);
  EXPECT_EQ(functions & 0x3F, 0x16);
  delete dialog;
}

TEST_F(Dialogs, MwmReadsTheHintsOfTheSimpleDialogAndOfAFixedSizeDialog) {
  START_APPLICATION_UNDER_WINDOW_MANAGER();
  MotifSimpleDialog *simple =
      new MotifSimpleDialog(app, "simple", 3, "Information", "Some information", "OK", nullptr, nullptr);
  ASSERT_NE(simple, nullptr);
  simple->manage();
  ASSERT_TRUE(pumpUntil([&] { return viewable(simple->getShell()); }));
  long functions = 0, decorations = 0;
  ASSERT_TRUE(motifHints(simple->getShell(), &functions, &decorations));
  // The same pair as the table row with all four arguments 0 in the previous test, this time read
  // from the window's property.
  EXPECT_EQ(decorations & 0x7F, 0x0A);
  EXPECT_EQ(functions & 0x3F, 0x04);
  delete simple;

  Calls calls;
  for (bool withClose : {true, false}) {
    // No Calls are passed, so the one button is not a close button, and only the delete function
    // can account for the bit 0x20.
    MotifDialogShell *dialog = makeDialog("Fixed", 1);
    if (withClose) dialog->setShellDeleteFunction(noteCall, &calls);
    dialog->setWMStyle(0, -1, -1, -1);
    placeAt(dialog, 200, 200);
    ASSERT_TRUE(motifHints(dialog->getShell(), &functions, &decorations));
    EXPECT_EQ(decorations & 0x7F, 0x7A);
    EXPECT_EQ(functions & 0x3F, withClose ? 0x24 : 0x04);
    delete dialog;
  }
}

// ---- Placement ------------------------------------------------------------------------

TEST_F(Dialogs, UnderMwmTheFirstPlacementMeasuresTheFrameAndTheNextMakesUpForIt) {
  START_APPLICATION_UNDER_WINDOW_MANAGER();
  useStore();
  int x = 0, y = 0, w = 0, h = 0;
  MotifDialogShell *first = makeDialog("First");
  placeAt(first, 100, 100);
  // The frame is measured once the window shows at one place.
  int value = 0;
  // getInt returns 1 once the key exists. The store starts empty, so the key appearing shows that
  // the measurement was made and saved.
  EXPECT_TRUE(pumpUntil([&] { return store->getInt("MotifShell.OffsetY", &value) == 1; }, 5000));
  first->getPosition(&x, &y, &w, &h);
  // Nothing was known of the frame, so the window was asked for at 100 and ended up inside it. The
  // excess is the frame's left and top width: a window found at 106 gives 6.
  int dx = x - 100, dy = y - 100;
  EXPECT_GE(dx, 1);
  EXPECT_LT(dx, 60);
  EXPECT_GE(dy, 1);
  EXPECT_LT(dy, 60);
  // Where the window really is agrees.
  int rootX = 0, rootY = 0;
  // Asks the server where the window is, so the dialog's own idea of its position is not checked
  // only against itself.
  windowRootPosition(first->getShell(), &rootX, &rootY);
  EXPECT_EQ(rootX, x);
  EXPECT_EQ(rootY, y);
  int storedX = -1, storedY = -1;
  EXPECT_EQ(store->getInt("MotifShell.OffsetX", &storedX), 1);
  EXPECT_EQ(store->getInt("MotifShell.OffsetY", &storedY), 1);
  EXPECT_EQ(storedX, dx);
  EXPECT_EQ(storedY, dy);

  MotifDialogShell *second = makeDialog("Second");
  placeAt(second, 100, 100);
  second->getPosition(&x, &y, &w, &h);
  // The measured offsets were subtracted beforehand, so the frame's push brings the window back to
  // exactly 100.
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
  windowRootPosition(second->getShell(), &rootX, &rootY);
  EXPECT_EQ(rootX, 100);
  EXPECT_EQ(rootY, 100);

  // A fixed-size dialog is a kind of its own with its own keys.
  int dialogX = -1;
  // Still absent although the resizable kind has been measured: the two kinds do not share
  // offsets.
  EXPECT_EQ(store->getInt("MotifDialog.OffsetX", &dialogX), 0);
  MotifDialogShell *fixed = makeDialog("Fixed", 1);
  // The style must be set before the dialog is placed, since resize 0 is what makes it use the
  // MotifDialog keys.
  fixed->setWMStyle(0, -1, -1, -1);
  placeAt(fixed, 300, 300);
  EXPECT_TRUE(pumpUntil([&] { return store->getInt("MotifDialog.OffsetY", &value) == 1; }, 5000));
  fixed->getPosition(&x, &y, &w, &h);
  int dialogY = -1;
  EXPECT_EQ(store->getInt("MotifDialog.OffsetX", &dialogX), 1);
  EXPECT_EQ(store->getInt("MotifDialog.OffsetY", &dialogY), 1);
  // Compared with the full 300, so the offsets of the resizable kind were not applied to this
  // first placement.
  EXPECT_EQ(dialogX, x - 300);
  EXPECT_EQ(dialogY, y - 300);
  EXPECT_GE(dialogX, 1);
  EXPECT_GE(dialogY, 1);
  delete fixed;
  delete second;
  delete first;
}

TEST_F(Dialogs, StoredOffsetsAreUsedUntilTheFirstMeasurement) {
  START_APPLICATION_UNDER_WINDOW_MANAGER();
  useStore();
  // Offsets of an earlier run, not those of this window manager.
  store->setInt("MotifShell.OffsetX", 3);
  store->setInt("MotifShell.OffsetY", 4);
  MotifDialogShell *first = makeDialog("First");
  placeAt(first, 100, 100);
  int x = 0, y = 0, w = 0, h = 0;
  int value = 0;
  // The key exists from the start, so its presence proves nothing; the wait is for the stored 4 to
  // be replaced.
  EXPECT_TRUE(pumpUntil([&] { return store->getInt("MotifShell.OffsetY", &value) == 1 && value != 4; }, 5000));
  first->getPosition(&x, &y, &w, &h);
  // Placed at (97, 96): the frame's own offsets show from there.
  int dx = x - 97, dy = y - 96;
  EXPECT_GE(dx, 1);
  EXPECT_GE(dy, 1);
  int storedX = 0, storedY = 0;
  store->getInt("MotifShell.OffsetX", &storedX);
  store->getInt("MotifShell.OffsetY", &storedY);
  // The new offset counts from the place really used, 97, not from the 100 asked for. A window
  // found at 103 must store 6, not 3.
  EXPECT_EQ(storedX, dx);
  EXPECT_EQ(storedY, dy);
  delete first;
}

TEST_F(Dialogs, WithoutAWindowManagerNothingIsMeasuredOrStored) {
  START_APPLICATION(24);
  // A store is attached so that the missing keys below mean that nothing was written, not that
  // there was nowhere to write.
  useStore();
  int x = 0, y = 0, w = 0, h = 0;
  for (const char *name : {"First", "Second"}) {
    MotifDialogShell *dialog = makeDialog(name);
    placeAt(dialog, 100, 100);
    dialog->getPosition(&x, &y, &w, &h);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 100);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    delete dialog;
  }
  int value = 0;
  EXPECT_EQ(store->getInt("MotifShell.OffsetX", &value), 0);
  EXPECT_EQ(store->getInt("MotifShell.OffsetY", &value), 0);
  // Also rules out a write under some other key.
  EXPECT_FALSE(store->isChanged());

  // Stored offsets are subtracted while nothing was measured; offsets
  // below 0 are not.
  struct Case {
    // Stored offsets, the place asked for and the place expected. Offsets 5 and 20 turn 100, 100
    // into 95, 80. With -5 and 20 neither is used, so y stays 100 too: one negative value switches
    // off the pair.
    int storedX, storedY, askedX, askedY, placedX, placedY;
  } cases[] = {
      {5, 20, 100, 100, 95, 80},
      {0, 0, 100, 100, 100, 100},
      {-5, 20, 100, 100, 100, 100},
      // Below 1 is raised to 1 first.
      {0, 0, 0, 0, 1, 1},
      {0, 0, -1, -1, 1, 1},
  };
  for (const Case &c : cases) {
    // Set anew for each case, before the dialog is made. With no window manager nothing is ever
    // measured, so the stored values stay in force through the whole loop.
    store->setInt("MotifShell.OffsetX", c.storedX);
    store->setInt("MotifShell.OffsetY", c.storedY);
    MotifDialogShell *dialog = makeDialog("Stored");
    placeAt(dialog, c.askedX, c.askedY);
    dialog->getPosition(&x, &y, &w, &h);
    EXPECT_EQ(x, c.placedX) << c.storedX << "," << c.storedY << " at " << c.askedX;
    EXPECT_EQ(y, c.placedY) << c.storedX << "," << c.storedY << " at " << c.askedY;
    delete dialog;
  }
  // Without a store the placement is the one asked for.
  app->setBaseDataServer(nullptr, nullptr, nullptr);
  MotifDialogShell *dialog = makeDialog("NoStore");
  placeAt(dialog, 120, 130);
  dialog->getPosition(&x, &y, &w, &h);
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 130);
  delete dialog;
}

TEST_F(Dialogs, ADialogDeletedBeforeItsPlacementIsMeasuredIsNeverCalledBack) {
  START_APPLICATION_UNDER_WINDOW_MANAGER();
  useStore();
  MotifDialogShell *dialog = makeDialog("Gone");
  // Calls manageAt directly, because placeAt would wait long enough for the measurement to finish.
  dialog->manageAt(100, 100, 300, 200);
  delete dialog;
  // Gives a time-out or event handler left behind by the dialog the chance to run on the deleted
  // object; none may remain.
  pumpFor(500);
  int value = 0;
  EXPECT_EQ(store->getInt("MotifShell.OffsetX", &value), 0);
}

TEST_F(Dialogs, SetPositionByWhichValuesAreGiven) {
  START_APPLICATION(24);
  MotifDialogShell *dialog = makeDialog("Position");
  placeAt(dialog, 100, 100);
  int x = 0, y = 0, w = 0, h = 0;
  dialog->setPosition(150, 160, 420, 380);
  pumpFor(100);
  dialog->getPosition(&x, &y, &w, &h);
  EXPECT_EQ(x, 150);
  EXPECT_EQ(y, 160);
  EXPECT_EQ(w, 420);
  EXPECT_EQ(h, 380);
  // Only the place.
  dialog->setPosition(170, 180, 0, 380);
  pumpFor(100);
  dialog->getPosition(&x, &y, &w, &h);
  EXPECT_EQ(x, 170);
  EXPECT_EQ(y, 180);
  // The width of 0 makes the whole size count as not given, so the height passed along with it is
  // ignored as well.
  EXPECT_EQ(w, 420);
  // Only the size, through the form.
  dialog->setPosition(-1, 5, 440, 390);
  pumpFor(100);
  dialog->getPosition(&x, &y, &w, &h);
  EXPECT_EQ(x, 170);
  // The x of -1 drops the whole place: y stays 180 although 5 was passed.
  EXPECT_EQ(y, 180);
  EXPECT_EQ(w, 440);
  EXPECT_EQ(h, 390);
  // Neither.
  dialog->setPosition(-1, -1, 0, 0);
  pumpFor(100);
  dialog->getPosition(&x, &y, &w, &h);
  EXPECT_EQ(x, 170);
  EXPECT_EQ(w, 440);
  delete dialog;
}

// ---- Close protocol ----------------------------------------------------------------

TEST_F(Dialogs, AWindowManagerCloseCallsTheCloseFunctionOrTheCloseButton) {
  START_APPLICATION(24);
  // The close function, when set, is called once with the shell widget.
  Calls closeCalls, buttonCalls;
  MotifDialogShell *dialog = makeDialog("Close", 2, &buttonCalls);
  dialog->setShellDeleteFunction(noteCall, &closeCalls);
  placeAt(dialog, 50, 50);
  // No window manager runs here, so the test sends the close request itself.
  sendDeleteWindow(dialog->getShell());
  ASSERT_TRUE(pumpUntil([&] { return closeCalls.count > 0; }, 2000));
  // Keeps pumping after the first call so that a second one would show up in the count.
  pumpFor(50);
  EXPECT_EQ(closeCalls.count, 1);
  EXPECT_EQ(closeCalls.widget, dialog->getShell());
  EXPECT_NE(closeCalls.callData, nullptr);
  // The dialog has a close button too; the close function takes precedence and the button's
  // function must not run as well.
  EXPECT_EQ(buttonCalls.count, 0);
  delete dialog;

  // Else the close button's function, with the row's widget and no call data.
  Calls rowCalls;
  dialog = makeDialog("CloseButton", 2, &rowCalls);
  placeAt(dialog, 50, 50);
  sendDeleteWindow(dialog->getShell());
  ASSERT_TRUE(pumpUntil([&] { return rowCalls.count > 0; }, 2000));
  pumpFor(50);
  EXPECT_EQ(rowCalls.count, 1);
  // The widget is the row, not the button, which sets this call apart from a real press of the
  // button.
  EXPECT_EQ(rowCalls.widget, dialog->getActionArea()->getWidget());
  EXPECT_EQ(rowCalls.callData, nullptr);
  delete dialog;

  // Else nothing, and the window stays.
  dialog = makeDialog("NoClose", 2);
  placeAt(dialog, 50, 50);
  sendDeleteWindow(dialog->getShell());
  // Nothing is expected to happen, so there is no condition to wait for and a fixed time has to
  // do.
  pumpFor(200);
  EXPECT_TRUE(viewable(dialog->getShell()));
  EXPECT_TRUE(dialog->isManaged());
  delete dialog;
}

// ---- Simple dialogs -------------------------------------------------------------------

// Presses a key or clicks a button of the simple dialog from a time-out, once
// the dialog shows: the test's only way in while MotifDoSimpleDialog waits.
struct Remote {
  WidgetTest *test;
  Display *display;
  XtAppContext context;
  Widget topLevel;
  const char *buttonName;  // NULL: press Return
  // Each try waits 50 ms, so the 100 given by the test allow about 5 seconds for the dialog to
  // appear.
  int tries;
  // Set only after the input was sent, so the test can tell a press that was made from a dialog
  // that never showed.
  bool done;
};

// An Xt time-out fires once, so the function registers itself again until the button is viewable
// or the tries run out. The Remote must outlive these time-outs; the test keeps it on its stack
// while MotifDoSimpleDialog runs the loop.
void remoteStep(XtPointer data, XtIntervalId *) {
  Remote *remote = static_cast<Remote *>(data);
  // The leading asterisk finds the button at any depth below topLevel. For Return, button1 only
  // tells that the dialog is up and leads to its shell.
  Widget button = XtNameToWidget(remote->topLevel, remote->buttonName != nullptr ? remote->buttonName : "*button1");
  XWindowAttributes attributes;
  bool ready = button != nullptr && XtWindow(button) != 0 &&
               XGetWindowAttributes(remote->display, XtWindow(button), &attributes) &&
               attributes.map_state == IsViewable;
  if (!ready && remote->tries-- > 0) {
    XtAppAddTimeOut(remote->context, 50, remoteStep, remote);
    return;
  }
  if (!ready) return;
  Position x = 0, y = 0;
  // XTest moves the pointer in root coordinates, so a point just inside the button is translated
  // first.
  XtTranslateCoords(button, 4, 4, &x, &y);
  XTestFakeMotionEvent(remote->display, DefaultScreen(remote->display), x, y, CurrentTime);
  if (remote->buttonName != nullptr) {
    XTestFakeButtonEvent(remote->display, 1, True, CurrentTime);
    XTestFakeButtonEvent(remote->display, 1, False, CurrentTime);
  } else {
    // The keyboard goes to the dialog, as a window manager would arrange.
    Widget shell = button;
    while (shell != nullptr && !XtIsShell(shell)) shell = XtParent(shell);
    // The server refuses the focus for a window that is not viewable. The button was found
    // viewable above, and so its shell is as well.
    XSetInputFocus(remote->display, XtWindow(shell), RevertToParent, CurrentTime);
    KeyCode code = XKeysymToKeycode(remote->display, XK_Return);
    XTestFakeKeyEvent(remote->display, code, True, CurrentTime);
    XTestFakeKeyEvent(remote->display, code, False, CurrentTime);
  }
  // The fake input may still be in Xlib's buffer; this sends it before control goes back to the
  // waiting loop.
  XFlush(remote->display);
  remote->done = true;
}

TEST_F(Dialogs, DoSimpleDialogReturnsTheButtonPressed) {
  START_APPLICATION(24);
  struct Case {
    const char *press;
    int expected;
  } cases[] = {
      {"*button2", 2},
      {"*button1", 1},
      {nullptr, 1},
  };
  for (const Case &c : cases) {
    Remote remote = {this, display, appContext, topLevel, c.press, 100, false};
    // Must be registered before the next call, which does not return until the dialog is answered.
    XtAppAddTimeOut(appContext, 50, remoteStep, &remote);
    // The result counts buttons from 1. With a null press the Return key sets off the default
    // button, so 1 is expected there as well.
    int pressed = MotifDoSimpleDialog(app, "question", 4, "Question", "Which one?", "button1 text", "button2 text",
                                      nullptr);
    EXPECT_TRUE(remote.done);
    EXPECT_EQ(pressed, c.expected) << (c.press != nullptr ? c.press : "Return");
    // The dialog is gone.
    pumpFor(50);
    EXPECT_EQ(XtNameToWidget(topLevel, "*button2"), nullptr);
  }
}

TEST_F(Dialogs, TheSimpleDialogShowsItsSymbolTextAndButtons) {
  START_APPLICATION(24);
  MotifSimpleDialog *dialog = new MotifSimpleDialog(app, "warning", 1, "Warning", "Careful\nnow", "Yes", "No", "Maybe");
  ASSERT_NE(dialog, nullptr);
  MotifDialogBoxActionArea *row = dialog->getActionArea();
  ASSERT_EQ(row->getButtonCount(), 3);
  // Widget names count from 1 while getButton counts from 0, so index 2 is button3.
  EXPECT_STREQ(XtName(row->getButton(0)->getWidget()), "button1");
  EXPECT_STREQ(XtName(row->getButton(2)->getWidget()), "button3");
  Widget defaultButton = nullptr;
  XtVaGetValues(dialog->getWidget(), XmNdefaultButton, &defaultButton, nullptr);
  EXPECT_EQ(defaultButton, row->getButton(0)->getWidget());
  unsigned char style = 0;
  XtVaGetValues(dialog->getWidget(), XmNdialogStyle, &style, nullptr);
  EXPECT_EQ(style, XmDIALOG_FULL_APPLICATION_MODAL);
  char *title = nullptr;
  XtVaGetValues(dialog->getShell(), XmNtitle, &title, nullptr);
  EXPECT_STREQ(title, "Warning");
  // Two text lines.
  Widget second = XtNameToWidget(dialog->getWidget(), "*multi line");
  EXPECT_NE(second, nullptr);
  dialog->manage();
  ASSERT_TRUE(pumpUntil([&] { return viewable(dialog->getShell()); }));
  // 0 means not answered yet, which is why the results of the buttons start at 1.
  EXPECT_EQ(dialog->getResult(), 0);
  click(row->getButton(2)->getWidget(), 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return dialog->getResult() == 3; }, 2000));
  delete dialog;

  // Only the texts before the first missing one become buttons.
  dialog = new MotifSimpleDialog(app, "info", 3, "Info", "Text", "One", nullptr, "Three");
  // The missing second text ends the list, so "Three" is dropped although it was given.
  EXPECT_EQ(dialog->getActionArea()->getButtonCount(), 1);
  delete dialog;
  // Without any button nothing waits.
  EXPECT_EQ(MotifDoSimpleDialog(app, "none", 3, "None", "Text", nullptr, "Two", nullptr), 0);
}

// ---- Icon and clipboard ------------------------------------------------------------------

TEST_F(Dialogs, TheShellIconIsReplacedAndTheWindowDoesNotStartAsAnIcon) {
  START_APPLICATION(24);
  MotifDialogShell *dialog = makeDialog("Icon");
  Pixmap icon = 0;
  XtVaGetValues(dialog->getShell(), XmNiconPixmap, &icon, nullptr);
  EXPECT_EQ(icon, Pixmap(0));
  dialog->setShellIcon("bkup");
  Pixmap first = 0;
  XtVaGetValues(dialog->getShell(), XmNiconPixmap, &first, nullptr);
  EXPECT_NE(first, Pixmap(0));
  dialog->setShellIcon("rest");
  Pixmap second = 0;
  XtVaGetValues(dialog->getShell(), XmNiconPixmap, &second, nullptr);
  EXPECT_NE(second, Pixmap(0));
  // Two different pixmaps show that the second call really replaced the icon.
  EXPECT_NE(second, first);
  placeAt(dialog, 60, 60);
  // The property exists only once the shell has a window, hence the placement first. Its items
  // begin with the flags, the input hint, the initial state and the icon pixmap, so four are
  // needed to reach index 3.
  std::vector<long> hints = propertyItems(XtWindow(dialog->getShell()), "WM_HINTS");
  ASSERT_GE(hints.size(), 4u);
  EXPECT_TRUE(hints[0] & IconPixmapHint);
  EXPECT_EQ(Pixmap(hints[3]), second);
  // The window opens as a window, not as an icon.
  if (hints[0] & StateHint) {
    // The state item means something only when its flag is set, so it is not looked at otherwise.
    EXPECT_NE(hints[2], IconicState);
  }
  EXPECT_TRUE(viewable(dialog->getShell()));
  delete dialog;
}

TEST_F(Dialogs, CopyThenPasteMovesASelectedText) {
  START_APPLICATION_UNDER_WINDOW_MANAGER();
  MotifDialogShell *dialog = new MotifDialogShell(app, "Clipboard", app, 'C');
  ASSERT_NE(dialog, nullptr);
  Widget form = dialog->getForm()->getWidget();
  Widget from = XtVaCreateManagedWidget("from", xmTextFieldWidgetClass, form, XmNcolumns, 20, XmNtopAttachment,
                                        XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
  Widget to = XtVaCreateManagedWidget("to", xmTextFieldWidgetClass, form, XmNcolumns, 20, XmNtopAttachment,
                                      XmATTACH_WIDGET, XmNtopWidget, from, XmNleftAttachment, XmATTACH_FORM, nullptr);
  placeAt(dialog, 80, 80);
  XSetInputFocus(display, XtWindow(dialog->getShell()), RevertToParent, CurrentTime);
  pumpFor(50);
  XmTextFieldSetString(from, const_cast<char *>("copy this text"));
  XmTextFieldSetString(to, const_cast<char *>("into "));
  // Select "this" in the first field.
  click(from, 5, 5);
  // The end position is exclusive: 5 to 9 covers characters 5 to 8 of "copy this text", which is
  // "this". The time comes from the last event handled, because a selection claimed with a time
  // older than the current owner's is refused.
  XmTextFieldSetSelection(from, 5, 9, XtLastTimestampProcessed(display));
  pumpFor(50);
  // Makes sure the field really owns PRIMARY before the copy; otherwise a failed selection would
  // look like a failed DoCopy.
  EXPECT_EQ(XGetSelectionOwner(display, XA_PRIMARY), XtWindow(from));
  dialog->DoCopy();
  // The second field becomes the destination; the cursor at its end.
  click(to, 100, 5);
  // 5 is the length of "into ", so the paste is appended and gives "into this".
  XmTextFieldSetInsertionPosition(to, 5);
  pumpFor(50);
  EXPECT_EQ(XmGetDestination(display), to);
  dialog->DoPaste();
  pumpFor(100);
  char *text = XmTextFieldGetString(to);
  EXPECT_STREQ(text, "into this");
  XtFree(text);
  text = XmTextFieldGetString(from);
  EXPECT_STREQ(text, "copy this text");
  XtFree(text);

  // Cut removes the selection from its field.
  XmTextFieldSetSelection(from, 0, 5, XtLastTimestampProcessed(display));
  // The selection from 0 to 5 is "copy " with its space, so the cut leaves "this text".
  pumpFor(50);
  dialog->DoCut();
  pumpFor(50);
  text = XmTextFieldGetString(from);
  EXPECT_STREQ(text, "this text");
  XtFree(text);
  delete dialog;
}

// XtOwnSelection needs a convert function. This one refuses every request, because the test only
// looks at who owns the selection.
Boolean convertNothing(Widget, Atom *, Atom *, Atom *, XtPointer *, unsigned long *, int *) { return False; }

TEST_F(Dialogs, ClipboardOperationsLeaveOtherSelectionOwnersAlone) {
  START_APPLICATION(24);
  MotifDialogShell *dialog = new MotifDialogShell(app, "Owners", app, 'C');
  ASSERT_NE(dialog, nullptr);
  MotifLabel *label = new MotifLabel(dialog->getForm(), "owner", "not a text");
  *dialog->getForm() += label;
  dialog->getForm()->Arrange(-2);
  // The label needs a window before it can own a selection, so the dialog is shown first.
  placeAt(dialog, 80, 80);
  // A label of this client owns PRIMARY: cut and copy do nothing to it.
  ASSERT_TRUE(XtOwnSelection(label->getWidget(), XA_PRIMARY, XtLastTimestampProcessed(display), convertNothing,
                             nullptr, nullptr));
  dialog->DoCopy();
  dialog->DoCut();
  // No destination text widget: paste does nothing.
  dialog->DoPaste();
  pumpFor(50);
  // The label must still be the owner after all three operations.
  EXPECT_EQ(XGetSelectionOwner(display, XA_PRIMARY), XtWindow(label->getWidget()));
  // Nobody owns PRIMARY.
  XtDisownSelection(label->getWidget(), XA_PRIMARY, XtLastTimestampProcessed(display));
  pumpFor(20);
  // Nothing is left to compare; the calls only have to return normally when PRIMARY has no owner.
  dialog->DoCopy();
  dialog->DoCut();
  delete dialog;
}

}  // namespace
}  // namespace guitest
