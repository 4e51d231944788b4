/*
 * Turns configuration rows into scripted answers, turns those answers into response verbs, and
 * logs the commands received. applyAdminConfigurationLine fills an AdminSettings row by row;
 * lastBegun carries over from call to call and decides which script a record row extends, so rows
 * must come in file order. When a command arrives, findAdminScript picks its script or
 * unknownCommandAnswer makes one, and adminResponseVerbs encodes the records and cuts the stream
 * into verbs. AdminLog stands beside this path: its mutex guards one list of commands, which
 * callers address by index.
 */
#include "admin.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "bigendian.h"
#include "layouts.h"
#include "nodes.h"
#include "verbs.h"
#include "workverbs.h"

namespace peer {

// The index is taken under the same lock as the insertion, so two sessions adding at once get
// different ones. It stays valid because no method removes or reorders entries.
size_t AdminLog::add(const AdminCommand &command) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(command);
  return commands_.size() - 1;
}

// One lock covers the whole batch, so commands() sees it either before or after the change.
// Entries that already have an outcome keep it. The indexes must come from add on this log, as
// they are not range-checked.
void AdminLog::settle(const std::vector<size_t> &indexes, AdminCommand::Outcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t index : indexes)
    if (commands_[index].outcome == AdminCommand::Outcome::pending) commands_[index].outcome = outcome;
}

// Overwrites a settled outcome too, unlike settle.
void AdminLog::setOutcome(size_t index, AdminCommand::Outcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_[index].outcome = outcome;
}

// Returns a copy, so the caller can walk it without the lock while sessions go on adding.
std::vector<AdminCommand> AdminLog::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

