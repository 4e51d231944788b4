// Holds the display: 24
//
// Tests of the fixed-field labels on a real server: the field widths of the
// format language measured against the font itself (a proportional font,
// so that the widths differ), the alignment, the time display's text and
// limits, the fixed-width integer display, and that a new text replaces only
// the fields whose character changed.
#include "widget_test.h"
#include "widget_values.h"

#include <X11/Shell.h>
#include <Xm/Form.h>

#include <clocale>
#include <string>
#include <vector>

#include "motiffixedlabel.h"
#include "motiflabel.h"
#include "motiflineform.h"
#include "nls.h"

namespace guitest {
namespace {

// A proportional core font of xfonts-75dpi.
const char HELVETICA_12[] = "-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1";

// Some tests change the process-wide nls settings and the C locale, so the fixture keeps the old
// values and puts them back after each test.
class FixedLabels : public WidgetTest {
 protected:
  // Also runs for a test that skipped itself before makeForm; form is then still null and the
  // delete does nothing. The form goes before the base teardown runs.
  void TearDown() override {
    delete form;
    form = nullptr;
    nls.charClass = savedClass;
    nls.str = savedFunctions;
    std::setlocale(LC_ALL, "C");
    WidgetTest::TearDown();
  }
  // Leaves the shell unshown. Most tests read fields straight after building a label; a test that
  // needs laid-out positions calls show itself.
  void makeForm() {
    shell = XtVaCreatePopupShell("fixed", topLevelShellWidgetClass, topLevel, XmNx, 10, XmNy, 10,
                                 XmNallowShellResize, True, nullptr);
    form = new MotifLineForm(shell, "form");
  }
  // Labels under a widget named "helv" take helvetica 12.
  void useHelveticaForHelv() {
    // The entries go into the display's own resource database, which Xt reads when a widget is
    // created. This must therefore run before the label is made; a label that already exists keeps
    // its font.
    XrmDatabase database = XtDatabase(display);
    XrmPutStringResource(&database, "*helv*fontList", HELVETICA_12);
    XrmPutStringResource(&database, "*helv*renderTable", HELVETICA_12);
  }
  // The texts the fields show.
  static std::vector<std::string> fieldTexts(const MotifFixedLabel *label) {
    std::vector<std::string> out;
    for (int i = 0; i < label->getFieldCount(); i++) out.push_back(labelText(label->getField(i)->getWidget()));
    return out;
  }
  // Loses the field borders: a field holding two characters looks like two fields with one each.
  // Tests that care about the borders compare fieldTexts instead.
  static std::string joined(const MotifFixedLabel *label) {
    std::string out;
    for (const std::string &text : fieldTexts(label)) out += text;
    return out;
  }
  // Puts a marker text into every field label behind the fixed label's back.
  static void markFields(const MotifFixedLabel *label) {
    // Writes to the widgets directly, so the fixed label still takes its former text as shown.
    // After the next update, a field that still reads "#" was left alone and any other text means
    // it was replaced.
    for (int i = 0; i < label->getFieldCount(); i++) {
      XmString marker = XmStringCreateLocalized(const_cast<char *>("#"));
      XtVaSetValues(label->getField(i)->getWidget(), XmNlabelString, marker, nullptr);
      XmStringFree(marker);
    }
  }

