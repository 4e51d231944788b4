// The settings store.
#include "dataserver.h"

#include <locale.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "motifmemory.h"
#include "textstore.h"

namespace {

// The buffer that a setter formats its line into.
constexpr int LINE_BUFFER_SIZE = 500;

// True when the key ends where the line's key ends: at a blank, "=" or the
// end of the line.
bool keyEndsAt(char c) { return c == ' ' || c == '=' || c == '\0'; }

// The decimal value at the start of text as atoi reads it (0 for a text
// that is no number), but a value beyond the range of int is held at its
// end instead of wrapping round, so that a bounded read of a huge stored
// value gives its maximum.
int decimalValue(const char *text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

// Floating-point values are written with a decimal point whatever the
// user's locale, so that the file reads the same in every locale. The
// fixed locale is made per call: settings are read and written rarely.
locale_t newFixedLocale() { return newlocale(LC_ALL_MASK, "C", locale_t(0)); }

// The line "key=value" of a floating-point value, as setDouble stores it;
// its length as snprintf gives it.
int formatDouble(char *line, size_t size, const char *key, double value) {
  locale_t fixed = newFixedLocale();
  locale_t previous = fixed != locale_t(0) ? uselocale(fixed) : locale_t(0);
  int length = snprintf(line, size, "%s=%g", key, value);
  if (fixed != locale_t(0)) {
    uselocale(previous);
    freelocale(fixed);
  }
  return length;
}

// The floating-point value at the start of text: read with the decimal
// point, or with the locale's decimal comma when that reads further (a
// file written in the user's locale before the point was fixed).
double floatingValue(const char *text) {
  char *localEnd = nullptr;
  double local = strtod(text, &localEnd);
  locale_t fixed = newFixedLocale();
  if (fixed == locale_t(0)) return local;
  char *fixedEnd = nullptr;
  double value = strtod_l(text, &fixedEnd, fixed);
  freelocale(fixed);
  return localEnd > fixedEnd ? local : value;
}

}  // namespace

void *DcgBaseDataServer::operator new(std::size_t size) noexcept {
  if (size > UINT_MAX) return nullptr;
  return MemAlloc(unsigned(size), 1, "DcgBaseDataServer", "operator new", "settings store");
}

void DcgBaseDataServer::operator delete(void *p) noexcept { MemFree(p, "DcgBaseDataServer"); }

DcgBaseDataServer::DcgBaseDataServer(const char *path) : lines(nullptr), loaded(0), changed(0), filePath(nullptr) {
  if (path == nullptr) {
    lines = new TextStoreClass();
    return;
  }
  filePath = NewString(path, "settings path");
  lines = new TextStoreClass(path);
  loaded = lines != nullptr && lines->getNumberOfLines() > 0 ? 1 : 0;
}

DcgBaseDataServer::~DcgBaseDataServer() {
  delete lines;
  MemFree(filePath, "settings path");
}

const char *DcgBaseDataServer::locateLine(const char *key, int *index) {
  // 1.
  if (index != nullptr) *index = -1;
  if (lines == nullptr || key == nullptr || key[0] == '\0') return nullptr;
  // 2. The first line that begins with the key as a whole.
  size_t keyLength = strlen(key);
  int count = lines->getNumberOfLines();
  for (int i = 0; i < count; i++) {
    const char *line = lines->getLine(i);
    if (line == nullptr || strncmp(line, key, keyLength) != 0 || !keyEndsAt(line[keyLength])) continue;
    // 3. Blanks, then "=" or the value itself.
    const char *value = line + keyLength;
    while (*value == ' ') value++;
    if (*value == '=') value++;
    // 4.
    if (index != nullptr) *index = i;
    return value;
  }
  return nullptr;
}

int DcgBaseDataServer::getInt(const char *key, int *value) {
  if (key == nullptr || value == nullptr) return 0;
  const char *text = locateLine(key, nullptr);
  if (text == nullptr) return 0;
  *value = decimalValue(text);
  return 1;
}

int DcgBaseDataServer::getInt(const char *key, int *value, int defaultValue) {
  if (key == nullptr || value == nullptr) return 0;
  if (getInt(key, value) == 1) return 1;
  *value = defaultValue;
  return 0;
}

int DcgBaseDataServer::getInt(const char *key, int *value, int defaultValue, int minimum, int maximum) {
  if (getInt(key, value, defaultValue) == 0) return 0;
  // Callers rely on a value within the bounds: a stored value beyond either
  // bound is held at that bound.
  if (*value < minimum)
    *value = minimum;
  else if (*value > maximum)
    *value = maximum;
  return 1;
}

int DcgBaseDataServer::getDouble(const char *key, double *value) {
  if (key == nullptr || value == nullptr) return 0;
  const char *text = locateLine(key, nullptr);
  if (text == nullptr) return 0;
  *value = floatingValue(text);
  return 1;
}

int DcgBaseDataServer::getString(const char *key, char *buffer) {
  if (key == nullptr || buffer == nullptr) return 0;
  const char *text = locateLine(key, nullptr);
  if (text == nullptr) return 0;
  size_t length = strnlen(text, DATA_SERVER_LINE_MAX);
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return 1;
}

int DcgBaseDataServer::storeLine(const char *key, const char *line, int lineLength) {
  // A line that the next load would not give back is refused: one too
  // long, one holding a line feed (it would come back split) or ending in a
  // carriage return (which the load strips). So is an empty key, which no
  // lookup finds again.
  if (lines == nullptr || key[0] == '\0' || lineLength < 0 || lineLength > DATA_SERVER_LINE_MAX ||
      memchr(line, '\n', size_t(lineLength)) != nullptr || (lineLength > 0 && line[lineLength - 1] == '\r'))
    return 0;
  int index = -1;
  const char *stored = locateLine(key, &index);
  const char *newValue = line + strlen(key) + 1;
  if (stored == nullptr) {
    int count = lines->getNumberOfLines();
    lines->addLine(line);
    if (lines->getNumberOfLines() == count) return 0;
    changed = 1;
    return 1;
  }
  if (strcmp(stored, newValue) == 0) return 1;
  lines->changeLine(index, line);
  // Without memory for the new text the line keeps the old one.
  const char *now = lines->getLine(index);
  if (now == nullptr || strcmp(now, line) != 0) return 0;
  changed = 1;
  return 1;
}

int DcgBaseDataServer::setInt(const char *key, int value) {
  if (key == nullptr) return 0;
  char line[LINE_BUFFER_SIZE];
  return storeLine(key, line, snprintf(line, sizeof line, "%s=%d", key, value));
}

int DcgBaseDataServer::setDouble(const char *key, double value) {
  if (key == nullptr) return 0;
  char line[LINE_BUFFER_SIZE];
  return storeLine(key, line, formatDouble(line, sizeof line, key, value));
}

int DcgBaseDataServer::setString(const char *key, const char *value) {
  if (key == nullptr || value == nullptr) return 0;
  char line[LINE_BUFFER_SIZE];
  return storeLine(key, line, snprintf(line, sizeof line, "%s=%s", key, value));
}

int DcgBaseDataServer::cgDeleteItem(const char *key) {
  if (key == nullptr) return 0;
  int index = -1;
  if (locateLine(key, &index) != nullptr) {
    lines->deleteLine(index);
    changed = 1;
  }
  return 1;
}

void DcgBaseDataServer::saveAllData() {
  if (changed == 1 && filePath != nullptr) saveAllData(filePath);
}

void DcgBaseDataServer::saveAllData(const char *path) {
  if (changed == 0) return;
  if (lines != nullptr) lines->saveToFile(path);
  changed = 0;
}
