// Holds the display: 24
//
// Tests of the text fields on real widgets, typed into through XTest: the
// integer field's digit check, clamping and adjusting, the arrowed field's
// steps at its limits, the password field's asterisks and kept text (also
// under a UTF-8 locale), bounded copies that never cut a character, and the
// multi-line text's appending and scrolling.
#include "widget_test.h"

#include <X11/Shell.h>
#include <X11/keysym.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <string>

#include "motifbuttons.h"
#include "motiflineform.h"
#include "motifmemory.h"
#include "motiftext.h"
#include "nls.h"

namespace guitest {
namespace {

std::string fieldText(Widget w) {
  char *text = XmTextFieldGetString(w);
  std::string result = text != nullptr ? text : "";
  XtFree(text);
  return result;
}

class TextFields : public WidgetTest {
 protected:
  void TearDown() override {
    delete form;
    form = nullptr;
    nls.charClass = savedClass;
    nls.str = savedFunctions;
    std::setlocale(LC_ALL, "C");
    WidgetTest::TearDown();
  }
  void makeForm() {
    shell = XtVaCreatePopupShell("texts", topLevelShellWidgetClass, topLevel, XmNx, 60, XmNy, 60, nullptr);
    form = new MotifLineForm(shell, "form");
  }
  template <class T>
  T *add(T *child) {
    *form += child;
    return child;
  }
  // Shows the shell with the keyboard on it, as a window manager would.
  void showWithFocus() {
    form->Arrange('C', -1);
    show(shell);
    XSetInputFocus(display, XtWindow(shell), RevertToParent, CurrentTime);
    pumpFor(50);
  }
  // Moves the keyboard focus into a field as the Tab key does (its focus
  // handler selects all, so typing replaces the text) and types keys.
  void typeInto(MotifComponent *field, const char *keys) {
    Widget w = field->getWidget();
    field->activate();
    pumpUntil([&] { return XmGetFocusWidget(shell) == w; }, 2000);
    typeText(keys);
    pumpFor(80);
  }
  Widget shell = nullptr;
  MotifLineForm *form = nullptr;
  uint32_t savedClass = nls.charClass;
  nlsStrFuncs_t savedFunctions = nls.str;
};

void rewriteToForty(char *text, void *data) {
  ++*static_cast<int *>(data);
  std::strcpy(text, "40");
}

TEST_F(TextFields, IntegerFieldTakesASignAndDigitsOnly) {
  START_APPLICATION(24);
  makeForm();
  MotifIntField *field = add(new MotifIntField(form, "number", 12, 7, nullptr, nullptr));
  MotifTextLine *other = add(new MotifTextLine(form, "other", nullptr, nullptr));
  EXPECT_EQ(fieldText(field->getWidget()), "7");
  showWithFocus();
  const struct {
    const char *keys;
    const char *shows;
    int value;
  } typed[] = {
      {"-5", "-5", -5},
      // A minus sign after a digit is refused.
      {"5-", "5", 5},
      {"-", "-", 0},
      {"12a3", "123", 123},
  };
  for (const auto &c : typed) {
    SCOPED_TRACE(c.keys);
    // Each case enters the field afresh.
    typeInto(other, "");
    typeInto(field, c.keys);
    EXPECT_EQ(fieldText(field->getWidget()), c.shows);
    EXPECT_EQ(field->getInt(), c.value);
  }
  // A text with a letter in it is refused whole.
  XmTextFieldSetString(field->getWidget(), const_cast<char *>("8"));
  XmTextFieldInsert(field->getWidget(), 1, const_cast<char *>("1a"));
  EXPECT_EQ(fieldText(field->getWidget()), "8");
  // Emptying is allowed; reading then gives 0 and writes it.
  typeInto(other, "");
  typeInto(field, "");
  pressKey(XK_BackSpace);
  ASSERT_TRUE(pumpUntil([&] { return fieldText(field->getWidget()).empty(); }, 2000));
  EXPECT_EQ(field->getInt(), 0);
  EXPECT_EQ(fieldText(field->getWidget()), "0");
}

TEST_F(TextFields, IntegerFieldClampsToItsRange) {
  START_APPLICATION(24);
  makeForm();
  MotifIntField *field = add(new MotifIntField(form, "day", 4, 1, nullptr, nullptr));
  MotifTextLine *other = add(new MotifTextLine(form, "other", nullptr, nullptr));
  field->setMinimum(1);
  field->setMaximum(31);
  // Limits alone touch no text.
  field->setInt(40);
  EXPECT_EQ(fieldText(field->getWidget()), "40");
  field->setRangeCheck(1);
  field->setInt(40);
  EXPECT_EQ(fieldText(field->getWidget()), "31");
  field->setText("-3");
  EXPECT_EQ(fieldText(field->getWidget()), "1");
  showWithFocus();
  typeInto(field, "99");
  EXPECT_EQ(fieldText(field->getWidget()), "99");
  other->activate();
  EXPECT_TRUE(pumpUntil([&] { return fieldText(field->getWidget()) == "31"; }, 2000));
  EXPECT_EQ(field->getInt(), 31);
}

TEST_F(TextFields, IntegerFieldReadsNumbersWithoutOverflow) {
  START_APPLICATION(24);
  makeForm();
  MotifIntField *field = add(new MotifIntField(form, "number", 12, 0, nullptr, nullptr));
  const struct {
    const char *text;
    char rangeCheck;
    int value;
    const char *shows;
  } cases[] = {
      {"99999999999", 0, INT_MAX, "2147483647"},
      {"-99999999999", 0, INT_MIN, "-2147483648"},
      // The default minimum is one above the int minimum.
      {"-2147483648", 1, -INT_MAX, "-2147483647"},
      {"-99999999999", 1, -INT_MAX, "-2147483647"},
      {"2147483647", 1, INT_MAX, "2147483647"},
      {"", 1, 0, "0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    field->setRangeCheck(c.rangeCheck);
    XmTextFieldSetString(field->getWidget(), const_cast<char *>(c.text));
    EXPECT_EQ(field->getInt(), c.value);
    EXPECT_EQ(fieldText(field->getWidget()), c.shows);
  }
  field->setRangeCheck(1);
  field->setInt(INT_MIN);
  EXPECT_EQ(fieldText(field->getWidget()), "-2147483647");
}

TEST_F(TextFields, AdjustCallbackRewritesWithoutClamping) {
  START_APPLICATION(24);
  makeForm();
  MotifIntField *field = add(new MotifIntField(form, "day", 4, 5, nullptr, nullptr));
  field->setMinimum(1);
  field->setMaximum(31);
  field->setRangeCheck(1);
  int calls = 0;
  field->setAdjustCB(rewriteToForty, &calls);
  // setInt clamps, then the callback runs and its text stays.
  field->setInt(12);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fieldText(field->getWidget()), "40");
  EXPECT_EQ(field->getInt(), 40);
  EXPECT_EQ(calls, 2);
}

TEST_F(TextFields, ArrowedFieldStepsAndStopsAtItsLimits) {
  START_APPLICATION(24);
  makeForm();
  MotifArrowedInt *arrowed = add(new MotifArrowedInt(form, "count", 6, 5, nullptr, nullptr));
  ASSERT_NE(arrowed->getUpArrow(), nullptr);
  showWithFocus();
  auto press = [&](MotifArrowButton *arrow) {
    click(arrow->getWidget(), 3, 3);
    pumpFor(80);
  };
  press(arrowed->getUpArrow());
  EXPECT_EQ(arrowed->getInt(), 6);
  press(arrowed->getDownArrow());
  press(arrowed->getDownArrow());
  EXPECT_EQ(arrowed->getInt(), 4);

  arrowed->setMaximum(10);
  arrowed->setRangeCheck(1);
  arrowed->setInt(10);
  press(arrowed->getUpArrow());
  EXPECT_EQ(arrowed->getInt(), 10);

  // A step past the int range leaves the value.
  arrowed->setRangeCheck(0);
  arrowed->setInt(INT_MAX);
  press(arrowed->getUpArrow());
  EXPECT_EQ(arrowed->getInt(), INT_MAX);
  arrowed->setInt(INT_MIN);
  press(arrowed->getDownArrow());
  EXPECT_EQ(arrowed->getInt(), INT_MIN);
}

TEST_F(TextFields, PasswordShowsAsterisksAndKeepsTheText) {
  START_APPLICATION(24);
  makeForm();
  MotifTextPassword *password = add(new MotifTextPassword(form, "password", 8, nullptr, nullptr));
  showWithFocus();
  typeInto(password, "abc");
  EXPECT_EQ(fieldText(password->getWidget()), "***");
  EXPECT_STREQ(password->getPassword(), "abc");
  // The middle asterisk selected and overtyped replaces the middle character.
  XmTextFieldSetSelection(password->getWidget(), 1, 2, CurrentTime);
  typeText("X");
  pumpFor(80);
  EXPECT_EQ(fieldText(password->getWidget()), "***");
  EXPECT_STREQ(password->getPassword(), "aXc");
  char small[3];
  password->getPassword(small, sizeof small);
  EXPECT_STREQ(small, "aX");
  // Past the first capacity of 20 characters.
  XmTextFieldInsert(password->getWidget(), 3, const_cast<char *>("0123456789012345678901234"));
  EXPECT_EQ(std::string(password->getPassword()), "aXc0123456789012345678901234");
  EXPECT_EQ(fieldText(password->getWidget()), std::string(28, '*'));
  password->clearLine();
  EXPECT_EQ(fieldText(password->getWidget()), "");
  EXPECT_STREQ(password->getPassword(), "");
}

TEST_F(TextFields, PasswordUnderUtf8KeepsEveryByte) {
  START_APPLICATION(24);
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "locale C.UTF-8 missing";
  makeForm();
  MotifTextPassword *password = add(new MotifTextPassword(form, "password", 8, nullptr, nullptr));
  XmTextFieldInsert(password->getWidget(), 0, const_cast<char *>("a\xc3\xa9"));
  EXPECT_EQ(fieldText(password->getWidget()), "**");
  EXPECT_STREQ(password->getPassword(), "a\xc3\xa9");
  // Position 2 is after the "é"; the byte offset there is 3.
  XmTextFieldInsert(password->getWidget(), 2, const_cast<char *>("z"));
  EXPECT_STREQ(password->getPassword(), "a\xc3\xa9z");
  XmTextFieldReplace(password->getWidget(), 1, 2, const_cast<char *>("b"));
  EXPECT_STREQ(password->getPassword(), "abz");
  // A bounded copy never ends inside a character.
  XmTextFieldInsert(password->getWidget(), 1, const_cast<char *>("\xc3\xa9"));
  char buf[3];
  password->getPassword(buf, sizeof buf);
  EXPECT_STREQ(buf, "a");
}

TEST_F(TextFields, GetTextIsBoundedByTheBuffer) {
  START_APPLICATION(24);
  makeForm();
  MotifTextLine *line = add(new MotifTextLine(form, "line", nullptr, nullptr));
  line->setText("abcdef");
  line->setText(nullptr);
  char buf[8] = "xxxxxxx";
  line->getText(buf, 4);
  EXPECT_STREQ(buf, "abc");
  line->getText(buf, 1);
  EXPECT_STREQ(buf, "");
  std::memcpy(buf, "keep", 5);
  line->getText(buf, 0);
  EXPECT_STREQ(buf, "keep");
  line->getText(nullptr, 4);
  line->getText(buf, sizeof buf);
  EXPECT_STREQ(buf, "abcdef");
}

TEST_F(TextFields, MultibyteTextIsCutBeforeACharacter) {
  START_APPLICATION(24);
  if (std::setlocale(LC_ALL, "ja_JP.eucJP") == nullptr) GTEST_SKIP() << "locale ja_JP.eucJP missing";
  nls.charClass = NLS_CLASS_MBCS;
  nls.str = nlsMbcsFuncs;
  makeForm();
  MotifTextLine *line = add(new MotifTextLine(form, "line", nullptr, nullptr));
  line->setText("ab\xa4\xa2\xa4\xa4");
  char buf[8];
  line->getText(buf, 4);
  EXPECT_STREQ(buf, "ab");
  line->getText(buf, 5);
  EXPECT_STREQ(buf, "ab\xa4\xa2");
  // The integer field checks wide characters in this class.
  MotifIntField *field = add(new MotifIntField(form, "number", 6, 12, nullptr, nullptr));
  XmTextFieldInsertWcs(field->getWidget(), 0, const_cast<wchar_t *>(L"x"));
  EXPECT_EQ(field->getInt(), 12);
  XmTextFieldInsertWcs(field->getWidget(), 0, const_cast<wchar_t *>(L"-"));
  EXPECT_EQ(field->getInt(), -12);
  MotifTextPassword *password = add(new MotifTextPassword(form, "password", 8, nullptr, nullptr));
  XmTextFieldInsertWcs(password->getWidget(), 0, const_cast<wchar_t *>(L"k\x3042"));
  EXPECT_STREQ(password->getPassword(), "k\xa4\xa2");
}

// Wide characters are 32 bits here: a character whose low 16 bits are an
// ASCII digit is still no digit.
TEST_F(TextFields, WideDigitCheckSeesTheWholeCharacter) {
  START_APPLICATION(24);
  if (std::setlocale(LC_ALL, "ja_JP.eucJP") == nullptr) GTEST_SKIP() << "locale ja_JP.eucJP missing";
  nls.charClass = NLS_CLASS_MBCS;
  nls.str = nlsMbcsFuncs;
  makeForm();
  MotifIntField *field = add(new MotifIntField(form, "number", 6, 12, nullptr, nullptr));
  XmTextFieldInsertWcs(field->getWidget(), 0, const_cast<wchar_t *>(L"\U00010031"));
  EXPECT_EQ(field->getInt(), 12);
  XmTextFieldInsertWcs(field->getWidget(), 2, const_cast<wchar_t *>(L"\U00010035"));
  EXPECT_EQ(field->getInt(), 12);
}

TEST_F(TextFields, PasswordSetTextIsMaskedAndKept) {
  START_APPLICATION(24);
  makeForm();
  MotifTextPassword *password = add(new MotifTextPassword(form, "password", 8, nullptr, nullptr));
  // A text set by the program never shows in the clear and replaces the
  // whole password.
  password->setText("secret");
  EXPECT_EQ(fieldText(password->getWidget()), "******");
  EXPECT_STREQ(password->getPassword(), "secret");
  password->setText("pw");
  EXPECT_EQ(fieldText(password->getWidget()), "**");
  EXPECT_STREQ(password->getPassword(), "pw");
  password->clearLine();
  EXPECT_EQ(fieldText(password->getWidget()), "");
  EXPECT_STREQ(password->getPassword(), "");
}

TEST_F(TextFields, MultiLineTextAppendsAndScrolls) {
  START_APPLICATION(24);
  makeForm();
  MotifText *text = add(new MotifText(form, "help", 0));
  Widget w = text->getTextWidget();
  EXPECT_EQ(XtParent(w), text->getWidget());
  Boolean editable = True;
  XtVaGetValues(w, XmNeditable, &editable, nullptr);
  EXPECT_FALSE(editable);
  EXPECT_EQ(text->appendText("first\n", -1), 6);
  EXPECT_EQ(text->appendText("second", 0), 12);
  char *all = XmTextGetString(w);
  EXPECT_STREQ(all, "first\nsecond");
  XtFree(all);
  EXPECT_EQ(XmTextGetCursorPosition(w), 12);
  showWithFocus();
  std::string lines;
  for (int i = 0; i < 60; i++) lines += "line " + std::to_string(i) + "\n";
  text->appendText(lines.c_str(), -1);
  pumpFor(50);
  EXPECT_GT(XmTextGetTopCharacter(w), 0);
  text->scrollToLine(1);
  pumpFor(50);
  EXPECT_EQ(XmTextGetTopCharacter(w), 0);
  EXPECT_EQ(XmTextGetInsertionPosition(w), 0);
}

}  // namespace
}  // namespace guitest
