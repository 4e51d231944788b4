// Holds the display: 24
//
// Tests of the labels and icons on the virtual X servers: what a label shows
// and what it keeps, alignments, message numbers, the 1023-byte buffer in a
// single-byte and a multibyte locale, and icons as label pixmaps.
#include "widget_test.h"

#include <X11/Shell.h>
#include <Xm/Label.h>
#include <Xm/Form.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "motiflabel.h"
#include "motifmemory.h"
#include "nls.h"

namespace guitest {
namespace {

const char *messageText(int msgno, void *) {
  switch (msgno) {
    case 1:
      return "first message";
    case 2:
      return "second message";
    default:
      return nullptr;
  }
}

class Labels : public WidgetTest {
 protected:
  void TearDown() override {
    MotifMessageSetFunction(nullptr, nullptr);
    delete column;
    nls.charClass = savedClass;
    nls.str = savedFunctions;
    std::setlocale(LC_ALL, "C");
    WidgetTest::TearDown();
  }

  // A form in a shell of its own, wrapped as the labels' parent (a row-column
  // would align its labels itself).
  void makeColumn() {
    shell = XtVaCreatePopupShell("labels", topLevelShellWidgetClass, topLevel, XmNx, 20, XmNy, 20, nullptr);
    Widget w = XtVaCreateManagedWidget("column", xmFormWidgetClass, shell, nullptr);
    column = new MotifComponent("column");
    ASSERT_NE(column, nullptr);
    column->setWidget(w);
  }

