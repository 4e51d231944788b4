// The text store.
#include "textstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "motifmemory.h"
#include "nls.h"
#include "regularfile.h"
#include "replacefile.h"

namespace {

// ---- Reading in pieces ------------------------------------------------------

// Bytes looked at beyond a piece of TEXT_STORE_LINE_MAX bytes: room for the
// rest of a character cut by the limit and for a line end right after it.
constexpr size_t READ_LOOKAHEAD = 16;
constexpr size_t READ_CHUNK = 16384;

// Splits a file into the pieces that loadFromFile stores: up to and
// including a line feed, at most TEXT_STORE_LINE_MAX bytes of text each.
// A longer physical line gives several pieces, cut between two characters
// of the locale; the line end right after such a cut belongs to the cut
// piece, so that a line of exactly the limit does not bring an empty one.
struct PieceReader {
  int fd;
  size_t start;
  size_t end;
  bool atEnd;
  // One byte more than is read, for the terminator of a character walk.
  char buffer[READ_CHUNK + 1];

  // Keeps at least a piece and its lookahead in the buffer until the end
  // of the file; a read error counts as the end.
  void refill() {
    if (atEnd || end - start >= TEXT_STORE_LINE_MAX + READ_LOOKAHEAD) return;
    memmove(buffer, buffer + start, end - start);
    end -= start;
    start = 0;
    while (end < READ_CHUNK) {
      ssize_t got = read(fd, buffer + end, READ_CHUNK - end);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        atEnd = true;
        return;
      }
      end += size_t(got);
    }
  }

  // The number of bytes of the first characters of text that fit the limit,
  // stepping with the locale's next-character function over the available
  // bytes.
  size_t characterCut(char *text, size_t available) {
    size_t limit = available < TEXT_STORE_LINE_MAX + READ_LOOKAHEAD ? available
                                                                   : TEXT_STORE_LINE_MAX + READ_LOOKAHEAD;
    char saved = text[limit];
    text[limit] = '\0';
    size_t at = 0;
    while (at < size_t(TEXT_STORE_LINE_MAX)) {
      size_t next = at + 1;
      if (text[at] != '\0') {
        const char *after = nls.str.charAdv(text + at);
        if (after > text + at) next = size_t(after - text);
      }
      if (next > size_t(TEXT_STORE_LINE_MAX)) break;
      at = next;
    }
    text[limit] = saved;
    // A single character longer than a whole piece is cut all the same.
    return at > 0 ? at : size_t(TEXT_STORE_LINE_MAX);
  }

  // Copies the next piece's text into piece (TEXT_STORE_READ_SIZE bytes,
  // terminated); false at the end of the file.
  bool next(char *piece) {
    refill();
    if (start == end) return false;
    char *text = buffer + start;
    size_t available = end - start;
    size_t window = available < size_t(TEXT_STORE_LINE_MAX) ? available : size_t(TEXT_STORE_LINE_MAX);
    const char *lineFeed = static_cast<const char *>(memchr(text, '\n', window));
    size_t length, consumed;
    if (lineFeed != nullptr) {
      length = consumed = size_t(lineFeed - text) + 1;
    } else if (available <= size_t(TEXT_STORE_LINE_MAX)) {
      length = consumed = available;
    } else {
      length = consumed = characterCut(text, available);
      size_t after = consumed;
      while (after < available && text[after] == '\r') after++;
      if (after < available && text[after] == '\n') consumed = after + 1;
    }
    if (length > size_t(TEXT_STORE_LINE_MAX)) length = TEXT_STORE_LINE_MAX;
    memcpy(piece, text, length);
    piece[length] = '\0';
    start += consumed;
    return true;
  }
};

// Removes the line feeds and carriage returns at the end of text, walking
// it by the locale's characters so that the last byte of a multibyte
// character is never taken for one.
void stripLineEnd(char *text) {
  char *end = text;
  for (char *character = text; *character != '\0';) {
    char *after = nls.str.charAdv(character);
    if (after <= character) after = character + 1;
    bool lineEnd = after == character + 1 && (*character == '\n' || *character == '\r');
    if (!lineEnd) end = after;
    character = after;
  }
  *end = '\0';
}

// ---- Saving ------------------------------------------------------------------

// The ending of a save's temporary file: the file lies in the user's own
// directory, where copies such as ".zemorc.original" or ".zemorc.20261227"
// must never be taken for what a killed writer left.
constexpr char TEMPORARY_ENDING[] = ".tmp";

// Links followed at most before the save gives up, as the kernel does.
constexpr int LINK_DEPTH_MAX = 40;

