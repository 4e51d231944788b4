// The text store: a list of text lines addressed by index, loaded from and
// saved to a text file. The settings store keeps its key=value lines in one
// and the trace console collects its lines in one.
//
// Lines are allocated through the toolkit's object memory (zero-filled
// blocks, NULL when memory runs out): an allocation that fails leaves the
// store as it was. Access by increasing index is cheap because the store
// remembers the line it reached last. Single-threaded.
#pragma once

#include <cstddef>

// Longest text that one read of loadFromFile takes: a longer physical line
// comes in as several lines.
constexpr int TEXT_STORE_LINE_MAX = 489;
// The read buffer of loadFromFile, terminator included.
constexpr int TEXT_STORE_READ_SIZE = TEXT_STORE_LINE_MAX + 1;

class TextLineClass {
 public:
  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *p) noexcept;

  // Copies text; NULL gives an empty text. When the copy cannot be made the
  // line has no text.
  explicit TextLineClass(const char *text);
  ~TextLineClass();
  TextLineClass(const TextLineClass &) = delete;
  TextLineClass &operator=(const TextLineClass &) = delete;

  char *text;
  TextLineClass *next;
};

class TextStoreClass {
 public:
  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *p) noexcept;

  TextStoreClass();
  // An empty store, then loadFromFile(path).
  explicit TextStoreClass(const char *path);
  ~TextStoreClass();
  TextStoreClass(const TextStoreClass &) = delete;
  TextStoreClass &operator=(const TextStoreClass &) = delete;

  int getNumberOfLines() const { return lineCount; }
  // Appends a copy of text (NULL: an empty line).
  void addLine(const char *text);
  // A negative index is returned as it is and changes nothing. Otherwise
  // the new line goes after the first index lines (at the end when there
  // are fewer) and the new count is returned; 0 when no line can be made.
  int insertLine(int index, const char *text);
  // The text of line index (0 <= index < count), which becomes the access
  // line; NULL for any other index.
  const char *getLine(int index);
  // Replaces the text of a valid line by a copy of text (NULL: empty); the
  // line becomes the access line. Other indexes are ignored.
  void changeLine(int index, const char *text);
  void deleteLine(int index);
  void deleteAllLines();
  // Appends the lines of a text file; a NULL path or a file that cannot be
  // opened (or is no regular file) changes nothing.
  void loadFromFile(const char *path);
  // Writes every line followed by a line feed. The file is replaced through
  // a temporary file beside it (beside the target of a symbolic link), with
  // the old file's mode, owner and group or, for a new file, 0666 less the
  // umask. 0, or -1 for a NULL path, a file this process may not write or
  // whose owner and group it cannot keep, or any failure; the old file then
  // stays as it was.
  int saveToFile(const char *path);
  // "Number of lines = n" and every line with its index, to standard error.
  void print();

  void clearAccess();
  void setAccess(TextLineClass *line, int index);

 private:
  // The line of a valid index, reached from the access line when it lies
  // at or before index; it becomes the access line.
  TextLineClass *reach(int index);
  // Makes a line with a copy of text; NULL when either allocation fails.
  static TextLineClass *makeLine(const char *text);
  int writeLines(int fd);

  TextLineClass *firstLine;
  TextLineClass *lastLine;
  TextLineClass *accessLine;
  int lineCount;
  int accessIndex;
};
