// Labels and icons.
#include "motiflabel.h"

#include <Xm/Label.h>
#include <Xm/Xm.h>

#include <cstring>

#include "motifmemory.h"
#include "motifutil.h"
#include "nls.h"

namespace {

// The Motif alignment of an alignment character, or -1 for the default.
int alignmentOf(char align) {
  switch (align) {
    case 'L':
      return XmALIGNMENT_BEGINNING;
    case 'C':
      return XmALIGNMENT_CENTER;
    case 'R':
      return XmALIGNMENT_END;
    default:
      return -1;
  }
}

// The number of leading bytes of text that fit limit bytes without cutting
// a character (the locale's character step).
size_t fittingBytes(const char *text, size_t limit) {
  // Looking at no more than limit + 1 bytes keeps the scan short for a very long text. A result of
  // limit + 1 only says that the text does not fit.
  size_t length = strnlen(text, limit + 1);
  if (length <= limit) return length;
  const char *end = text;
  while (*end != '\0') {
    const char *next = nls.str.charAdv(end);
    // Stops before the character that would cross the limit, and also when charAdv does not
    // advance, which would otherwise loop for ever. With limit 1023, a three-byte character
    // starting at byte 1022 would end at 1025, so 1022 bytes are kept.
    if (next == end || size_t(next - text) > limit) break;
    end = next;
  }
  return size_t(end - text);
}

}  // namespace

// ---- MotifLabel -----------------------------------------------------------------

MotifLabel::MotifLabel(Widget parent, const char *name, const char *text) : MotifComponent(name) {
  create(parent, name, text, -1);
}

MotifLabel::MotifLabel(MotifComponent *parent, const char *name, const char *text) : MotifComponent(name) {
  create(parent != nullptr ? parent->getWidget() : nullptr, name, text, -1);
}

MotifLabel::MotifLabel(MotifComponent *parent, const char *name, const char *text, char align)
    : MotifComponent(name) {
  create(parent != nullptr ? parent->getWidget() : nullptr, name, text, alignmentOf(align));
}

MotifLabel::MotifLabel(MotifComponent *parent, const char *name, int msgno, char align) : MotifComponent(name) {
  create(parent != nullptr ? parent->getWidget() : nullptr, name, MotifMessage(msgno), alignmentOf(align));
}

void MotifLabel::create(Widget parent, const char *name, const char *labelText, int alignment) {
  // The buffer is emptied before the early return, so getLabel gives "" even for a label without a
  // parent. Such a label gets no widget here, which is why the setters test widget first.
  text[0] = '\0';
  if (parent == nullptr) return;
  XmString label = XmStringCreateLocalized(const_cast<char *>(labelText != nullptr ? labelText : ""));
  Arg args[2];
  Cardinal n = 0;
  XtSetArg(args[n], XmNlabelString, label);
  n++;
  // The -1 of alignmentOf leaves the resource out of the list, so the toolkit's default or a
  // resource file decides.
  if (alignment >= 0) {
    XtSetArg(args[n], XmNalignment, (unsigned char)alignment);
    n++;
  }
  Widget w = XmCreateLabel(parent, const_cast<char *>(name != nullptr ? name : ""), args, n);
  // The label widget makes its own copy of the compound string, so this one is freed as soon as
  // the widget exists.
  XmStringFree(label);
  setWidget(w);
  manage();
}

void MotifLabel::setLabel(const char *newText) {
  if (newText == nullptr) newText = "";
  // 1. Keep the text, cut to the buffer without splitting a character.
  size_t kept = fittingBytes(newText, sizeof text - 1);
  memcpy(text, newText, kept);
  text[kept] = '\0';

  // 2.-3. The compound string of the first line.
  const char *newline = nls.str.strChr(newText, '\n');
  XmString label = nullptr;
  if (newline == nullptr) {
    label = XmStringCreateLocalized(const_cast<char *>(newText));
  } else {
    // The caller's text is const, so the line is cut in a copy. For "ab\ncd" the widget shows
    // "ab", while getLabel returns both lines.
    size_t length = strlen(newText);
    char *firstLine = static_cast<char *>(
        MemAlloc(unsigned(length + 1), 1, "char", "MotifLabel::setLabel", "for remove ^n"));
    if (firstLine == nullptr) return;
    memcpy(firstLine, newText, size_t(newline - newText));
    firstLine[newline - newText] = '\0';
    label = XmStringCreateLocalized(firstLine);
    MemCheckForDelete(firstLine, "for remove ^n");
    MemFree(firstLine, "for remove ^n");
  }

  // 4. Show it.
  if (widget != nullptr) XtVaSetValues(widget, XmNlabelString, label, nullptr);
  XmStringFree(label);
}

void MotifLabel::setLabel(int msgno) { setLabel(MotifMessage(msgno)); }

