#include "msgc.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>

#include "nlconv.h"
#include "nlmsg.h"

namespace msgc {

namespace {

const char severityLetters[] = "ZTRKIWES";

bool hasPrefix(unsigned severity) { return severity >= NL_SEV_K && severity <= NL_SEV_S; }

// The stored text, its final NUL and the loader's own NUL must fit the
// message buffer behind the prefix.
size_t maxStoredLength(unsigned severity) {
  return NL_MSG_BUFFER_SIZE - 1 - (hasPrefix(severity) ? NL_PREFIX_LENGTH : 0);
}

char signatureLetter(nlArgClass argClass) {
  switch (argClass) {
    case NL_ARG_INT: return 'i';
    case NL_ARG_LONG: return 'l';
    case NL_ARG_DOUBLE: return 'd';
    case NL_ARG_STRING: return 's';
    case NL_ARG_POINTER: return 'p';
    default: return '?';
  }
}

// One conversion found in a text, with where it stands.
struct Found {
  size_t offset;
  nlConversion conversion;
};

std::string describe(const std::string &text, size_t offset) {
  size_t end = std::min(text.size(), offset + 8);
  std::string quoted = "'";
  quoted.append(text, offset, end - offset);
  quoted += '\'';
  return quoted;
}

std::string findConversions(const std::string &text, std::vector<Found> *found) {
  for (size_t offset = text.find('%'); offset != std::string::npos; offset = text.find('%', offset)) {
    nlConversion conversion;
    if (nlParseConversion(text.c_str() + offset, true, &conversion) != 0)
      return "conversion " + describe(text, offset) + " cannot be typed by the message layer";
    found->push_back({offset, conversion});
    offset += conversion.length;
  }
  return "";
}

std::string compilePrintf(const std::string &text, const std::vector<Found> &found, std::string *stored,
                          std::string *signature) {
  for (const Found &f : found) {
    if (f.conversion.argClass == NL_ARG_NONE) continue;
    if (f.conversion.starCount != 0)
      return "'*' in " + describe(text, f.offset) + " needs a numbered insert (\"%1$*d\")";
    signature->push_back(signatureLetter(f.conversion.argClass));
  }
  stored->assign(1, static_cast<char>(NL_TEXT_KIND_PRINTF));
  stored->append(text);
  stored->push_back('\0');
  return "";
}

uint8_t insertType(nlArgClass argClass) {
  switch (argClass) {
    case NL_ARG_STRING: return NL_INSERT_STRING;
    case NL_ARG_INT: return NL_INSERT_INT;
    case NL_ARG_LONG: return NL_INSERT_LONG;
    default: return NL_INSERT_DOUBLE;
  }
}

// A literal piece of an ordered text: "%%" stands for one percent sign.
std::string literalSegment(const std::string &text, size_t from, size_t to) {
  std::string segment;
  for (size_t i = from; i < to; ++i) {
    segment.push_back(text[i]);
    if (text[i] == '%') ++i;
  }
  return segment;
}

std::string compileOrdered(const std::string &text, const std::vector<Found> &found, std::string *stored,
                           std::string *signature) {
  std::vector<const Found *> inserts;
  for (const Found &f : found) {
    if (f.conversion.argClass == NL_ARG_NONE) continue;
    if (f.conversion.position == 0) return "numbered and unnumbered conversions are mixed";
    if (f.conversion.argClass == NL_ARG_POINTER)
      return "a numbered insert cannot be a pointer (" + describe(text, f.offset) + ")";
    inserts.push_back(&f);
  }
  size_t count = inserts.size();
  if (count > NL_MAX_INSERTS) return "more than 15 inserts";
  // The insert at text position j is the caller's argument group position-1.
  std::vector<int> insertOfGroup(count, -1);
  for (size_t j = 0; j < count; ++j) {
    uint32_t position = inserts[j]->conversion.position;
    if (position > count || insertOfGroup[position - 1] != -1)
      return "numbered inserts must be 1 to " + std::to_string(count) + ", each once";
    insertOfGroup[position - 1] = static_cast<int>(j);
  }
  stored->assign(1, static_cast<char>(NL_TEXT_KIND_ORDERED));
  stored->push_back(static_cast<char>(count));
  for (size_t group = 0; group < count; ++group) stored->push_back(static_cast<char>(insertOfGroup[group]));
  for (const Found *f : inserts) {
    const nlConversion &c = f->conversion;
    stored->push_back(static_cast<char>(c.starCount));
    stored->push_back(static_cast<char>(insertType(c.argClass)));
    // The descriptor's format is the conversion without its "N$".
    size_t dollar = text.find('$', f->offset);
    stored->push_back('%');
    stored->append(text, dollar + 1, f->offset + c.length - dollar - 1);
    stored->push_back('\0');
  }
  size_t from = 0;
  for (const Found *f : inserts) {
    stored->append(literalSegment(text, from, f->offset));
    stored->push_back('\0');
    from = f->offset + f->conversion.length;
  }
  stored->append(literalSegment(text, from, text.size()));
  stored->push_back('\0');
  for (size_t group = 0; group < count; ++group) {
    const nlConversion &c = inserts[static_cast<size_t>(insertOfGroup[group])]->conversion;
    signature->append(c.starCount, 'i');
    signature->push_back(signatureLetter(c.argClass));
  }
  return "";
}

}  // namespace

std::string compileText(const std::string &text, unsigned severity, std::string *stored, std::string *signature) {
  stored->clear();
  signature->clear();
  if (text.find('\0') != std::string::npos) return "the text holds a NUL";
  std::vector<Found> found;
  std::string error = findConversions(text, &found);
  if (!error.empty()) return error;
  bool numbered = std::any_of(found.begin(), found.end(), [](const Found &f) { return f.conversion.position != 0; });
  error = numbered ? compileOrdered(text, found, stored, signature) : compilePrintf(text, found, stored, signature);
  if (!error.empty()) return error;
  if (stored->size() > maxStoredLength(severity))
    return "the text is too long (" + std::to_string(stored->size()) + " bytes stored, at most " +
           std::to_string(maxStoredLength(severity)) + ")";
  return "";
}

// --- The source. ---

namespace {

class SourceParser {
 public:
  SourceParser(const std::string &name, Repository *repository, std::vector<std::string> *errors)
      : name_(name), repository_(repository), errors_(errors) {}