// The file that a truncating write of path would write: path itself, or
// the target that its chain of symbolic links ends at (which need not
// exist yet). False when a link cannot be read, the chain is too long or a
// name does not fit.
bool resolveTarget(const char *path, char target[PATH_MAX]) {
  if (strlen(path) >= PATH_MAX) return false;
  strcpy(target, path);
  for (int depth = 0; depth < LINK_DEPTH_MAX; depth++) {
    struct stat status;
    if (lstat(target, &status) != 0) return errno == ENOENT;
    if (!S_ISLNK(status.st_mode)) return true;
    char link[PATH_MAX];
    ssize_t length = readlink(target, link, sizeof link - 1);
    if (length <= 0) return false;
    link[length] = '\0';
    // A relative link is read from the directory that holds it.
    const char *slash = link[0] == '/' ? nullptr : strrchr(target, '/');
    size_t directoryLength = slash != nullptr ? size_t(slash - target) + 1 : 0;
    if (directoryLength + size_t(length) >= PATH_MAX) return false;
    memmove(target + directoryLength, link, size_t(length) + 1);
  }
  return false;
}

// What the replacement takes over from the file it replaces.
struct Replaced {
  bool exists;
  mode_t mode;
  uid_t owner;
  gid_t group;
};

// The attributes of the replacement: the old file's mode, owner and group,
// or for a new file 0666 less the umask; false when the target exists and
// is no regular file, or when this process may not write it: a file made
// read-only stays as it is, as the truncating write would leave it.
bool replacedFile(const char *target, Replaced *replaced) {
  struct stat status;
  if (lstat(target, &status) == 0) {
    *replaced = {true, mode_t(status.st_mode & 07777), status.st_uid, status.st_gid};
    return S_ISREG(status.st_mode) && faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) == 0;
  }
  if (errno != ENOENT) return false;
  mode_t mask = umask(0);
  umask(mask);
  *replaced = {false, mode_t(0666 & ~mask), 0, 0};
  return true;
}

// Gives the replacement the old file's owner, group and mode (in that
// order: a change of owner clears the set-id bits). The truncating write
// kept the owner and group; a file that would go to another owner or group
// (which could open it to other readers) is not written: false.
bool takeOverAttributes(int fd, const Replaced &replaced) {
  if (replaced.exists) {
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    if ((status.st_uid != replaced.owner || status.st_gid != replaced.group) &&
        fchown(fd, replaced.owner, replaced.group) != 0)
      return false;
  }
  return fchmod(fd, replaced.mode) == 0;
}

bool writeAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= size_t(written);
  }
  return true;
}

void *allocateObject(std::size_t size, const char *type) {
  if (size > UINT_MAX) return nullptr;
  return MemAlloc(unsigned(size), 1, type, "operator new", "text store");
}

}  // namespace

// ---- Lines -------------------------------------------------------------------

void *TextLineClass::operator new(std::size_t size) noexcept { return allocateObject(size, "TextLineClass"); }

void TextLineClass::operator delete(void *p) noexcept { MemFree(p, "TextLineClass"); }

TextLineClass::TextLineClass(const char *text) : text(NewString(text, "line text")), next(nullptr) {}

TextLineClass::~TextLineClass() { MemFree(text, "line text"); }

// ---- Store -------------------------------------------------------------------

void *TextStoreClass::operator new(std::size_t size) noexcept { return allocateObject(size, "TextStoreClass"); }

void TextStoreClass::operator delete(void *p) noexcept { MemFree(p, "TextStoreClass"); }

TextStoreClass::TextStoreClass()
    : firstLine(nullptr), lastLine(nullptr), accessLine(nullptr), lineCount(0), accessIndex(-1) {}

TextStoreClass::TextStoreClass(const char *path) : TextStoreClass() { loadFromFile(path); }

TextStoreClass::~TextStoreClass() { deleteAllLines(); }

TextLineClass *TextStoreClass::makeLine(const char *text) {
  TextLineClass *line = new TextLineClass(text);
  if (line != nullptr && line->text == nullptr) {
    delete line;
    line = nullptr;
  }
  return line;
}

void TextStoreClass::clearAccess() {
  accessLine = nullptr;
  accessIndex = -1;
}

void TextStoreClass::setAccess(TextLineClass *line, int index) {
  accessLine = line;
  accessIndex = index;
}

void TextStoreClass::addLine(const char *text) {
  TextLineClass *line = makeLine(text);
  if (line == nullptr) return;
  clearAccess();
  if (lastLine != nullptr)
    lastLine->next = line;
  else
    firstLine = line;
  lastLine = line;
  lineCount++;
}

int TextStoreClass::insertLine(int index, const char *text) {
  if (index < 0) return index;
  TextLineClass *line = makeLine(text);
  if (line == nullptr) return 0;
  clearAccess();
  if (index == 0 || firstLine == nullptr) {
    line->next = firstLine;
    firstLine = line;
  } else {
    TextLineClass *before = firstLine;
    for (int i = 1; i < index && before->next != nullptr; i++) before = before->next;
    line->next = before->next;
    before->next = line;
  }
  if (line->next == nullptr) lastLine = line;
  return ++lineCount;
}