void MotifLabel::setForegroundColor(unsigned long pixel) {
  if (widget != nullptr) XtVaSetValues(widget, XmNforeground, Pixel(pixel), nullptr);
}

void MotifLabel::allowRecomputeSize(char flag) {
  if (widget != nullptr) XtVaSetValues(widget, XmNrecomputeSize, Boolean(flag != 0), nullptr);
}

// ---- MotifIcon ------------------------------------------------------------------

MotifIcon::MotifIcon(MotifComponent *parent, const char *name, const char *iconName, MotifApplication *app)
    : MotifLabel(parent, name, ""), application(app), pixmap(0) {
  showIcon(iconName);
}

MotifIcon::~MotifIcon() {
  if (pixmap != 0 && application != nullptr) XFreePixmap(application->display, pixmap);
  pixmap = 0;
}

void MotifIcon::setIcon(const char *iconName) {
  Pixmap previous = pixmap;
  // The new pixmap is on show before the old one is freed, so the widget never refers to a freed
  // pixmap. A true result also proves that application is not null.
  if (showIcon(iconName) && previous != 0) XFreePixmap(application->display, previous);
}

bool MotifIcon::showIcon(const char *iconName) {
  if (application == nullptr) return false;
  Pixmap made = MotUtilIconToPixmap(iconName, application, application->screenDepth, nullptr, nullptr);
  if (made == 0) return false;
  // The same pixmap serves the insensitive state, so the icon does not vanish when the label is
  // disabled.
  if (widget != nullptr)
    XtVaSetValues(widget, XmNlabelType, XmPIXMAP, XmNlabelPixmap, made, XmNlabelInsensitivePixmap, made, nullptr);
  // The old handle is overwritten without being freed; setIcon saves it beforehand and frees it
  // afterwards.
  pixmap = made;
  return true;
}

// ---- MotifMultiLineLabel ----------------------------------------------------------

MotifMultiLineLabel::MotifMultiLineLabel(MotifComponent *parent, const char *name, const char *text,
                                         MotifApplication *app, int percent)
    : MotifLineForm(parent, name, 'C', 0) {
  if (text == nullptr) text = "";
  // 2.
  size_t bytes = strlen(text);
  int characters = int(nls.str.strLenInChar(text));
  if (bytes == 0) {
    // 3.
    addLine("empty label", " ");
  } else {
    // 4. The line limit in characters.
    int screenWidth = app != nullptr ? WidthOfScreen(app->screen) : 0;
    int average = app != nullptr ? app->getAverageCharWidth() : 10;
    if (average < 1) average = 1;
    // A screen of 1280 pixels, 50 percent and an average width of 8 give 640 / 8 = 80 characters.
    // Without an application the width is 0 and so is the limit, and the text then breaks at each
    // blank.
    int limit = (screenWidth * percent / 100) / average;
    // 5.-6.
    if (characters < limit && nls.str.strChr(text, '\n') == nullptr)
      addLine("only one", text);
    else
      breakIntoLines(text, characters, limit);
  }
  // 7.
  Arrange(-2);
  manage();
}

void MotifMultiLineLabel::addLine(const char *labelName, const char *lineText) {
  *this += new ("MotifMultiLineLabel", "MotifLabel", "line") MotifLabel(this, labelName, lineText, 'L');
}

void MotifMultiLineLabel::breakIntoLines(const char *text, int characters, int limit) {
  size_t bytes = strlen(text);
  char *copy = static_cast<char *>(MemAlloc(unsigned(bytes + 1), 1, "char", "MotifMultiLineLabel", "text copy"));
  if (copy == nullptr) return;
  // The lines are cut by writing terminators into the text, which needs a writable copy.
  memcpy(copy, text, bytes + 1);
  char *line = copy;
  char *p = copy;
  int k = 0;
  for (int visited = 0; visited < characters && *p != '\0'; visited++) {
    // k counts the characters of the current line. A word that crosses the limit is finished
    // first: with limit 5, "one two three" becomes "one two" and "three".
    bool endsLine = *p == '\n' || (k >= limit && nls.str.isSpace(p));
    if (endsLine) {
      // The blank or newline becomes the line's terminator; a blank of
      // several bytes (a wide space) goes whole, so that the next line
      // starts at a character.
      char *next = *p == '\n' ? p + 1 : nls.str.charAdv(p);
      *p = '\0';
      // This also runs for a line of no characters, so "a\n\nb" gives three labels, the middle one
      // empty.
      addLine("multi line", line);
      p = next;
      line = p;
      k = 0;
    } else {
      p = nls.str.charAdv(p);
      k++;
    }
  }
  // Adds the rest after the last break. A text that ends in a newline leaves k at 0 and gets no
  // empty label at its end.
  if (k > 0) addLine("multi line", line);
  MemCheckForDelete(copy, "text copy");
  MemFree(copy, "text copy");
}