  void parse(const std::string &source) {
    std::istringstream lines(source);
    std::string line;
    while (std::getline(lines, line)) {
      ++lineNumber_;
      parseLine(line);
    }
    finishEntry();
    std::sort(repository_->messages.begin(), repository_->messages.end(),
              [](const Message &a, const Message &b) { return a.number < b.number; });
  }

 private:
  void error(unsigned line, const std::string &reason) {
    errors_->push_back(name_ + ":" + std::to_string(line) + ": " + reason);
  }

  static size_t skipBlanks(const std::string &line, size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    return at;
  }

  static std::string word(const std::string &line, size_t *at) {
    size_t start = *at;
    while (*at < line.size() && !std::isspace(static_cast<unsigned char>(line[*at]))) ++*at;
    return line.substr(start, *at - start);
  }

  void parseLine(const std::string &line) {
    size_t at = skipBlanks(line, 0);
    if (at == line.size() || line[at] == '#') return;
    if (line[at] == '"') {
      if (at == 0 || !inEntry_)
        error(lineNumber_, "a text line must be indented and follow a message");
      else
        parseStrings(line, at);
      return;
    }
    finishEntry();
    if (std::isdigit(static_cast<unsigned char>(line[at])))
      startEntry(line, at);
    else
      parseDirective(line, at);
  }

  void parseDirective(const std::string &line, size_t at) {
    std::string keyword = word(line, &at);
    at = skipBlanks(line, at);
    std::string value = word(line, &at);
    struct Directive {
      const char *name;
      unsigned *field;
      unsigned highest;
    } directives[] = {
        {"dateformat", &repository_->dateFormat, 5},
        {"timeformat", &repository_->timeFormat, 4},
        {"numberformat", &repository_->numberFormat, 6},
    };
    for (const Directive &d : directives) {
      if (keyword != d.name) continue;
      unsigned number = 0;
      if (value.size() != 1 || value[0] < '1' || static_cast<unsigned>(value[0] - '0') > d.highest ||
          skipBlanks(line, at) != line.size()) {
        error(lineNumber_, keyword + " must be 1 to " + std::to_string(d.highest));
        return;
      }
      number = static_cast<unsigned>(value[0] - '0');
      *d.field = number;
      return;
    }
    error(lineNumber_, "unknown directive '" + keyword + "'");
  }