TextLineClass *TextStoreClass::reach(int index) {
  TextLineClass *line = firstLine;
  int at = 0;
  if (accessLine != nullptr && accessIndex >= 0 && accessIndex <= index) {
    line = accessLine;
    at = accessIndex;
  }
  for (; at < index; at++) line = line->next;
  setAccess(line, index);
  return line;
}

const char *TextStoreClass::getLine(int index) {
  if (index < 0 || index >= lineCount) return nullptr;
  return reach(index)->text;
}

void TextStoreClass::changeLine(int index, const char *text) {
  if (index < 0 || index >= lineCount) return;
  TextLineClass *line = reach(index);
  char *copy = NewString(text, "line text");
  // Without memory the line keeps its old text.
  if (copy == nullptr) return;
  MemFree(line->text, "line text");
  line->text = copy;
}

void TextStoreClass::deleteLine(int index) {
  if (index < 0 || index >= lineCount) return;
  clearAccess();
  TextLineClass *before = nullptr;
  TextLineClass *line = firstLine;
  for (int i = 0; i < index; i++) {
    before = line;
    line = line->next;
  }
  if (before != nullptr)
    before->next = line->next;
  else
    firstLine = line->next;
  if (line == lastLine) lastLine = before;
  lineCount--;
  delete line;
}

void TextStoreClass::deleteAllLines() {
  clearAccess();
  while (firstLine != nullptr) {
    TextLineClass *line = firstLine;
    firstLine = line->next;
    delete line;
  }
  lastLine = nullptr;
  lineCount = 0;
}

void TextStoreClass::loadFromFile(const char *path) {
  if (path == nullptr) return;
  // Neither a FIFO nor a device planted there may hang the load.
  int fd = kvOpenRegularFileThroughLinks(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  clearAccess();
  PieceReader *reader = static_cast<PieceReader *>(
      MemAlloc(sizeof(PieceReader), 1, "PieceReader", "TextStoreClass::loadFromFile", "reader"));
  if (reader != nullptr) {
    reader->fd = fd;
    char piece[TEXT_STORE_READ_SIZE];
    while (reader->next(piece)) {
      stripLineEnd(piece);
      addLine(piece);
    }
    MemFree(reader, "reader");
  }
  close(fd);
}

int TextStoreClass::writeLines(int fd) {
  char buffer[65536];
  size_t used = 0;
  for (TextLineClass *line = firstLine; line != nullptr; line = line->next) {
    const char *text = line->text != nullptr ? line->text : "";
    size_t length = strlen(text);
    if (used + length + 1 > sizeof buffer) {
      if (!writeAll(fd, buffer, used)) return -1;
      used = 0;
    }
    if (length + 1 > sizeof buffer) {
      if (!writeAll(fd, text, length) || !writeAll(fd, "\n", 1)) return -1;
      continue;
    }
    memcpy(buffer + used, text, length);
    buffer[used + length] = '\n';
    used += length + 1;
  }
  return writeAll(fd, buffer, used) ? 0 : -1;
}

int TextStoreClass::saveToFile(const char *path) {
  if (path == nullptr || path[0] == '\0') return -1;
  char target[PATH_MAX];
  Replaced replaced = {};
  if (!resolveTarget(path, target) || !replacedFile(target, &replaced)) return -1;
  // The temporary lies in the target's directory, so that the rename
  // replaces the file in one step; what a killed writer left there goes.
  kvRemoveStaleTemporaries(target, TEMPORARY_ENDING, KV_NO_OTHER_OWNER);
  char temporary[PATH_MAX + KV_TEMPORARY_SUFFIX_LENGTH + sizeof TEMPORARY_ENDING + 1];
  int fd = kvCreateTemporary(target, TEMPORARY_ENDING, temporary);
  if (fd < 0) return -1;
  // The temporary stays locked until it is renamed or removed.
  bool written = takeOverAttributes(fd, replaced) && writeLines(fd) == 0 && fsync(fd) == 0;
  if (written && rename(temporary, target) != 0) written = false;
  if (!written) unlink(temporary);
  close(fd);
  return written ? 0 : -1;
}

void TextStoreClass::print() {
  fprintf(stderr, "Number of lines = %d\n", lineCount);
  int index = 0;
  for (TextLineClass *line = firstLine; line != nullptr; line = line->next, index++) {
    if (line->text != nullptr)
      fprintf(stderr, "%6d:<%s>\n", index, line->text);
    else
      fprintf(stderr, "%6d:(NULL)\n", index);
  }
}
