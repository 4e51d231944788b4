// Holds the display: 24
//
// Tests of the menus on real widgets: mnemonics and labels of the menu bar,
// a pulldown opened by its Alt key through XTest, entry ids and the order of
// the entry and menu callbacks, the check indicator, option menus and the
// popup menu's growing button list and reported index.
#include "widget_test.h"
#include "widget_values.h"

#include <X11/Shell.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <Xm/CascadeB.h>
#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>

#include <cstring>
#include <string>
#include <vector>

#include "motifbuttons.h"
#include "motiflineform.h"
#include "motifmemory.h"
#include "motifmenu.h"

namespace guitest {
namespace {

// One list holds the calls of all the recorders, so the relative order of entry and menu callbacks
// can be compared. The who tag names the recorder that ran, and widget tells apart entries that
// share an id.
struct Call {
  std::string who;
  Widget widget;
  int value;
};

// Its address travels as the client data of each callback. In the tests it is a local of the body,
// already gone when TearDown deletes the menu, so no callback may report during teardown.
struct Journal {
  std::vector<Call> calls;
};

// Reads the call data as a pointer to int without a null check, so it fits only callbacks that
// pass one: the id for menu entries, the button index for the popup menu.
void recordEntry(Widget w, XtPointer data, XtPointer callData) {
  static_cast<Journal *>(data)->calls.push_back({"entry", w, *static_cast<int *>(callData)});
}

void recordMenu(Widget w, XtPointer data, XtPointer callData) {
  static_cast<Journal *>(data)->calls.push_back({"menu", w, *static_cast<int *>(callData)});
}

// Leaves the call data unread and stores 0; the option test asks getActualOption for the id
// instead.
void recordOption(Widget w, XtPointer data, XtPointer) { static_cast<Journal *>(data)->calls.push_back({"option", w, 0}); }

KeySym mnemonicOf(Widget w) {
  // XtVaGetValues writes through the address by the size of the resource, so the variable needs
  // the type KeySym exactly.
  KeySym mnemonic = 0;
  XtVaGetValues(w, XmNmnemonic, &mnemonic, nullptr);
  return mnemonic;
}

// Gives null when the cascade button has no pulldown attached.
Widget subMenuOf(Widget cascade) {
  Widget pulldown = nullptr;
  XtVaGetValues(cascade, XmNsubMenuId, &pulldown, nullptr);
  return pulldown;
}

class Menus : public WidgetTest {
 protected:
  // The menu was built on the form, so it goes first, and both go before the base class tears
  // down. Deleting a null pointer does nothing, which lets tests that never create a menu share
  // this.
  void TearDown() override {
    delete menu;
    delete form;
    menu = nullptr;
    form = nullptr;
    WidgetTest::TearDown();
  }
  // Uses topLevel as the parent, so START_APPLICATION has to come first in a test. The shell stays
  // off the screen until showWithFocus.
  void makeForm() {
    shell = XtVaCreatePopupShell("menus", topLevelShellWidgetClass, topLevel, XmNx, 50, XmNy, 50, nullptr);
    form = new MotifLineForm(shell, "form");
  }
  void showWithFocus() {
    form->Arrange('C', -1);
    show(shell);
    // X refuses the focus for a window that is not viewable, so this has to follow show. Synthetic
    // key events go to the focus window, which the Alt key test depends on.
    XSetInputFocus(display, XtWindow(shell), RevertToParent, CurrentTime);
    pumpFor(50);
  }
  // A programmatic activation of an entry: its toggle flips and reports.
  static void activate(Widget entry) { XmToggleButtonSetState(entry, !XmToggleButtonGetState(entry), True); }
  Widget shell = nullptr;
  MotifLineForm *form = nullptr;
  MotifMenu *menu = nullptr;
};

TEST_F(Menus, PulldownLabelsAndMnemonics) {
  START_APPLICATION(24);
  makeForm();
  // Without a name the menu calls its widget "MotifMenu".
  menu = new MotifMenu(form, nullptr);
  EXPECT_STREQ(XtName(menu->getWidget()), "MotifMenu");
  EXPECT_EQ(menu->getWidget(-1), menu->getWidget());
  // A cascade button that was given no mnemonic.
  KeySym none = mnemonicOf(XmCreateCascadeButton(menu->getWidget(), const_cast<char *>("bare"), nullptr, 0));
  // The first & is dropped and the character after it becomes the mnemonic with its case kept; a
  // later & stays as text. So "A&b&c" shows "Ab&c" with 'b'. The case without & is compared with
  // what a plain cascade button reports, not with an assumed 0.
  const struct {
    const char *text;
    const char *shows;
    KeySym mnemonic;
  } cases[] = {
      {"F&ile", "File", 'i'},
      {"&Edit", "Edit", 'E'},
      {"View", "View", none},
      {"A&b&c", "Ab&c", 'b'},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Widget cascade = menu->AddMenuPulldown(c.text, "pulldown");
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(labelText(cascade), c.shows);
    EXPECT_EQ(mnemonicOf(cascade), c.mnemonic);
    ASSERT_NE(subMenuOf(cascade), nullptr);
    // The pulldown's widget name is the given name with "-menu" appended.
    EXPECT_STREQ(XtName(subMenuOf(cascade)), "pulldown-menu");
  }
  MotifMenuEntry *entry = menu->AddMenuEntry("&Open", 1, nullptr, nullptr, "open");
  ASSERT_NE(entry, nullptr);
  // Entry labels end in an added space, unlike those of the pulldowns.
  EXPECT_EQ(labelText(entry->getWidget()), "Open ");
  EXPECT_EQ(mnemonicOf(entry->getWidget()), KeySym('O'));
  // A label longer than the working buffer is cut to 299 bytes.
  std::string longText(400, 'x');
  MotifMenuEntry *longEntry = menu->AddMenuEntry(longText.c_str(), 2, nullptr, nullptr, "long");
  ASSERT_NE(longEntry, nullptr);
  // The space is added after the cut: 400 characters become 299 plus the space.
  EXPECT_EQ(labelText(longEntry->getWidget()), std::string(299, 'x') + " ");

  Widget help = menu->AddHelpMenuPulldown("&Help", "help");
  Widget helpWidget = nullptr;
  XtVaGetValues(menu->getWidget(), XmNmenuHelpWidget, &helpWidget, nullptr);
  EXPECT_EQ(helpWidget, help);
}

TEST_F(Menus, NothingIsAddedBeforeAPulldown) {
  START_APPLICATION(24);
  makeForm();
  menu = new MotifMenu(form, "bar");
  EXPECT_EQ(menu->AddMenuEntry("Open", 1, nullptr, nullptr, "open"), nullptr);
  menu->AddSeparator();
  EXPECT_EQ(menu->getWidget(1), nullptr);
  // The early separator must not have landed on the menu bar itself either.
  EXPECT_EQ(managedChildren(menu->getWidget()).size(), 0u);
  menu->AddMenuPulldown("File", "file");
  menu->AddSeparator();
  ASSERT_NE(menu->AddMenuEntry("Open", 1, nullptr, nullptr, "open"), nullptr);
  EXPECT_NE(menu->getWidget(1), nullptr);
  EXPECT_EQ(menu->getWidget(7), nullptr);
}

TEST_F(Menus, AltKeyOpensThePulldown) {
  START_APPLICATION(24);
  makeForm();
  menu = new MotifMenu(form, "bar");
  Widget file = menu->AddMenuPulldown("&File", "file");
  Journal journal;
  menu->AddMenuEntry("&Open", 5, recordEntry, &journal, "open");
  showWithFocus();
  Widget pulldown = subMenuOf(file);
  EXPECT_FALSE(XtIsManaged(pulldown));
  KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
  KeyCode f = XKeysymToKeycode(display, XK_f);
  // Alt has to be down when F arrives and is released last, otherwise F would count as a plain
  // key.
  XTestFakeKeyEvent(display, alt, True, CurrentTime);
  XTestFakeKeyEvent(display, f, True, CurrentTime);
  XTestFakeKeyEvent(display, f, False, CurrentTime);
  XTestFakeKeyEvent(display, alt, False, CurrentTime);
  EXPECT_TRUE(pumpUntil([&] { return XtIsManaged(pulldown); }, 2000));
  // The entry's own mnemonic activates it inside the open pulldown.
  pressKey(XK_o);
  EXPECT_TRUE(pumpUntil([&] { return journal.calls.size() == 1; }, 2000));
  ASSERT_EQ(journal.calls.size(), 1u);
  EXPECT_EQ(journal.calls[0].value, 5);
}

TEST_F(Menus, EntryCallbackRunsBeforeTheMenuCallback) {
  START_APPLICATION(24);
  makeForm();
  menu = new MotifMenu(form, "bar");
  Journal journal;
  menu->setCallback(recordMenu, &journal);
  Widget file = menu->AddMenuPulldown("File", "file");
  // Both entries get id 7 on purpose: lookup by id then finds the first one, and only the recorded
  // widget tells which entry reported.
  MotifMenuEntry *first = menu->AddMenuEntry("First", 7, recordEntry, &journal, "first");
  MotifMenuEntry *second = menu->AddMenuEntry("Second", 7, nullptr, nullptr, "second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(menu->getWidget(7), first->getWidget());

  // Twice the first, once the second: each activation in order, the
  // entry's callback (when it has one) before the menu's, both with the id.
  activate(first->getWidget());
  // This flips the toggle back, so a report is expected for either direction of the change.
  activate(first->getWidget());
  activate(second->getWidget());
  const std::vector<std::string> order = {"entry", "menu", "entry", "menu", "menu"};
  ASSERT_EQ(journal.calls.size(), order.size());
  for (size_t i = 0; i < order.size(); i++) {
    EXPECT_EQ(journal.calls[i].who, order[i]) << i;
    EXPECT_EQ(journal.calls[i].value, 7) << i;
  }
  EXPECT_EQ(journal.calls[4].widget, second->getWidget());

  // A real press through the pulldown.
  showWithFocus();
  // Drops the five earlier calls so that index 0 below belongs to the real press.
  journal.calls.clear();
  click(file, 5, 5);
  Widget pulldown = subMenuOf(file);
  // The entry can be clicked only once its pulldown is realized and posted, which takes several
  // events after the click on the cascade button.
  ASSERT_TRUE(pumpUntil([&] { return XtIsManaged(pulldown) && XtIsRealized(pulldown); }, 2000));
  pumpFor(100);
  click(second->getWidget(), 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return !journal.calls.empty(); }, 2000));
  EXPECT_EQ(journal.calls[0].who, "menu");
  EXPECT_EQ(journal.calls[0].value, 7);
  EXPECT_EQ(menu->getLastId(), 7);
}

TEST_F(Menus, IndicatorShowsTheEntryState) {
  START_APPLICATION(24);
  makeForm();
  menu = new MotifMenu(form, "bar");
  menu->AddMenuPulldown("View", "view");
  MotifMenuEntry *entry = menu->AddMenuEntry("Toolbar", 3, nullptr, nullptr, "toolbar");
  ASSERT_NE(entry, nullptr);
  auto indicatorOn = [&] {
    // The resource is one byte wide, so a wider variable would be filled only in part.
    unsigned char on = 0;
    XtVaGetValues(entry->getWidget(), XmNindicatorOn, &on, nullptr);
    return on;
  };
  // Starts as True so that the False expected below must come from the widget.
  Boolean fill = True;
  XtVaGetValues(entry->getWidget(), XmNfillOnSelect, &fill, nullptr);
  EXPECT_FALSE(fill);
  EXPECT_EQ(indicatorOn(), 0);
  // Without the indicator the state reads 0 and cannot be set.
  EXPECT_EQ(entry->getIndicatorState(), 0);
  entry->setIndicatorState(0);
  // The toggle itself is still on although the reported state is 0: while the indicator is hidden,
  // the two are independent.
  EXPECT_TRUE(XmToggleButtonGetState(entry->getWidget()));

  entry->EnableIndicator(1, 0);
  EXPECT_NE(indicatorOn(), 0);
  EXPECT_EQ(entry->getIndicatorState(), 0);
  activate(entry->getWidget());
  EXPECT_EQ(entry->getIndicatorState(), 1);
  // Hiding the indicator makes the state read 0 again, although it was 1 just before.
  entry->EnableIndicator(0);
  EXPECT_EQ(indicatorOn(), 0);
  EXPECT_EQ(entry->getIndicatorState(), 0);

  entry->DisableItem();
  EXPECT_FALSE(XtIsSensitive(entry->getWidget()));
  entry->EnableItem();
  EXPECT_TRUE(XtIsSensitive(entry->getWidget()));
}

TEST_F(Menus, OptionMenuKeepsItsCurrentOption) {
  START_APPLICATION(24);
  makeForm();
  auto *options = new MotifOptionMenu(form, "units", "Unit:");
  *form += options;
  // Both outputs start with other values, to show that an empty option menu really writes "" and
  // -1.
  char text[16] = "old";
  int id = 99;
  options->getActualOption(text, &id, sizeof text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(id, -1);

  Journal journal;
  options->setCallback(recordOption, &journal);
  options->addOption("Kilobytes", 10);
  options->addOption("Megabytes", 20);
  options->addSeparator('D', 2);
  options->addOption("Gigabytes", 30);
  options->getActualOption(text, &id, sizeof text);
  // The first option added becomes the current one, and adding more does not move it.
  EXPECT_STREQ(text, "Kilobytes");
  EXPECT_EQ(id, 10);

  options->setActualOption(30);
  options->getActualOption(text, &id, sizeof text);
  EXPECT_STREQ(text, "Gigabytes");
  EXPECT_EQ(id, 30);
  Widget history = nullptr;
  XtVaGetValues(options->getWidget(), XmNmenuHistory, &history, nullptr);
  EXPECT_EQ(labelText(history), "Gigabytes");
  // An id no option has changes nothing; a short buffer gets a cut copy.
  options->setActualOption(40);
  // Five bytes hold four characters and the terminator, hence "Giga". Either output may be null
  // when only the other is wanted.
  char shortText[5];
  options->getActualOption(shortText, nullptr, sizeof shortText);
  EXPECT_STREQ(shortText, "Giga");
  options->getActualOption(nullptr, &id, 0);
  EXPECT_EQ(id, 30);

  // Choosing an option makes it current and reports it.
  WidgetList buttons = nullptr;
  Cardinal count = 0;
  XtVaGetValues(options->getPulldown(), XmNchildren, &buttons, XmNnumChildren, &count, nullptr);
  // Three options and the separator. The separator takes index 2, so buttons[1] is "Megabytes".
  // The array belongs to the widget and must not be freed.
  ASSERT_EQ(count, 4u);
  // Runs the callbacks directly without posting the menu, and with null call data, so the option
  // menu's own handler must not depend on it.
  XtCallCallbacks(buttons[1], XmNactivateCallback, nullptr);
  ASSERT_EQ(journal.calls.size(), 1u);
  EXPECT_EQ(journal.calls[0].widget, buttons[1]);
  options->getActualOption(text, &id, sizeof text);
  EXPECT_STREQ(text, "Megabytes");
  EXPECT_EQ(id, 20);
}

TEST_F(Menus, PopupMenuGrowsAndReportsTheIndex) {
  START_APPLICATION(24);
  makeForm();
  MotifPushButton *target = new MotifPushButton(form, "target", "Target", nullptr, nullptr);
  *form += target;
  Journal journal;
  auto *popup = new MotifPopupMenu(target, "popup", recordEntry, &journal);
  EXPECT_FALSE(XtIsManaged(popup->getWidget()));
  EXPECT_EQ(popup->getButtonCapacity(), 10);
  // addButton returns the number of buttons so far, counted from 1, while getButton and the
  // reported index count from 0.
  for (int i = 1; i <= 9; i++) EXPECT_EQ(popup->addButton(("Item " + std::to_string(i)).c_str()), i);
  EXPECT_EQ(popup->getButtonCapacity(), 10);
  EXPECT_EQ(popup->addButton("Item 10"), 10);
  // The list grows as soon as it is full, not when a button no longer fits: the tenth button
  // already raises the capacity from 10 to 20.
  EXPECT_EQ(popup->getButtonCapacity(), 20);
  EXPECT_EQ(popup->addButton("Item 11"), 11);
  showWithFocus();
  popup->showMenu(nullptr);
  Widget third = popup->getButton(2)->getWidget();
  ASSERT_TRUE(pumpUntil([&] { return XtIsRealized(third) && XtIsManaged(popup->getWidget()); }, 2000));
  pumpFor(100);
  click(third, 5, 5);
  ASSERT_TRUE(pumpUntil([&] { return !journal.calls.empty(); }, 2000));
  // The third button was added with return value 3 but reports index 2.
  EXPECT_EQ(journal.calls[0].value, 2);
  EXPECT_EQ(journal.calls[0].widget, third);
  // Deleted while its target and the journal still exist, ahead of the form in TearDown.
  delete popup;
}

}  // namespace
}  // namespace guitest