  void startEntry(const std::string &line, size_t at) {
    current_ = Message{};
    current_.line = lineNumber_;
    text_.clear();
    textPieces_ = 0;
    // Until the entry is complete its indented text lines belong to it,
    // even when the entry line is refused.
    inEntry_ = true;
    std::string number = word(line, &at);
    unsigned long value = number.size() <= 5 && number.find_first_not_of("0123456789") == std::string::npos
                              ? std::stoul(number)
                              : 0;
    if (value < 1 || value > UINT16_MAX) {
      error(lineNumber_, "message number '" + number + "' is not 1 to 65535");
      broken_ = true;
      return;
    }
    current_.number = static_cast<unsigned>(value);
    at = skipBlanks(line, at);
    std::string severity = word(line, &at);
    const char *letter = severity.size() == 1 ? std::strchr(severityLetters, severity[0]) : nullptr;
    if (letter == nullptr || severity[0] == '\0') {
      error(lineNumber_, "severity '" + severity + "' is not one of Z T R K I W E S");
      broken_ = true;
      return;
    }
    current_.severity = static_cast<unsigned>(letter - severityLetters);
    at = skipBlanks(line, at);
    if (at < line.size() && line[at] != '"') {
      current_.response = word(line, &at);
      if (current_.response.size() > 7 || current_.response.find('"') != std::string::npos) {
        error(lineNumber_, "response '" + current_.response + "' is not 1 to 7 letters");
        broken_ = true;
        return;
      }
      at = skipBlanks(line, at);
    }
    if (at < line.size()) parseStrings(line, at);
  }

  // Reads quoted pieces from at to the end of the line.
  void parseStrings(const std::string &line, size_t at) {
    while ((at = skipBlanks(line, at)) < line.size()) {
      if (line[at] != '"') {
        error(lineNumber_, "text expected in double quotes");
        broken_ = true;
        return;
      }
      if (!readString(line, &at)) {
        broken_ = true;
        return;
      }
      ++textPieces_;
    }
  }

  bool readString(const std::string &line, size_t *at) {
    for (size_t i = *at + 1; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        *at = i + 1;
        return true;
      }
      if (c != '\\') {
        text_.push_back(c);
        continue;
      }
      if (++i == line.size()) break;
      if (!readEscape(line, &i)) return false;
    }
    error(lineNumber_, "text not ended with a double quote");
    return false;
  }

  bool readEscape(const std::string &line, size_t *i) {
    switch (line[*i]) {
      case 'n': text_.push_back('\n'); return true;
      case 't': text_.push_back('\t'); return true;
      case 'r': text_.push_back('\r'); return true;
      case '\\': case '"': case '\'': text_.push_back(line[*i]); return true;
      case 'x': {
        std::string hex = line.substr(*i + 1, 2);
        if (hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
            std::isxdigit(static_cast<unsigned char>(hex[1])) && hex != "00") {
          text_.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
          *i += 2;
          return true;
        }
        break;
      }
      default: break;
    }
    error(lineNumber_, std::string("unknown escape '\\") + line[*i] + "'");
    return false;
  }

  void finishEntry() {
    if (!inEntry_) return;
    inEntry_ = false;
    if (broken_) {
      broken_ = false;
      return;
    }
    if (textPieces_ == 0) {
      error(current_.line, "message " + std::to_string(current_.number) + " has no text");
      return;
    }
    if (!numbers_.insert(current_.number).second) {
      error(current_.line, "message " + std::to_string(current_.number) + " is defined twice");
      return;
    }
    std::string reason = compileText(text_, current_.severity, &current_.stored, &current_.signature);
    if (!reason.empty()) {
      error(current_.line, "message " + std::to_string(current_.number) + ": " + reason);
      return;
    }
    repository_->messages.push_back(current_);
  }

  std::string name_;
  Repository *repository_;
  std::vector<std::string> *errors_;
  unsigned lineNumber_ = 0;
  bool inEntry_ = false;
  bool broken_ = false;
  Message current_;
  std::string text_;
  unsigned textPieces_ = 0;
  std::set<unsigned> numbers_;
};

}  // namespace