  Widget shell = nullptr;
  MotifLineForm *form = nullptr;
  // These initialisers run when the fixture is constructed, ahead of the test body, so they hold
  // the settings from before the test's own changes.
  uint32_t savedClass = nls.charClass;
  nlsStrFuncs_t savedFunctions = nls.str;
};

TEST_F(FixedLabels, FormatUnitsTakeTheirWidthsFromTheFont) {
  START_APPLICATION(24);
  useHelveticaForHelv();
  makeForm();
  // The two characters of "Xy" fill the first two of six fields; the other four show a blank.
  auto *label = new MotifFixedLabel(form, "helv", "^A^a^:^0^Z^", "Xy", 'L');
  *form += label;
  XFontStruct *font = XLoadQueryFont(display, HELVETICA_12);
  ASSERT_NE(font, nullptr) << "xfonts-75dpi is missing";
  // Measures one character at a time over a run of consecutive codes, which gives the width a unit
  // needs to hold any character of its range.
  auto widest = [&](char from, char to) {
    int most = 0;
    for (char c = from; c <= to; c++) most = std::max(most, XTextWidth(font, &c, 1));
    return most;
  };
  int upper = widest('A', 'Z'), lower = widest('a', 'z'), digit = widest('0', '9');
  int maxBounds = font->max_bounds.width;
  // A proportional font: the units differ.
  ASSERT_NE(upper, lower);
  // With equal widths, a label that mixed up its units would still pass, so the test stops here if
  // the font cannot tell them apart.
  ASSERT_NE(lower, maxBounds);
  // Units: ^A ^a ^: (any other character) ^0 ^Z, then ^ ending the format.
  std::vector<int> expected = {upper, lower, maxBounds, digit, std::max(upper, lower), maxBounds};
  ASSERT_EQ(label->getFieldCount(), 6);
  for (int i = 0; i < 6; i++) {
    Widget field = label->getField(i)->getWidget();
    EXPECT_EQ(widthOf(field), expected[size_t(i)]) << i;
    EXPECT_EQ(label->getFieldWidth(i), expected[size_t(i)]) << i;
    // Fields are named after the label with a running number from 0, "helv:0" to "helv:5" here.
    // The fillers at the two ends are named "helv:first" and "helv:last".
    EXPECT_STREQ(XtName(field), ("helv:" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(fieldTexts(label), (std::vector<std::string>{"X", "y", " ", " ", " ", " "}));
  EXPECT_NE(widgetNamed("*helv:first"), nullptr);
  EXPECT_NE(widgetNamed("*helv:last"), nullptr);
  XFreeFont(display, font);
}

TEST_F(FixedLabels, APlainCharacterTakesItsOwnWidth) {
  START_APPLICATION(24);
  useHelveticaForHelv();
  makeForm();
  // Bytes above 127 of a single-byte locale are characters of the font too.
  const char format[] = "i:W\xe9\xd7\xbf";
  // No caret stands in this format, so each byte is a field as wide as that very character. The
  // ':' is measured as a colon, whereas "^:" takes the font's maximum width.
  auto *label = new MotifFixedLabel(form, "helv", format, "", 'L');
  *form += label;
  XFontStruct *font = XLoadQueryFont(display, HELVETICA_12);
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(label->getFieldCount(), 6);
  EXPECT_EQ(label->getFieldWidth(0), XTextWidth(font, "i", 1));
  EXPECT_EQ(label->getFieldWidth(1), XTextWidth(font, ":", 1));
  EXPECT_EQ(label->getFieldWidth(2), XTextWidth(font, "W", 1));
  for (int i = 3; i < 6; i++) {
    int width = XTextWidth(font, format + i, 1);
    // A byte that wrongly fell back to the widest character would go unnoticed if its own width
    // were the same, so that case is ruled out first.
    ASSERT_NE(width, font->max_bounds.width) << i;
    EXPECT_EQ(label->getFieldWidth(i), width) << i;
  }
  XFreeFont(display, font);
}

TEST_F(FixedLabels, AlignmentKeepsTheFieldsAtTheirEdge) {
  START_APPLICATION(24);
  useHelveticaForHelv();
  makeForm();
  // Both labels share name, format and text and differ in the alignment letter alone, so any
  // difference in position comes from it.
  auto *right = new MotifFixedLabel(form, "helv", "^A^a^", "Ab", 'R');
  *form += right;
  auto *left = new MotifFixedLabel(form, "helv", "^A^a^", "Ab", 'L');
  *form += left;
  form->Arrange('C', -1);
  // The column is wider than the fields.
  XtVaSetValues(form->getWidget(), XmNwidth, 300, nullptr);
  show(shell);
  // Proves that there is spare room to distribute. In a label just as wide as its fields, both
  // alignments would look the same.
  ASSERT_GT(widthOf(right->getWidget()), 200);
  Widget lastField = right->getField(2)->getWidget();
  Widget lastFiller = XtNameToWidget(right->getWidget(), "helv:last");
  ASSERT_NE(lastFiller, nullptr);
  // Right-aligned: the last field and the filler behind it end exactly at the label's right edge.
  EXPECT_EQ(xOf(lastField) + widthOf(lastField) + widthOf(lastFiller), widthOf(right->getWidget()));
  Widget firstField = left->getField(0)->getWidget();
  Widget firstFiller = XtNameToWidget(left->getWidget(), "helv:first");
  ASSERT_NE(firstFiller, nullptr);
  EXPECT_EQ(xOf(firstField), widthOf(firstFiller));
  // The filler in front of a left-aligned label is under 5 pixels wide, so the spare room lies
  // behind the fields.
  EXPECT_LT(xOf(firstField), 5);
}

TEST_F(FixedLabels, TextsLongerOrShorterThanTheFields) {
  START_APPLICATION(24);
  makeForm();
  auto *label = new MotifFixedLabel(form, "counter", "^0^0^0", "12345", 'L');
  *form += label;
  // Three fields take the first three characters and the rest of the text is dropped.
  EXPECT_EQ(joined(label), "123");
  // A shorter text blanks the fields behind it, so no digit of "123" stays visible. A null text
  // blanks them all.
  label->setLabel("7");
  EXPECT_EQ(fieldTexts(label), (std::vector<std::string>{"7", " ", " "}));
  label->setLabel(nullptr);
  EXPECT_EQ(joined(label), "   ");
  // A label that has fields ignores a second format.
  label->setFormat("^0^0^0^0^0", "99999");
  EXPECT_EQ(label->getFieldCount(), 3);
  EXPECT_EQ(joined(label), "   ");
}

TEST_F(FixedLabels, TheFormFirstConstructorBuildsTheFieldsOnSetFormat) {
  START_APPLICATION(24);
  makeForm();
  auto *label = new MotifFixedLabel(form, "later", 'L');
  *form += label;
  // This constructor takes no format, so there are no fields until setFormat is called.
  EXPECT_EQ(label->getFieldCount(), 0);
  // Without fields there is nowhere to put the text, and it is not kept for later: the fields show
  // "ok" from setFormat.
  label->setLabel("ignored");
  label->setFormat("^a^a", "ok");
  EXPECT_EQ(fieldTexts(label), (std::vector<std::string>{"o", "k"}));
}

TEST_F(FixedLabels, OnlyTheFieldsWhoseCharacterChangedAreReplaced) {
  START_APPLICATION(24);
  makeForm();
  auto *label = new MotifFixedLabel(form, "text", "^a^a^a^a", "abcd", 'L');
  *form += label;
  markFields(label);
  // "abcd" and "abXd" differ at index 2 alone, so three markers must survive.
  label->setLabel("abXd");
  EXPECT_EQ(fieldTexts(label), (std::vector<std::string>{"#", "#", "X", "#"}));
}

TEST_F(FixedLabels, MultibyteCharactersTakeOneFieldEach) {
  START_APPLICATION(24);
  // The skip comes before nls is touched and before a form exists, and the teardown copes with
  // both.
  if (std::setlocale(LC_ALL, "ja_JP.eucJP") == nullptr) GTEST_SKIP() << "the locale ja_JP.eucJP is missing";
  // The class and the function table belong together and must be set before the label is made,
  // since its constructor already splits the text into characters.
  nls.charClass = NLS_CLASS_MBCS;
  nls.str = nlsMbcsFuncs;
  makeForm();
  // Two two-byte characters (EUC-JP) in two fields.
  const char text[] = "\xa4\xa2\xa4\xa4";
  auto *label = new MotifFixedLabel(form, "wide", "^Z^Z^Z", text, 'L');
  *form += label;
  // The text has four bytes but two characters, so it fills two fields and leaves the third blank.
  ASSERT_EQ(label->getFieldCount(), 3);
  EXPECT_EQ(labelText(label->getField(0)->getWidget()), "\xa4\xa2");
  EXPECT_EQ(labelText(label->getField(2)->getWidget()), " ");
  // The literal is split because a hex escape takes all hex digits that follow: "\xa2a" would be
  // read as one escape and not as a byte and the letter a.
  label->setLabel("\xa4\xa2" "a");
  EXPECT_STREQ(label->getField(1)->getLabel(), "a");
  EXPECT_STREQ(label->getField(0)->getLabel(), "");  // unchanged, never replaced
  // One character instead of two: field 0 changes and field 1 goes from "a" to a blank.
  label->setLabel("\xa4\xa4");
  EXPECT_STREQ(label->getField(0)->getLabel(), "\xa4\xa4");
  EXPECT_STREQ(label->getField(1)->getLabel(), " ");
}

TEST_F(FixedLabels, AnUnknownCharacterClassBuildsNoFields) {
  START_APPLICATION(24);
  // Set before the label is made, because the fields are built in the constructor. The later
  // setLabel must then cope with a label that has no fields.
  nls.charClass = 9;
  makeForm();
  auto *label = new MotifFixedLabel(form, "none", "^0^0", "12", 'L');
  *form += label;
  EXPECT_EQ(label->getFieldCount(), 0);
  label->setLabel("34");
}

TEST_F(FixedLabels, TheTimeDisplayShowsHoursMinutesAndSeconds) {
  START_APPLICATION(24);
  makeForm();
  // 3725 = 1 * 3600 + 2 * 60 + 5. The tens of the hours are blank when zero, while minutes and
  // seconds keep their leading zero.
  auto *time = new MotifTimeDisplay(form, "elapsed", 3725, 'R');
  *form += time;
  ASSERT_EQ(time->getFieldCount(), 8);
  EXPECT_EQ(fieldTexts(time), (std::vector<std::string>{" ", "1", ":", "0", "2", ":", "0", "5"}));
  EXPECT_EQ(time->getTime(), 3725);

  // Invalid values and the value shown change nothing: no field is touched.
  markFields(time);
  // Minutes and seconds run from 0 to 59 and hours may not be negative. A call outside these
  // ranges is ignored as a whole and leaves the stored time alone.
  time->setTime(1, 60, 0);
  time->setTime(1, -1, 0);
  time->setTime(1, 0, 60);
  time->setTime(-1, 0, 0);
  time->setTime(-5);
  time->setTime(3725);
  time->setTime(1, 2, 5);
  EXPECT_EQ(joined(time), "########");
  EXPECT_EQ(time->getTime(), 3725);

  // One second on: only the last field.
  time->setTime(3726);
  EXPECT_EQ(fieldTexts(time), (std::vector<std::string>{"#", "#", "#", "#", "#", "#", "#", "6"}));
  EXPECT_EQ(time->getTime(), 3726);

  struct Case {
    int seconds;
    const char *shown;
    int stored;
  };
  // Every field differs from what the cases show.
  time->setLabel("########");
  // 99:59:59 is 359999 seconds. Larger values are capped to it, in the stored time as well as on
  // the display, so 360000 reads back as 359999.
  for (const Case &c : {Case{360000, "99:59:59", 359999}, Case{0, " 0:00:00", 0}, Case{359999, "99:59:59", 359999},
                        Case{36000, "10:00:00", 36000}, Case{2147483647, "99:59:59", 359999}}) {
    time->setTime(c.seconds);
    EXPECT_EQ(joined(time), c.shown) << c.seconds;
    EXPECT_EQ(time->getTime(), c.stored) << c.seconds;
    time->setTime(1);  // a different value, so that every case shows
  }
}

TEST_F(FixedLabels, TheTimeDisplayTakesHoursMinutesAndSeconds) {
  START_APPLICATION(24);
  makeForm();
  auto *time = new MotifTimeDisplay(form, "elapsed", 0, 'L');
  *form += time;
  // 2 * 3600 + 3 * 60 + 4 = 7384.
  time->setTime(2, 3, 4);
  EXPECT_EQ(joined(time), " 2:03:04");
  EXPECT_EQ(time->getTime(), 7384);
  time->setTime(100, 0, 0);
  EXPECT_EQ(joined(time), "99:59:59");
  EXPECT_EQ(time->getTime(), 359999);
  // One second below the limit is shown as it is, so the cap does not set in early.
  time->setTime(99, 59, 58);
  EXPECT_EQ(joined(time), "99:59:58");
  time->setTime(2000000, 0, 0);  // hours whose seconds exceed an int
  EXPECT_EQ(joined(time), "99:59:59");
}

TEST_F(FixedLabels, ATimeDisplayMadeWithNegativeSecondsShowsZero) {
  START_APPLICATION(24);
  makeForm();
  // The constructor has no earlier time to keep, so a negative value becomes 0 here, while setTime
  // ignores one.
  auto *time = new MotifTimeDisplay(form, "elapsed", -30, 'L');
  *form += time;
  EXPECT_EQ(joined(time), " 0:00:00");
  EXPECT_EQ(time->getTime(), 0);
}

TEST_F(FixedLabels, TheIntegerDisplayFillsItsDigits) {
  START_APPLICATION(24);
  makeForm();
  struct Case {
    int value;
    int digits;
    char zeroFill;
    const char *shown;
  };
  // The sign takes up one of the digits and stands before the zeros but after the blanks. A number
  // too long for its field keeps its leading digits: 123456 in four fields shows 1234.
  const Case cases[] = {
      {42, 4, 1, "0042"},  {42, 4, 0, "  42"},  {123456, 4, 1, "1234"}, {123456, 4, 0, "1234"},
      {-7, 4, 1, "-007"},  {-7, 4, 0, "  -7"},  {0, 1, 0, "0"},
  };
  int n = 0;
  for (const Case &c : cases) {
    auto *display = new MotifFixedIntDisplay(form, ("int" + std::to_string(n++)).c_str(), c.value, c.digits,
                                             c.zeroFill, 'R');
    *form += display;
    EXPECT_EQ(display->getFieldCount(), c.digits) << c.value;
    EXPECT_EQ(joined(display), c.shown) << c.value << " in " << c.digits << (c.zeroFill ? " zero-filled" : "");
  }
  // The number of digits is limited to 20, so the 25 asked for give 19 zeros and the 5.
  auto *wide = new MotifFixedIntDisplay(form, "wide", 5, 25, 1, 'R');
  *form += wide;
  EXPECT_EQ(wide->getFieldCount(), 20);
  EXPECT_EQ(joined(wide), "00000000000000000005");
}

TEST_F(FixedLabels, SetIntReplacesOnlyChangedDigits) {
  START_APPLICATION(24);
  makeForm();
  auto *counter = new MotifFixedIntDisplay(form, "counter", 42, 4, 0, 'R');
  *form += counter;
  markFields(counter);
  counter->setInt(42);
  EXPECT_EQ(joined(counter), "####");
  counter->setInt(43);
  EXPECT_EQ(joined(counter), "###3");
  EXPECT_EQ(counter->getInt(), 43);
  // "  43" becomes "1043": the two blanks turn into 1 and 0, the 4 still carries its marker and
  // the 3 stays from the call before.
  counter->setInt(1043);
  EXPECT_EQ(joined(counter), "10#3");
}

}  // namespace
}  // namespace guitest
