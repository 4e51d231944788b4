/*
 * Turns lines of text into fields of ServerOptions through a table that pairs a keyword with its
 * permitted word count and a handler. A line is cut into words, offered to the administrative row
 * parser, then looked up in the table; what neither claims goes to the node policy parser. Small
 * parsers for numbers, hexadecimal, choices and dates report a refusal by returning false. Line
 * order matters: rows that amend a schedule need one already added, and the policy node carries
 * over from line to line. Loading a file stops at the first refused line and leaves the earlier
 * ones applied.
 */
#include "config.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "bigendian.h"
#include "layouts.h"

#include "verbs.h"

namespace peer {

namespace {

using Words = std::vector<std::string>;

// Takes unsigned decimal digits and nothing else. A false result may still have written value, so
// callers use it after success only.
bool number(const std::string &text, unsigned long long maximum, unsigned long long &value) {
  // strtoull by itself would skip leading blanks and accept a sign, wrapping "-5" to a huge
  // number, hence the digit test first. Twenty digits are enough for 2^64 - 1; leading zeros count
  // towards that length.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 20) return false;
  // strtoull sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // refuse a good number.
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  // On overflow strtoull returns its largest value, which would pass the comparison when maximum
  // is UINT64_MAX, so errno must be asked too: 99999999999999999999 has 20 digits and is refused
  // here.
  return errno != ERANGE && value <= maximum;
}

// Reads exactly count bytes written as two digits each, in either case: "0DC8" with count 2 gives
// 0x0D, 0xC8.
bool hexBytes(const std::string &text, size_t count, Bytes &bytes) {
  if (text.size() != 2 * count || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  // Cleared only once the text has been accepted, so a refused row leaves the caller's bytes
  // alone; the event-vector row passes the option field itself.
  bytes.clear();
  for (size_t i = 0; i < count; ++i)
    bytes.push_back(static_cast<unsigned char>(std::strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16)));
  return true;
}

// Writes value only for one of the two accepted words, which lets handlers pass an option field
// directly and keep its old setting on a refusal. The match is case-sensitive.
bool oneOf(const std::string &text, const char *yes, const char *no, bool &value) {
  if (text != yes && text != no) return false;
  value = text == yes;
  return true;
}

// A number from -1 to 32767, -1 meaning "not set".
bool setting16(const std::string &text, int16_t &value) {
  unsigned long long parsed = 0;
  // Tested apart because number() refuses a sign; any other negative text therefore fails below.
  if (text == "-1") {
    value = -1;
    return true;
  }
  if (!number(text, INT16_MAX, parsed)) return false;
  value = static_cast<int16_t>(parsed);
  return true;
}

// A schedule's name as written in a row: "\n" stands for a newline and
// "\\" for a backslash, so that a name the client must cope with can be
// written on one line; kept upper-cased.
std::string scheduleName(const std::string &word) {
  std::string name;
  // Scans left to right and consumes both characters of an escape, so a doubled backslash followed
  // by n yields a backslash and an N, not a newline. A backslash before another character, or at
  // the end, is kept as it stands.
  for (size_t at = 0; at < word.size(); ++at) {
    if (word[at] == '\\' && at + 1 < word.size() && (word[at + 1] == 'n' || word[at + 1] == '\\')) {
      name += word[++at] == 'n' ? '\n' : '\\';
      continue;
    }
    name += word[at];
  }
  // Upper-casing comes after decoding because the escape is a lower-case n; done earlier, it would
  // turn the escape into a plain backslash and N.
  return upperCased(name);
}

// A date written YYYYMMDDHHMMSS, as the wire carries it.
bool wireDateOf(const std::string &text, WireDate &date) {
  // With fourteen digits assured, the substr and stoul calls below can neither run past the text
  // nor throw.
  if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  auto field = [&](size_t at, size_t length) { return std::stoul(text.substr(at, length)); };
  unsigned long month = field(4, 2), day = field(6, 2), hour = field(8, 2), minute = field(10, 2),
                second = field(12, 2);
  // Each field is tested against its own range alone; the day limit is 31 whatever the month, and
  // the year is not limited.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  SetTwo(date.data(), static_cast<uint16_t>(field(0, 4)));
  unsigned long parts[] = {month, day, hour, minute, second};
  // Month to second take one byte each, following the two bytes of the year.
  for (size_t i = 0; i < 5; ++i) date[2 + i] = static_cast<unsigned char>(parts[i]);
  return true;
}

// The last schedule row of the node and name, which the rows after it
// amend; none before such a row.
Schedule *namedSchedule(ServerOptions &options, const std::string &node, const std::string &name) {
  // Searches backwards so that, with two rows of the same node and name, the newer is amended. The
  // name is decoded as in the schedule row, so both rows can spell it the same way. The result
  // points into options.schedules, so finish with it before adding another schedule.
  for (auto it = options.schedules.rbegin(); it != options.schedules.rend(); ++it)
    if (it->node == upperCased(node) && it->name == scheduleName(name)) return &*it;
  return nullptr;
}

// Starts at word 2, after the keyword and the node. The set is added to, not replaced, so repeated
// rows accumulate and duplicates collapse; ids ahead of a bad one stay in.
bool ids(const Words &words, std::set<uint32_t> &set, std::string &error) {
  for (size_t i = 2; i < words.size(); ++i) {
    unsigned long long value = 0;
    if (!number(words[i], UINT32_MAX, value)) return failWith(error, "an id is a number below 2^32");
    set.insert(static_cast<uint32_t>(value));
  }
  return true;
}

// A date as YYYYMMDDhhmmss.
bool wireDateText(const std::string &text, WireDate &date) {
  unsigned long long value = 0;
  // number() serves as the digit check here; its value is not used, since the fields are cut from
  // the text.
  if (text.size() != 14 || !number(text, 99999999999999ull, value)) return false;
  auto part = [&](size_t at, size_t length) { return std::stoi(text.substr(at, length)); };
  int year = part(0, 4), month = part(4, 2), day = part(6, 2);
  int hour = part(8, 2), minute = part(10, 2), second = part(12, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  // The year goes high byte first: 2026 is 0x07EA, stored as 07 EA.
  date = {static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year), static_cast<unsigned char>(month),
          static_cast<unsigned char>(day), static_cast<unsigned char>(hour), static_cast<unsigned char>(minute),
          static_cast<unsigned char>(second)};
  return true;
}

// KEYWORD NODE FILESPACE HIGH LOW YYYYMMDDhhmmss PLATFORM SIZE CLASS.
bool storedObject(const Words &w, StoredObjectSetting &object, std::string &error) {
  // Reads words 1 to 8, so a row using it needs a minimum of at least 9 words. On failure the
  // object may be half filled; the handlers pass a local one and drop it.
  unsigned long long platform = 0, size = 0, mc = 0;
  object.node = w[1];
  object.fileSpace = w[2];
  object.high = w[3];
  object.low = w[4];
  if (!wireDateText(w[5], object.inserted)) return failWith(error, "a date is YYYYMMDDhhmmss");
  if (!number(w[6], 255, platform) || !number(w[7], UINT64_MAX, size) || !number(w[8], UINT32_MAX, mc))
    return failWith(error, "NODE FILESPACE HIGH LOW DATE PLATFORM SIZE CLASS");
  object.platform = static_cast<uint8_t>(platform);
  object.size = size;
  object.managementClass = static_cast<uint32_t>(mc);
  return true;
}

// One handler per keyword; words[0] is the keyword.
struct Setting {
  const char *keyword;
  // Both limits count the keyword itself: 2, 2 means exactly one value.
  size_t minimumWords;
  size_t maximumWords;
  // Called after the word count was checked, so a handler may index up to minimumWords - 1 without
  // a test and must compare w.size() before touching anything beyond. The lambdas capture nothing,
  // which is what lets them convert to this plain pointer.
  bool (*apply)(const Words &words, ServerOptions &options, std::string &error);
};

// Searched from the top, and the first matching keyword decides. A new row's word limits must
// agree with the indexes its handler reads.
const Setting settings[] = {
    {"port", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       unsigned long long value = 0;
       if (!number(w[1], 65535, value)) return failWith(e, "a port is 0 to 65535");
       o.port = static_cast<uint16_t>(value);
       return true;
     }},
    {"store", 2, 2, [](const Words &w, ServerOptions &o, std::string &) {
       o.storeDirectory = w[1];
       return true;
     }},
    {"transcript", 2, 2, [](const Words &w, ServerOptions &o, std::string &) {
       // A path row sets the path alone; it does not switch recording back on after an earlier
       // "off".
       if (w[1] == "off") o.transcriptEnabled = false;
       else o.transcriptPath = w[1];
       return true;
     }},
    {"max-verb", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       unsigned long long value = 0;
       // The lower bound is the size of an extended header.
       if (!number(w[1], UINT32_MAX, value) || value < extendedHeaderSize)
         return failWith(e, "a maximum verb length is 12 to 2^32 - 1");
       o.maximumVerbLength = static_cast<size_t>(value);
       return true;
     }},
    {"node", 3, 4,
     [](const Words &w, ServerOptions &o, std::string &e) {
       // Arrives here with three or four words; the two-word form is diverted to the node policy
       // parser before the table is searched.
       Node node{w[1], w[2], false, {}};
       if (w.size() == 4 && w[3] != "expired") return failWith(e, "a node is NAME PASSWORD [expired]");
       // The fourth word was just checked to be "expired", so its presence is all that is left to
       // ask.
       node.expired = w.size() == 4;
       if (node.password.size() > layouts::passwordMaximum) return failWith(e, "a password is at most 64 characters");
       o.nodes.push_back(node);
       return true;
     }},
    {"administrator", 3, 4,
     [](const Words &w, ServerOptions &o, std::string &e) {
       Node administrator{w[1], w[2], false, {}};
       if (w.size() == 4 && w[3] != "expired") return failWith(e, "an administrator is NAME PASSWORD [expired]");
       administrator.expired = w.size() == 4;
       if (administrator.password.size() > layouts::passwordMaximum)
         return failWith(e, "a password is at most 64 characters");
       o.administrators.push_back(administrator);
       return true;
     }},
    {"open-registration", 2, 2, [](const Words &w, ServerOptions &o, std::string &e) {
       // The right side runs only when oneOf refused the word, so error stays untouched on
       // success.
       return oneOf(w[1], "yes", "no", o.openRegistration) || failWith(e, "open-registration is yes or no");
     }},
    {"authentication", 2, 2, [](const Words &w, ServerOptions &o, std::string &e) {
       return oneOf(w[1], "on", "off", o.authentication) || failWith(e, "authentication is on or off");
     }},
    {"function-map", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       Bytes map;
       // Decoded into a local first: the size check guarantees that the copy fills the fixed array
       // exactly, and a refused row leaves the old map whole.
       if (!hexBytes(w[1], o.identity.functionMap.size(), map))
         return failWith(e, "a function map is 32 hexadecimal digits");
       std::copy(map.begin(), map.end(), o.identity.functionMap.begin());
       return true;
     }},
    {"code-set", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       if (w[1] != "21" && w[1] != "22") return failWith(e, "a code set is 21 (ASCII) or 22 (EBCDIC)");
       o.identity.codeSet = w[1] == "21" ? layouts::codeSetAscii : layouts::codeSetEbcdic;
       return true;
     }},
    {"event", 2, 1000,
     [](const Words &w, ServerOptions &o, std::string &e) {
       // Gives the vector its full length with zeros if it was empty, and keeps bits already set,
       // so event rows add to each other and to an earlier event-vector row.
       o.eventVector.resize(layouts::eventVectorLength, 0);
       for (size_t i = 1; i < w.size(); ++i) {
         unsigned long long message = 0;
         if (!number(w[i], 14999, message) || message < 14000)
           return failWith(e, "an event is a message number from 14000 to 14999");
         // Bits count from the high end of each byte: 14001 is bit 1, byte 0, mask 0x40; 14500 is
         // bit 500, byte 62, mask 0x08. The last, 14999, is bit 999 in byte 124, the final one of
         // 125.
         unsigned bit = static_cast<unsigned>(message - 14000);
         o.eventVector[bit / 8] = static_cast<unsigned char>(o.eventVector[bit / 8] | (0x80u >> (bit % 8)));
       }
       return true;
     }},
    {"event-vector", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       // Replaces the whole vector, including bits from event rows above it.
       return hexBytes(w[1], layouts::eventVectorLength, o.eventVector) ||
              failWith(e, "an event vector is 250 hexadecimal digits");
     }},
    {"clock", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       unsigned long long value = 0;
       if (w[1] == "now") {
         // Zero stands for the running clock, which is why a written 0 is refused below.
         o.fixedTime = 0;
         return true;
       }
       if (!number(w[1], INT64_MAX, value) || value == 0) return failWith(e, "a clock is seconds since the epoch or now");
       o.fixedTime = static_cast<int64_t>(value);
       return true;
     }},
    {"fault", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       FaultRule rule;
       if (!parseFaultRule(w[1], rule, e)) return false;
       o.faults.push_back(rule);
       return true;
     }},
    {"file-space", 3, 5,
     [](const Words &w, ServerOptions &o, std::string &e) {
       // Values are positional, so a backup date can be given only after a type. Without them the
       // type is empty and the date unset.
       FileSpaceSetting space{w[1], w[2], w.size() > 3 ? w[3] : std::string(), std::nullopt};
       if (w.size() > 4) {
         WireDate date{};
         if (!wireDateOf(w[4], date)) return failWith(e, "a backup date is YYYYMMDDHHMMSS");
         space.lastBackup = date;
       }
       o.fileSpaces.push_back(space);
       return true;
     }},
    {"restartable", 4, 5,
     [](const Words &w, ServerOptions &o, std::string &) {
       o.restartables.push_back({w[1], w[2], w[3], w.size() == 5 ? w[4] : std::string()});
       return true;
     }},
    {"stored-version", 9, 9,
     [](const Words &w, ServerOptions &o, std::string &e) {
       StoredObjectSetting object;
       // push_back returns nothing, so the comma supplies the true; the && keeps a refused object
       // out of the list.
       return storedObject(w, object, e) && (o.storedObjects.push_back(object), true);
     }},
    {"stored-archive", 10, 1000,
     [](const Words &w, ServerOptions &o, std::string &e) {
       StoredObjectSetting object;
       if (!storedObject(w, object, e)) return false;
       object.archive = true;
       // Words are rejoined with single blanks, so runs of blanks in the row shrink to one.
       for (size_t i = 9; i < w.size(); ++i) object.description += (i > 9 ? " " : "") + w[i];
       o.storedObjects.push_back(object);
       return true;
     }},
    {"generated-versions", 10, 10,
     [](const Words &w, ServerOptions &o, std::string &e) {
       StoredObjectSetting object;
       unsigned long long count = 0;
       if (!storedObject(w, object, e)) return false;
       // One entry carries the count; the row does not add that many objects.
       if (!number(w[9], 9999999, count) || count == 0) return failWith(e, "a count is 1 to 9999999");
       object.count = static_cast<uint32_t>(count);
       o.storedObjects.push_back(object);
       return true;
     }},
    {"restore-failure", 3, 3,
     [](const Words &w, ServerOptions &o, std::string &e) {
       unsigned long long reason = 0;
       if (!number(w[2], 255, reason) || reason == 0) return failWith(e, "a restore failure's reason is 1 to 255");
       o.restoreFailures.push_back({w[1], static_cast<uint8_t>(reason)});
       return true;
     }},
    {"known-classes", 3, 1000, [](const Words &w, ServerOptions &o, std::string &e) {
       // The node is used as written, without the upper-casing that schedule rows apply.
       return ids(w, o.knownPolicyIds[w[1]].managementClasses, e);
     }},
    {"query-answers", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       return oneOf(w[1], "enhanced", "old", o.enhancedQueryAnswers) ||
              failWith(e, "query-answers is enhanced or old");
     }},
    {"description-confirm", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       unsigned long long value = 0;
       if (!number(w[1], 65535, value)) return failWith(e, "description-confirm is a count of answers, 0 for none");
       o.descriptionConfirmEvery = static_cast<unsigned>(value);
       return true;
     }},
    {"offline-destination", 2, 1000,
     [](const Words &w, ServerOptions &o, std::string &) {
       for (size_t i = 1; i < w.size(); ++i) o.offlineDestinations.insert(w[i]);
       return true;
     }},
    {"server-timeout", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       unsigned long long value = 0;
       if (!number(w[1], UINT32_MAX, value)) return failWith(e, "server-timeout is seconds");
       o.serverTimeoutSeconds = static_cast<uint32_t>(value);
       return true;
     }},
    {"mount-delay", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       unsigned long long value = 0;
       if (!number(w[1], 600000, value)) return failWith(e, "mount-delay is milliseconds");
       o.mountDelayMilliseconds = static_cast<unsigned>(value);
       return true;
     }},
    {"archive-delete", 2, 2,
     [](const Words &w, ServerOptions &o, std::string &e) {
       // A local is needed because the sign-on field holds 1 or 2, not a truth value.
       bool allowed = true;
       if (!oneOf(w[1], "yes", "no", allowed)) return failWith(e, "archive-delete is yes or no");
       o.signOn.archiveDelete = allowed ? 1 : 2;
       return true;
     }},
    {"known-copy-groups", 3, 1000, [](const Words &w, ServerOptions &o, std::string &e) {
       return ids(w, o.knownPolicyIds[w[1]].copyGroups, e);
     }},
    {"schedule", 6, 1000,
     [](const Words &w, ServerOptions &o, std::string &e) {
       Schedule schedule;
       schedule.node = upperCased(w[1]);
       schedule.name = scheduleName(w[2]);
       unsigned long long start = 0, minutes = 0, action = 0;
       // Limited to INT64_MAX so that the cast to the signed field cannot turn negative.
       if (!number(w[3], INT64_MAX, start)) return failWith(e, "a window start is seconds since the epoch");
       if (!number(w[4], UINT32_MAX, minutes)) return failWith(e, "a window length is minutes below 2^32");
       if (!number(w[5], UINT32_MAX, action)) return failWith(e, "an action is a number below 2^32");
       schedule.windowStart = static_cast<int64_t>(start);
       schedule.windowMinutes = static_cast<uint32_t>(minutes);
       schedule.action = static_cast<uint32_t>(action);
       // Word 6 alone is the options text and the words from 7 on are the objects; options with
       // blanks need a schedule-options row.
       if (w.size() > 6) schedule.options = w[6];
       for (size_t i = 7; i < w.size(); ++i) schedule.objects += (i > 7 ? " " : "") + w[i];
       o.schedules.push_back(schedule);
       return true;
     }},
    {"schedule-minutes", 4, 1000,
     [](const Words &w, ServerOptions &o, std::string &e) {
       Schedule *schedule = namedSchedule(o, w[1], w[2]);
       if (schedule == nullptr) return failWith(e, "schedule-minutes follows the schedule row it is about");
       // The new list replaces the old one. It is emptied before the numbers are read, so a
       // refused row leaves it cut short.
       schedule->minutesAtQueries.clear();
       for (size_t i = 3; i < w.size(); ++i) {
         unsigned long long minutes = 0;
         if (!number(w[i], UINT32_MAX, minutes)) return failWith(e, "minutes are numbers below 2^32");
         schedule->minutesAtQueries.push_back(static_cast<uint32_t>(minutes));
       }
       return true;
     }},
    {"schedule-overrides", 7, 7,
     [](const Words &w, ServerOptions &o, std::string &e) {
       Schedule *schedule = namedSchedule(o, w[1], w[2]);
       if (schedule == nullptr) return failWith(e, "schedule-overrides follows the schedule row it is about");
       unsigned long long mode = 0;
       // Each field is written as soon as its word is accepted, so a bad later word leaves the
       // earlier ones changed.
       if (!setting16(w[3], schedule->maxCmdRetries) || !setting16(w[4], schedule->retryPeriod) ||
           !setting16(w[5], schedule->querySchedPeriod))
         return failWith(e, "retries and periods are -1 (not set) to 32767");
       if (!number(w[6], UINT32_MAX, mode)) return failWith(e, "a scheduling mode is a number below 2^32");
       schedule->mode = static_cast<uint32_t>(mode);
       return true;
     }},
    {"schedule-options", 3, 1000,
     [](const Words &w, ServerOptions &o, std::string &e) {
       Schedule *schedule = namedSchedule(o, w[1], w[2]);
       if (schedule == nullptr) return failWith(e, "schedule-options follows the schedule row it is about");
       // Replaces the text from the schedule row; with no words after the name it becomes empty.
       // Quotes have no meaning here and are kept as characters.
       schedule->options.clear();
       for (size_t i = 3; i < w.size(); ++i) schedule->options += (i > 3 ? " " : "") + w[i];
       return true;
     }},
    {"schedule-listing", 9, 1000,
     [](const Words &w, ServerOptions &o, std::string &e) {
       Schedule *schedule = namedSchedule(o, w[1], w[2]);
       if (schedule == nullptr) return failWith(e, "schedule-listing follows the schedule row it is about");
       unsigned long long values[6] = {};
       // Reads words 3 to 8, which the minimum of 9 guarantees. All six are parsed before any is
       // stored, so a refused row leaves the schedule as it was.
       for (size_t i = 0; i < 6; ++i)
         if (!number(w[3 + i], i == 0 ? UINT16_MAX : UINT32_MAX, values[i]))
           return failWith(e, "a priority is below 2^16, counts, units and the weekday below 2^32");
       schedule->priority = static_cast<uint16_t>(values[0]);
       schedule->durationCount = static_cast<uint32_t>(values[1]);
       schedule->durationUnit = static_cast<uint32_t>(values[2]);
       schedule->periodCount = static_cast<uint32_t>(values[3]);
       schedule->periodUnit = static_cast<uint32_t>(values[4]);
       schedule->dayOfWeek = static_cast<uint32_t>(values[5]);
       schedule->description.clear();
       for (size_t i = 9; i < w.size(); ++i) schedule->description += (i > 9 ? " " : "") + w[i];
       return true;
     }},
    {"scheduling-defaults", 5, 5,
     [](const Words &w, ServerOptions &o, std::string &e) {
       SchedulingDefaults defaults;
       unsigned long long mode = 0;
       if (!setting16(w[1], defaults.maxCmdRetries) || !setting16(w[2], defaults.retryPeriod) ||
           !setting16(w[3], defaults.querySchedPeriod))
         return failWith(e, "retries and periods are -1 (not set) to 32767");
       if (!number(w[4], UINT32_MAX, mode)) return failWith(e, "a scheduling mode is a number below 2^32");
       defaults.mode = static_cast<uint32_t>(mode);
       // Assigned as a whole once every value has passed, unlike the overrides row, which writes
       // into the schedule directly.
       o.schedulingDefaults = defaults;
       return true;
     }},
};

}  // namespace