  // The text a label shows.
  static std::string shown(Widget label) {
    XmString value = nullptr;
    XtVaGetValues(label, XmNlabelString, &value, nullptr);
    if (value == nullptr) return "<none>";
    char *text = static_cast<char *>(
        XmStringUnparse(value, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    XmStringFree(value);
    std::string result = text != nullptr ? text : "<none>";
    XtFree(text);
    return result;
  }

  // The multibyte locale ja_JP.eucJP with the message layer's multibyte
  // string functions; false when the locale is missing.
  bool useJapaneseLocale() {
    if (std::setlocale(LC_ALL, "ja_JP.eucJP") == nullptr) return false;
    nls.charClass = NLS_CLASS_MBCS;
    nls.str = nlsMbcsFuncs;
    return true;
  }

  static unsigned char alignment(Widget label) {
    unsigned char value = 0xFF;
    XtVaGetValues(label, XmNalignment, &value, nullptr);
    return value;
  }

  Widget shell = nullptr;
  MotifComponent *column = nullptr;
  uint32_t savedClass = nls.charClass;
  nlsStrFuncs_t savedFunctions = nls.str;
};

TEST_F(Labels, ALabelShowsItsFirstLineAndKeepsTheWholeText) {
  START_APPLICATION(24);
  makeColumn();
  MotifLabel *label = new MotifLabel(column, "text", "built");
  ASSERT_NE(label, nullptr);
  ASSERT_NE(label->getWidget(), nullptr);
  EXPECT_STREQ(XtName(label->getWidget()), "text");
  EXPECT_TRUE(XtIsManaged(label->getWidget()));
  // The constructor's text is shown, not kept.
  EXPECT_EQ(shown(label->getWidget()), "built");
  EXPECT_STREQ(label->getLabel(), "");

  const std::string longText(2000, 'x');
  struct Case {
    std::string text, shows, keeps;
  } cases[] = {
      {"one\ntwo", "one", "one\ntwo"},
      {"plain", "plain", "plain"},
      {"\nafter", "", "\nafter"},
      {"a\nb\nc", "a", "a\nb\nc"},
      {longText, longText, std::string(1023, 'x')},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    label->setLabel(c.text.c_str());
    EXPECT_EQ(shown(label->getWidget()), c.shows) << c.text.substr(0, 20);
    EXPECT_EQ(std::string(label->getLabel()), c.keeps) << c.text.substr(0, 20);
  }
  show(shell);
  delete label;
}

TEST_F(Labels, AlignmentCharactersAndMessageNumbers) {
  START_APPLICATION(24);
  makeColumn();
  MotifMessageSetFunction(messageText, nullptr);
  MotifLabel plain(column, "plain", "x");
  unsigned char motifDefault = alignment(plain.getWidget());
  struct Case {
    char align;
    unsigned char expected;
  } cases[] = {
      {'L', XmALIGNMENT_BEGINNING},
      {'C', XmALIGNMENT_CENTER},
      {'R', XmALIGNMENT_END},
      {'X', motifDefault},
      {'l', motifDefault},
  };
  for (const Case &c : cases) {
    MotifLabel byText(column, "byText", "x", c.align);
    EXPECT_EQ(alignment(byText.getWidget()), c.expected) << c.align;
    MotifLabel byNumber(column, "byNumber", 1, c.align);
    EXPECT_EQ(alignment(byNumber.getWidget()), c.expected) << c.align;
    EXPECT_EQ(shown(byNumber.getWidget()), "first message");
  }
  // The explicit 'R' differs from the default, so the table tells them apart.
  EXPECT_NE(motifDefault, XmALIGNMENT_END);

  MotifLabel numbered(column, "numbered", 2, 'L');
  EXPECT_EQ(shown(numbered.getWidget()), "second message");
  numbered.setLabel(1);
  EXPECT_EQ(shown(numbered.getWidget()), "first message");
  EXPECT_STREQ(numbered.getLabel(), "first message");
  // A number without text shows the number between question marks.
  numbered.setLabel(77);
  EXPECT_EQ(shown(numbered.getWidget()), "?77?");
}

TEST_F(Labels, ColourAndRecomputeSize) {
  START_APPLICATION(24);
  makeColumn();
  MotifLabel label(column, "coloured", "short");
  show(shell);
  label.setForegroundColor(app->getPixelForIndex(4));
  Pixel foreground = 0;
  XtVaGetValues(label.getWidget(), XmNforeground, &foreground, nullptr);
  EXPECT_EQ(foreground, app->getPixelForIndex(4));

  Dimension before = 0, after = 0;
  label.allowRecomputeSize(0);
  XtVaGetValues(label.getWidget(), XmNwidth, &before, nullptr);
  label.setLabel("a much longer text than before");
  pumpFor(20);
  XtVaGetValues(label.getWidget(), XmNwidth, &after, nullptr);
  EXPECT_EQ(after, before);
  label.allowRecomputeSize(1);
  label.setLabel("another much longer text than before");
  pumpFor(20);
  XtVaGetValues(label.getWidget(), XmNwidth, &after, nullptr);
  EXPECT_GT(after, before);
}

TEST_F(Labels, TheBufferNeverEndsInsideAMultibyteCharacter) {
  START_APPLICATION(24);
  if (!useJapaneseLocale()) GTEST_SKIP() << "locale ja_JP.eucJP missing";
  makeColumn();
  MotifLabel label(column, "japanese", "");
  // The kana "a" (two bytes) at bytes 1022 and 1023: it does not fit.
  std::string across = std::string(1022, 'a') + "\xa4\xa2" + "tail";
  label.setLabel(across.c_str());
  EXPECT_EQ(std::string(label.getLabel()), std::string(1022, 'a'));
  // Ending at byte 1022 it fits whole.
  std::string inside = std::string(1021, 'a') + "\xa4\xa2" + "tail";
  label.setLabel(inside.c_str());
  EXPECT_EQ(std::string(label.getLabel()), inside.substr(0, 1023));
  // A kana line before a newline is shown alone.
  label.setLabel("\xa4\xa2\xa4\xa4\nsecond");
  EXPECT_STREQ(label.getLabel(), "\xa4\xa2\xa4\xa4\nsecond");
}

class MultiLineLabels : public Labels {
 protected:
  struct Line {
    std::string name, text;
    bool operator==(const Line &other) const { return name == other.name && text == other.text; }
  };
  // The labels of a multi-line label, top to bottom.
  static std::vector<Line> lines(MotifMultiLineLabel *label) {
    std::vector<Line> out;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(label->getWidget(), XmNchildren, &children, XmNnumChildren, &count, nullptr);
    std::vector<std::pair<Position, Line>> placed;
    for (Cardinal i = 0; i < count; i++) {
      if (!XmIsLabel(children[i])) continue;
      Position y = 0;
      XtVaGetValues(children[i], XmNy, &y, nullptr);
      placed.push_back({y, {XtName(children[i]), shown(children[i])}});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &entry : placed) out.push_back(entry.second);
    return out;
  }
};

TEST_F(MultiLineLabels, ATextBreaksAtBlanksAfterTheLimitAndAtNewlines) {
  START_APPLICATION(24);
  makeColumn();
  // 1280 pixels, 8-pixel characters, 50 %: 80 characters a line.
  ASSERT_EQ(WidthOfScreen(app->screen), 1280);
  ASSERT_EQ(app->getAverageCharWidth(), 8);
  const std::string a79(79, 'a'), a80(80, 'a');
  struct Case {
    std::string text;
    std::vector<Line> expected;
  } cases[] = {
      {a79, {{"only one", a79}}},
      {a80, {{"multi line", a80}}},
      {"a\n\nb", {{"multi line", "a"}, {"multi line", ""}, {"multi line", "b"}}},
      {"word\n", {{"multi line", "word"}}},
      {"", {{"empty label", " "}}},
      {"two words", {{"only one", "two words"}}},
      // The line ends at the first blank at or after its 80th character.
      {a80 + " next line", {{"multi line", a80}, {"multi line", "next line"}}},
      {a79 + " " + a79, {{"multi line", a79 + " " + a79}}},
      {a79 + "bb cc", {{"multi line", a79 + "bb"}, {"multi line", "cc"}}},
  };
  for (const Case &c : cases) {
    MotifMultiLineLabel *label = new MotifMultiLineLabel(column, "multi", c.text.c_str(), app, 50);
    ASSERT_NE(label, nullptr);
    std::vector<Line> got = lines(label);
    ASSERT_EQ(got.size(), c.expected.size()) << c.text;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].name, c.expected[i].name) << c.text << " line " << i;
      EXPECT_EQ(got[i].text, c.expected[i].text) << c.text << " line " << i;
    }
    EXPECT_TRUE(XtIsManaged(label->getWidget()));
    delete label;
  }
  // A smaller share gives a smaller limit: 10 % is 16 characters.
  MotifMultiLineLabel *narrow = new MotifMultiLineLabel(column, "narrow", "sixteen chars ok and more", app, 10);
  std::vector<Line> got = lines(narrow);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "sixteen chars ok");
  EXPECT_EQ(got[1].text, "and more");
  show(shell);
  delete narrow;
}