namespace {

void putTwo(Bytes &bytes, uint16_t value) {
  bytes.push_back(static_cast<unsigned char>(value >> 8));
  bytes.push_back(static_cast<unsigned char>(value));
}

// Most significant byte first. The shift has to be signed: it ends the loop by falling from 0 to
// -8.
void putFour(Bytes &bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
}

// A 16-bit length field holds at most this much; longer texts are cut.
Bytes fitted(Bytes text) {
  // Without the cut, a text of 65536 bytes would get the length 0, and a reader would take its
  // bytes for the next record.
  if (text.size() > 0xFFFF) text.resize(0xFFFF);
  return text;
}

void encodeText(Bytes &out, uint8_t type, const std::string &text, uint8_t codeSet) {
  // Converted before it is measured, because the length field counts the bytes sent.
  Bytes converted = fitted(toServerCodeSet(codeSet, text));
  out.push_back(type);
  if (type == layouts::recordHeadedText) out.insert(out.end(), layouts::headedTextReserved, 0);
  putTwo(out, static_cast<uint16_t>(converted.size()));
  out.insert(out.end(), converted.begin(), converted.end());
}

// Writes the number, nine pairs of offset and length, then the two texts back to back. It takes no
// code set: process and text go out as stored.
void encodeMessage(Bytes &out, const AdminRecord &record) {
  out.push_back(layouts::recordMessage);
  out.insert(out.end(), 4, 0);
  putFour(out, record.number);
  out.insert(out.end(), 7, 0);
  Bytes process(record.process.begin(), record.process.end());
  Bytes text(record.text.begin(), record.text.end());
  process = fitted(process);
  // Both texts share one area addressed by 16-bit values, and the process goes first. With a
  // process of 7 bytes, at most 65528 bytes of text remain.
  text.resize(std::min<size_t>(text.size(), 0xFFFF - process.size()));
  // Every reference gets its four bytes, unused ones as zeros, so the texts start at a fixed
  // distance. Offsets count from the end of the pairs: a 7-byte process has the pair (0, 7), and a
  // 20-byte text after it (7, 20).
  for (unsigned reference = 1; reference <= 9; ++reference) {
    if (reference == layouts::messageProcessReference) {
      putTwo(out, 0);
      putTwo(out, static_cast<uint16_t>(process.size()));
    } else if (reference == layouts::messageTextReference) {
      putTwo(out, static_cast<uint16_t>(process.size()));
      putTwo(out, static_cast<uint16_t>(text.size()));
    } else {
      putTwo(out, 0);
      putTwo(out, 0);
    }
  }
  out.insert(out.end(), process.begin(), process.end());
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// Records follow each other without padding or an outer length. No end record is added here; a
// script that should finish with one must list it.
Bytes encodeAdminRecords(const std::vector<AdminRecord> &records, uint8_t codeSet) {
  Bytes out;
  for (const AdminRecord &record : records) {
    switch (record.kind) {
      case AdminRecord::Kind::text: encodeText(out, layouts::recordText, record.text, codeSet); break;
      case AdminRecord::Kind::terminalText: encodeText(out, layouts::recordTerminalText, record.text, codeSet); break;
      case AdminRecord::Kind::headedText: encodeText(out, layouts::recordHeadedText, record.text, codeSet); break;
      case AdminRecord::Kind::message: encodeMessage(out, record); break;
      case AdminRecord::Kind::end:
        out.push_back(layouts::recordEnd);
        putTwo(out, record.code);
        // A negative count goes out in two's complement: -1 becomes four bytes of 0xFF.
        putFour(out, static_cast<uint32_t>(record.count));
        break;
      case AdminRecord::Kind::raw: out.insert(out.end(), record.bytes.begin(), record.bytes.end()); break;
      case AdminRecord::Kind::table: encodeAdminTable(out, record.table, codeSet); break;
    }
  }
  return out;
}

// Cuts by byte offset without regard to record borders, so a split may fall inside a record. A
// 10-byte stream with splits 4 and 4 gives verbs of 4, 0 and 6 data bytes.
std::vector<Bytes> adminResponseVerbs(const AdminScript &script, uint8_t codeSet) {
  constexpr size_t mostData = shortVerbMaximum - shortHeaderSize;
  Bytes stream = encodeAdminRecords(script.records, codeSet);
  // A cut beyond the stream leaves it whole.
  size_t end = script.cut ? std::min(script.cutAfter, stream.size()) : stream.size();
  std::vector<size_t> splits = script.splits;
  // Rows may give offsets in any order, but sendUpTo needs a limit no lower than start: the
  // difference is unsigned and would wrap to a huge value.
  std::sort(splits.begin(), splits.end());
  std::vector<Bytes> verbs;
  size_t start = 0;
  // Sends the bytes from start up to limit and moves start there. Full verbs go out while more
  // than mostData remains, then one verb takes the rest, so exactly mostData bytes still fit a
  // single verb.
  auto sendUpTo = [&](size_t limit) {
    while (limit - start > mostData) {
      verbs.push_back(buildShortVerb(layouts::verbAdmCmdResp, Bytes(stream.begin() + static_cast<long>(start),
                                                                      stream.begin() + static_cast<long>(start + mostData))));
      start += mostData;
    }
    verbs.push_back(buildShortVerb(layouts::verbAdmCmdResp, Bytes(stream.begin() + static_cast<long>(start),
                                                                    stream.begin() + static_cast<long>(limit))));
    start = limit;
  };
  for (size_t split : splits) {
    // The splits are sorted, so those after this one lie beyond the end as well.
    if (split > end) break;
    // A split at 0 (or the same offset again) gives a verb without data.
    sendUpTo(split);
  }
  // Sends what follows the last split. An empty stream, or a cut at 0, still yields one verb
  // without data, while a split exactly at the end adds no empty verb after it.
  if (start < end || verbs.empty()) sendUpTo(end);
  return verbs;
}

namespace {

// Script keys and received commands both pass through here, so case and outer blanks don't affect
// a match. Blanks between words are kept and do count.
std::string trimmedCommand(const std::string &command) {
  std::string text = upperCased(command);
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// The first match in configuration order wins, so a broad prefix hides a more exact script listed
// after it. The result points into scripts and is valid only while that vector is unchanged.
const AdminScript *findAdminScript(const std::vector<AdminScript> &scripts, const std::string &command) {
  std::string text = trimmedCommand(command);
  for (const AdminScript &script : scripts) {
    const std::string &key = script.command;
    bool prefix = !key.empty() && key.back() == '*';
    // The '*' itself is left out of the comparison: "QUERY *" compares six characters, blank
    // included, so it matches "query node" but not "query" alone. A lone "*" matches every
    // command.
    if (prefix ? text.compare(0, key.size() - 1, key, 0, key.size() - 1) == 0 : text == key) return &script;
  }
  return nullptr;
}

AdminScript unknownCommandAnswer(const std::string &command) {
  std::string text = trimmedCommand(command);
  // Without a blank, find_first_of gives npos and the whole text is the word. The message shows it
  // upper-cased: "foo bar" is reported as FOO.
  std::string word = text.substr(0, text.find_first_of(" \t"));
  AdminScript script;
  AdminRecord message;
  message.kind = AdminRecord::Kind::message;
  message.text = std::string(layouts::unknownCommandIdentifier) + " Command: " + word + " is not a known command.";
  message.process = "COMMAND";
  AdminRecord end;
  end.kind = AdminRecord::Kind::end;
  end.code = layouts::endUnknownCommand;
  script.records = {message, end};
  return script;
}

bool decodeAdmCmd(const Bytes &verb, AdminCommandVerb &command, std::string &error) {
  // Must come first, because the flags at 8 and 9 are read below without a bounds check of their
  // own.
  if (!fixedPartPresent(verb, layouts::admCmdFixedSize, "AdmCmd", error)) return false;
  AdminCommandVerb decoded;
  if (!readText(verb, 4, layouts::admCmdFixedSize, decoded.text))
    return failWith(error, "AdmCmd command text outside the verb");
  decoded.commit = verb[8];
  decoded.confirm = verb[9];
  // The session tests both flags against 1, so another value would pass silently for 0.
  if (decoded.commit > 1 || decoded.confirm > 1) return failWith(error, "AdmCmd flag other than 0 or 1");
  // Assigned only after every check, so a refused verb leaves the caller's command as it was.
  command = decoded;
  return true;
}

// ---- Configuration rows ----------------------------------------------------------------

namespace {

// The limit of 12 characters keeps strtoll far from overflow and still admits -2147483648, which
// has 11. Trailing characters as in "12x" are refused. value may be written even when the result
// is false.
bool number(const std::string &text, long long minimum, long long maximum, long long &value) {
  if (text.empty() || text.size() > 12) return false;
  char *end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return *end == '\0' && value >= minimum && value <= maximum;
}

// scripts.back() exists whenever lastBegun is command, since admin-answer sets it right after
// adding a script. Use the pointer at once: the next admin-answer may move the vector's elements.
AdminScript *target(AdminSettings &settings) {
  switch (settings.lastBegun) {
    case AdminSettings::Target::command: return &settings.scripts.back();
    case AdminSettings::Target::console: return &settings.consoleStream;
    case AdminSettings::Target::mount: return &settings.mountStream;
    case AdminSettings::Target::none: break;
  }
  return nullptr;
}

std::vector<std::string> words(const std::string &text) {
  std::istringstream stream(text);
  std::vector<std::string> found;
  for (std::string word; stream >> word;) found.push_back(word);
  return found;
}

// Checks everything before it clears bytes, so a refused text leaves them alone. "0aFF" gives 0x0A
// and 0xFF.
bool hexToBytes(const std::string &text, Bytes &bytes) {
  if (text.empty() || text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  return true;
}

bool addRecord(AdminSettings &settings, const AdminRecord &record, std::string &error) {
  AdminScript *script = target(settings);
  if (script == nullptr) return failWith(error, "a record row before admin-answer, console-stream or mount-stream");
  script->records.push_back(record);
  return true;
}

// rest is stored untrimmed, and an empty one still makes a record, with a text of length 0.
bool textRow(AdminSettings &settings, AdminRecord::Kind kind, const std::string &rest, std::string &error) {
  AdminRecord record;
  record.kind = kind;
  record.text = rest;
  return addRecord(settings, record, error);
}

}  // namespace

bool applyAdminConfigurationLine(const std::string &line, AdminSettings &settings, std::string &error) {
  // Cleared first because false with an empty error means the row belongs to someone else; a
  // message left from an earlier row would turn that into a failure.
  error.clear();
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  size_t keywordEnd = line.find_first_of(" \t", start);
  std::string keyword = line.substr(start, keywordEnd == std::string::npos ? std::string::npos : keywordEnd - start);
  // The rest of the line after one separating blank, as it stands.
  std::string rest = keywordEnd == std::string::npos ? "" : line.substr(keywordEnd + 1);
  // The words serve for counting and for single values. Rows that carry free text use rest, since
  // splitting loses the spacing.
  std::vector<std::string> values = words(rest);
  if (keyword == "admin-answer") {
    if (values.empty()) return failWith(error, "admin-answer needs the command it answers");
    AdminScript script;
    script.command = trimmedCommand(rest);
    settings.scripts.push_back(script);
    settings.lastBegun = AdminSettings::Target::command;
    return true;
  }
  if (keyword == "console-stream" || keyword == "mount-stream") {
    // Beginning a stream again discards what it held, whereas each admin-answer adds another
    // script.
    bool console = keyword == "console-stream";
    (console ? settings.consoleStream : settings.mountStream) = AdminScript();
    settings.lastBegun = console ? AdminSettings::Target::console : AdminSettings::Target::mount;
    return true;
  }
  if (keyword == "admin-text") return textRow(settings, AdminRecord::Kind::text, rest, error);
  if (keyword == "admin-terminal-text") return textRow(settings, AdminRecord::Kind::terminalText, rest, error);
  if (keyword == "admin-headed-text") return textRow(settings, AdminRecord::Kind::headedText, rest, error);
  if (keyword == "admin-message") {
    // NUMBER PROCESS TEXT...
    long long value = 0;
    if (values.size() < 3 || !number(values[0], 0, UINT32_MAX, value))
      return failWith(error, "admin-message is NUMBER PROCESS TEXT");
    AdminRecord record;
    record.kind = AdminRecord::Kind::message;
    record.number = static_cast<uint32_t>(value);
    record.process = values[1];
    // The process is searched for after the number, so equal words don't confuse it: in "12 12
    // hello" it is found at 3 and the text starts at 6. The third word checked above guarantees a
    // text, and its inner spacing survives.
    size_t at = rest.find(values[1], rest.find(values[0]) + values[0].size()) + values[1].size();
    record.text = rest.substr(rest.find_first_not_of(" \t", at));
    return addRecord(settings, record, error);
  }
  if (keyword == "admin-end") {
    long long code = 0, count = 0;
    if (values.size() != 2 || !number(values[0], 0, 65535, code) || !number(values[1], INT32_MIN, INT32_MAX, count))
      return failWith(error, "admin-end is CODE COUNT");
    AdminRecord record;
    record.kind = AdminRecord::Kind::end;
    record.code = static_cast<uint16_t>(code);
    record.count = static_cast<int32_t>(count);
    return addRecord(settings, record, error);
  }
  if (keyword == "admin-raw") {
    AdminRecord record;
    record.kind = AdminRecord::Kind::raw;
    if (values.size() != 1 || !hexToBytes(values[0], record.bytes)) return failWith(error, "admin-raw is hexadecimal bytes");
    return addRecord(settings, record, error);
  }
  if (keyword == "admin-confirm" || keyword == "admin-split" || keyword == "admin-cut") {
    AdminScript *script = target(settings);
    if (script == nullptr) return failWith(error, keyword + " before admin-answer, console-stream or mount-stream");
    if (keyword == "admin-confirm") {
      if (!values.empty()) return failWith(error, "admin-confirm takes no value");
      script->asksConfirmation = true;
      return true;
    }
    if (values.empty()) return failWith(error, keyword + " needs stream offsets");
    // admin-split takes several offsets and adds to those of earlier rows. admin-cut takes one,
    // and a later row replaces it.
    for (const std::string &value : values) {
      long long offset = 0;
      if (!number(value, 0, UINT32_MAX, offset)) return failWith(error, "a stream offset is a number below 2^32");
      if (keyword == "admin-cut") {
        if (values.size() != 1) return failWith(error, "admin-cut takes one offset");
        script->cut = true;
        script->cutAfter = static_cast<size_t>(offset);
      } else {
        script->splits.push_back(static_cast<size_t>(offset));
      }
    }
    return true;
  }
  // Starts the table with its title only; the admin-column and admin-row rows that follow fill it
  // in.
  if (keyword == "admin-table") {
    AdminRecord record;
    record.kind = AdminRecord::Kind::table;
    record.table.title = rest;
    return addRecord(settings, record, error);
  }
  if (keyword == "admin-column" || keyword == "admin-row") {
    AdminScript *script = target(settings);
    // The table must be the script's last record, so any other record row closes it. The test for
    // empty records has to precede back().
    if (script == nullptr || script->records.empty() || script->records.back().kind != AdminRecord::Kind::table)
      return failWith(error, keyword + " outside an admin-table");
    return applyAdminTableRow(keyword, rest, script->records.back().table, error);
  }
  if (keyword == "admin-commit-text" || keyword == "admin-rollback-text") {
    // Normalised like a script key, because the session compares these texts with the upper-cased,
    // trimmed command. A blank one is refused, or a blank command would count as commit or
    // rollback.
    std::string text = trimmedCommand(rest);
    if (text.empty()) return failWith(error, keyword + " needs a text");
    (keyword == "admin-commit-text" ? settings.commitText : settings.rollbackText) = text;
    return true;
  }
  // error is still empty here, which tells the caller that the keyword is not an administrative
  // one.
  return false;
}

}  // namespace peer