// Tries the parsers in a fixed order: administrative rows, the table, node policy rows. The error
// must be empty on entry, because its content is tested along the way.
bool applyConfigurationLine(const std::string &line, ServerOptions &options, std::string &policyNode,
                            std::string &error) {
  std::istringstream stream(line);
  Words words;
  for (std::string word; stream >> word;) words.push_back(word);
  // The first word is tested rather than the first character, so an indented '#' line is skipped
  // as well.
  if (words.empty() || words[0][0] == '#') return true;
  // The administrative rows keep their texts as written, blanks included.
  if (applyAdminConfigurationLine(line, options.admin, error)) return true;
  // A false from the administrative parser with an empty error means the row is not one of its
  // own; with a text it means refusal. Stale text from an earlier line would therefore refuse an
  // ordinary row.
  if (!error.empty()) return false;
  // "node NAME" without a password is the node policy row.
  bool policyNodeRow = words[0] == "node" && words.size() == 2;
  for (const Setting &setting : settings) {
    if (policyNodeRow) break;
    if (words[0] != setting.keyword) continue;
    if (words.size() < setting.minimumWords || words.size() > setting.maximumWords)
      return failWith(error, "wrong number of values after " + words[0]);
    return setting.apply(words, options, error);
  }
  // The rest are node policy rows; that parser refuses the unknown ones.
  return parseNodePolicyLine(line, options.nodePolicies, policyNode, error);
}

bool applyConfigurationLine(const std::string &line, ServerOptions &options, std::string &error) {
  // Starts empty on every call, so a "node NAME" row given this way has no effect on the next
  // line.
  std::string policyNode;
  return applyConfigurationLine(line, options, policyNode, error);
}

bool loadConfiguration(const std::string &path, ServerOptions &options, std::string &error) {
  std::ifstream file(path);
  if (!file) return failWith(error, path + ": cannot be read");
  std::string line;
  std::string policyNode;
  // Counts every line, blank and comment lines too, so the number in the message matches the file.
  for (unsigned number = 1; std::getline(file, line); ++number) {
    // Fresh for each line, as applyConfigurationLine needs, whereas policyNode outlives the loop
    // body so that policy rows keep their node.
    std::string reason;
    if (!applyConfigurationLine(line, options, policyNode, reason))
      return failWith(error, path + ":" + std::to_string(number) + ": " + reason);
  }
  return true;
}

}  // namespace peer