TEST_F(MultiLineLabels, AWideBlankEndsALineWhole) {
  START_APPLICATION(24);
  if (!useJapaneseLocale()) GTEST_SKIP() << "locale ja_JP.eucJP missing";
  makeColumn();
  ASSERT_EQ(app->getAverageCharWidth(), 8);
  // 80 kana "a" (the limit), the ideographic space (two bytes, a blank of
  // the locale) and two kana "i": the space ends the first line, and the
  // second starts with the whole next character.
  std::string kana80;
  for (int i = 0; i < 80; i++) kana80 += "\xa4\xa2";
  const std::string wideBlank = "\xa1\xa1", rest = "\xa4\xa4\xa4\xa4";
  MotifMultiLineLabel *label = new MotifMultiLineLabel(column, "multi", (kana80 + wideBlank + rest).c_str(), app, 50);
  ASSERT_NE(label, nullptr);
  std::vector<Line> got = lines(label);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, kana80);
  EXPECT_EQ(got[1].text, rest);
  delete label;
}

class Icons : public Labels {
 protected:
  static Pixmap labelPixmap(Widget w, Pixmap *insensitive = nullptr, unsigned char *type = nullptr) {
    Pixmap normal = 0, grey = 0;
    unsigned char labelType = 0;
    XtVaGetValues(w, XmNlabelPixmap, &normal, XmNlabelInsensitivePixmap, &grey, XmNlabelType, &labelType, nullptr);
    if (insensitive != nullptr) *insensitive = grey;
    if (type != nullptr) *type = labelType;
    return normal;
  }
  // Whether a pixmap still exists on the server.
  bool pixmapExists(Pixmap pixmap) {
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    bool exists = XGetGeometry(display, pixmap, &root, &x, &y, &w, &h, &border, &depth) != 0;
    XSync(display, False);
    XSetErrorHandler(previous);
    return exists;
  }
};

TEST_F(Icons, AnIconShowsItsPixmapAndReplacesIt) {
  START_APPLICATION(24);
  makeColumn();
  MotifIcon *icon = new MotifIcon(column, "icon", "bkup", app);
  ASSERT_NE(icon, nullptr);
  Pixmap grey = 0;
  unsigned char type = 0;
  Pixmap first = labelPixmap(icon->getWidget(), &grey, &type);
  EXPECT_EQ(type, XmPIXMAP);
  ASSERT_NE(first, Pixmap(XmUNSPECIFIED_PIXMAP));
  EXPECT_EQ(grey, first);
  Window root;
  int x, y;
  unsigned w, h, border, depth;
  ASSERT_TRUE(XGetGeometry(display, first, &root, &x, &y, &w, &h, &border, &depth));
  EXPECT_EQ(w, 40u);
  EXPECT_EQ(depth, unsigned(app->screenDepth));
  show(shell);

  icon->setIcon("rest");
  Pixmap second = labelPixmap(icon->getWidget(), &grey);
  EXPECT_NE(second, first);
  EXPECT_EQ(grey, second);
  EXPECT_FALSE(pixmapExists(first));
  // A name the library lacks gives its question mark, not the old image.
  icon->setIcon("no such icon");
  Pixmap third = labelPixmap(icon->getWidget());
  EXPECT_NE(third, second);
  EXPECT_FALSE(pixmapExists(second));
  delete icon;
  EXPECT_FALSE(pixmapExists(third));
}

TEST_F(Icons, WithoutAnApplicationTheLabelKeepsItsEmptyText) {
  START_APPLICATION(24);
  makeColumn();
  MotifIcon icon(column, "bare", "bkup", nullptr);
  unsigned char type = 0;
  labelPixmap(icon.getWidget(), nullptr, &type);
  EXPECT_EQ(type, XmSTRING);
  EXPECT_EQ(shown(icon.getWidget()), "");
  icon.setIcon("rest");
  labelPixmap(icon.getWidget(), nullptr, &type);
  EXPECT_EQ(type, XmSTRING);
}

}  // namespace
}  // namespace guitest
