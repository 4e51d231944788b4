// The settings store of the graphical client: the key=value lines of the
// per-user settings file ".zemorc", read whole when the store is made,
// read and changed in memory, and written back once, at the end of the
// program, when something changed.
//
// File format: one setting per line, the key, "=", the value; integers in
// decimal ("%d"), floating-point values with "%g" and a decimal point in
// every locale (a value with the locale's decimal comma still reads), texts
// as they are. Lines keep their order, new keys go to the end, lines
// without "=" and empty lines are written back unchanged. A line holds at
// most 489 characters: a longer physical line is read as several lines,
// and every setter refuses a line that would be longer or would not come
// back whole (a line feed in it, a carriage return at its end).
//
// A key names a line when the line begins with the key followed by a
// blank, "=" or the end of the line, so a key that is the beginning of
// another key never reaches the other key's line.
#pragma once

#include <cstddef>

class TextStoreClass;

// The longest line a setter writes (the longest line a read gives).
constexpr int DATA_SERVER_LINE_MAX = 489;
// The buffer getString fills: a value and its terminator.
constexpr int DATA_SERVER_VALUE_SIZE = DATA_SERVER_LINE_MAX + 1;

class DcgBaseDataServer {
 public:
  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *p) noexcept;

  // With a path: keeps a copy of it and reads the file (a missing or
  // unreadable file gives no lines). With NULL: no lines and no path.
  explicit DcgBaseDataServer(const char *path);
  // Does not save.
  ~DcgBaseDataServer();
  DcgBaseDataServer(const DcgBaseDataServer &) = delete;
  DcgBaseDataServer &operator=(const DcgBaseDataServer &) = delete;

  // The value text inside the line of key, or NULL; *index (when given)
  // receives the line's number, -1 when there is none.
  const char *locateLine(const char *key, int *index);

  // Found: *value := the decimal value (0 for a text that is no number),
  // 1. Missing or a NULL argument: 0, *value unchanged.
  int getInt(const char *key, int *value);
  // As above; a missing key sets *value := defaultValue.
  int getInt(const char *key, int *value, int defaultValue);
  // As above, the found value held within [minimum, maximum].
  int getInt(const char *key, int *value, int defaultValue, int minimum, int maximum);
  int getDouble(const char *key, double *value);
  // Copies the value into buffer (DATA_SERVER_VALUE_SIZE bytes) and gives
  // 1; 0 for a missing key or a NULL argument.
  int getString(const char *key, char *buffer);

  // Store the line of key, replacing the first line of the key or adding
  // one at the end. 1 when stored; 0 (nothing changed) for a NULL argument,
  // an empty key, a line longer than DATA_SERVER_LINE_MAX characters,
  // holding a line feed or ending in a carriage return, or no memory.
  int setInt(const char *key, int value);
  int setDouble(const char *key, double value);
  int setString(const char *key, const char *value);

  // Removes the line of key when there is one; 1, or 0 for a NULL key.
  int cgDeleteItem(const char *key);

  // Saves to the store's own path when something changed.
  void saveAllData();
  // Saves to path when something changed; afterwards nothing counts as
  // changed, whether the write succeeded or not.
  void saveAllData(const char *path);

  // 1 when the file gave at least one line when the store was made.
  int isLoaded() const { return loaded; }
  // 1 after a change to the lines since the store was made or saved.
  int isChanged() const { return changed; }

 private:
  // Steps 2 and 3 of every setter: the formatted line replaces the key's
  // line when its value differs, or is appended.
  int storeLine(const char *key, const char *line, int lineLength);

  TextStoreClass *lines;
  int loaded;
  int changed;
  char *filePath;
};