bool parseSource(const std::string &source, const std::string &name, Repository *repository,
                 std::vector<std::string> *errors) {
  size_t before = errors->size();
  SourceParser(name, repository, errors).parse(source);
  return errors->size() == before;
}

// --- The repository file. ---

namespace {

void putLittleEndian16(std::string *file, size_t offset, uint32_t value) {
  (*file)[offset] = static_cast<char>(value & 0xFF);
  (*file)[offset + 1] = static_cast<char>(value >> 8 & 0xFF);
}

void appendLittleEndian16(std::string *file, uint32_t value) {
  file->push_back(static_cast<char>(value & 0xFF));
  file->push_back(static_cast<char>(value >> 8 & 0xFF));
}

void padToUnit(std::string *file) {
  while (file->size() % NL_REPOS_UNIT_SIZE != 0) file->push_back('\0');
}

// The record chain of one message: pieces of at most 511 bytes, the
// response string on the first record.
void appendRecords(std::string *file, const Message &message) {
  size_t offset = 0;
  bool first = true;
  do {
    size_t piece = std::min<size_t>(NL_MAX_RECORD_TEXT, message.stored.size() - offset);
    bool more = offset + piece < message.stored.size();
    size_t responseLength = first ? message.response.size() : 0;
    uint32_t header = (more ? uint32_t{NL_RECORD_MORE} : 0) | message.severity << NL_RECORD_SEVERITY_SHIFT |
                      static_cast<uint32_t>(responseLength) << NL_RECORD_RESPONSE_SHIFT |
                      static_cast<uint32_t>(piece);
    appendLittleEndian16(file, header);
    if (responseLength != 0) file->append(message.response);
    file->append(message.stored, offset, piece);
    offset += piece;
    first = false;
  } while (offset < message.stored.size());
}

}  // namespace

bool buildRepositoryFile(const Repository &repository, std::string *file, std::string *error) {
  file->assign(NL_REPOS_UNIT_SIZE, '\0');
  file->replace(0, 4, "1R3V");
  (*file)[NL_REPOS_DATEFORMAT_BYTE] = static_cast<char>(repository.dateFormat);
  (*file)[NL_REPOS_TIMEFORMAT_BYTE] = static_cast<char>(repository.timeFormat);
  (*file)[NL_REPOS_NUMBERFORMAT_BYTE] = static_cast<char>(repository.numberFormat);
  // The index has an entry for every number 1 to 65535, so that a number
  // that the source lacks reads 0 there and never the bytes of a message.
  file->append(2 * static_cast<size_t>(UINT16_MAX), '\0');
  padToUnit(file);
  for (const Message &message : repository.messages) {
    size_t unit = file->size() / NL_REPOS_UNIT_SIZE + 1;
    if (unit > UINT16_MAX) {
      *error = "the repository needs more than 65535 units of 64 bytes";
      return false;
    }
    putLittleEndian16(file, NL_REPOS_UNIT_SIZE + 2 * (message.number - 1), static_cast<uint32_t>(unit));
    appendRecords(file, message);
    padToUnit(file);
  }
  return true;
}

std::string buildSignatureHeader(const Repository &repository, const std::string &sourceName) {
  std::ostringstream out;
  out << "// Generated by msgc from " << sourceName << "; do not edit.\n"
      << "//\n"
      << "// Each message of the repository: its number, its severity letter and the\n"
      << "// arguments a caller passes, one letter each: i an int-sized integer, l a\n"
      << "// long-sized integer, d a double, s a string, p a pointer.\n"
      << "#pragma once\n\n"
      << "#include <cstdint>\n\n"
      << "struct nlMsgSignature {\n"
      << "  uint16_t number;\n"
      << "  char severity;\n"
      << "  const char *args;\n"
      << "};\n\n"
      << "inline constexpr nlMsgSignature nlMsgSignatures[] = {\n";
  for (const Message &message : repository.messages)
    out << "    {" << message.number << ", '" << severityLetters[message.severity] << "', \"" << message.signature
        << "\"},\n";
  if (repository.messages.empty()) out << "    {0, 'Z', \"\"},\n";
  out << "};\n";
  return out.str();
}

}  // namespace msgc
