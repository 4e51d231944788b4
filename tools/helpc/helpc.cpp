/*
 * Turns help source text into the bytes of a help file, and can then break those bytes for a test.
 * The text is parsed into topics, which are laid out as a 6-byte header, 6-byte links, 60-byte
 * records and last the lines of text. The writer relies on limits that the parser has checked,
 * such as title length, line width and topic count. The damage code works on finished bytes only:
 * it reads the two counts back from the header, finds the field to break and changes a copy.
 */
#include "helpc.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "bigendian.h"

namespace helpc {

namespace {

constexpr size_t HEADER_SIZE = 6;
constexpr size_t LINK_SIZE = 6;
constexpr size_t RECORD_SIZE = 60;
constexpr size_t TITLE_SIZE = 48;
constexpr uint16_t KIND_INDEX = 1;
constexpr uint16_t KIND_TEXT = 2;

// The pointer holds only until the string grows, so the writers take an offset and call this
// afresh for each field.
unsigned char *at(std::string *out, size_t offset) { return reinterpret_cast<unsigned char *>(&(*out)[offset]); }

void putTwo(std::string *out, size_t offset, uint32_t value) { SetTwo(at(out, offset), static_cast<uint16_t>(value)); }

void putFour(std::string *out, size_t offset, uint32_t value) { SetFour(at(out, offset), value); }

uint32_t getTwo(const std::string &in, size_t offset) {
  return GetTwo(reinterpret_cast<const unsigned char *>(in.data()) + offset);
}

// The first two header fields. links is one more than the number of link entries, so two topics
// give links = 3.
struct Layout {
  uint32_t links, records;
};

Layout layoutOf(const std::string &file) { return {getTwo(file, 0), getTwo(file, 2)}; }

// Header and link entry are both 6 bytes, so 6 * links covers the header plus the links - 1
// entries. With links = 3, record 0 starts at byte 18.
size_t recordAt(const Layout &layout, uint32_t record) { return LINK_SIZE * layout.links + RECORD_SIZE * record; }

// The first text record of each topic and its record count, from the links.
struct Chain {
  uint32_t first = 0;
  uint32_t length = 0;
};

Chain longestChain(const std::string &file, const Layout &layout) {
  Chain best;
  // Link numbers start at 1 and entry link - 1 holds the topic's first text record at offset 4.
  // The walk ends at next-record 0, so the file must be undamaged here: a looping chain would
  // never end. On equal lengths the earlier topic wins.
  for (uint32_t link = 1; link < layout.links; ++link) {
    Chain chain{getTwo(file, HEADER_SIZE + LINK_SIZE * (link - 1) + 4), 1};
    for (uint32_t at = chain.first; getTwo(file, recordAt(layout, at) + 2) != 0;
         at = getTwo(file, recordAt(layout, at) + 2))
      ++chain.length;
    if (chain.length > best.length) best = chain;
  }
  return best;
}

}  // namespace

bool parseSource(const std::string &text, Source *source, std::string *error) {
  std::istringstream lines(text);
  std::string line;
  unsigned number = 0;
  *source = Source{};
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Tested before anything else, so a text line that begins with "topic " starts a new topic
    // too.
    if (line.rfind("topic ", 0) == 0) {
      Topic topic;
      topic.title = line.substr(6);
      if (topic.title.empty() || topic.title.size() > TITLE_SIZE) {
        *error = "line " + std::to_string(number) + ": a title has 1 to 48 characters";
        return false;
      }
      source->topics.push_back(topic);
    } else if (source->topics.empty()) {
      // Blank lines and '#' lines are skipped only here; after the first topic they are text. The
      // width is also accepted only here, so it is settled before any text line is measured
      // against it.
      if (line.empty() || line[0] == '#') continue;
      if (line.rfind("width ", 0) == 0) {
        source->width = static_cast<unsigned>(std::stoul(line.substr(6)));
        if (source->width == 0 || source->width > 65535) {
          *error = "line " + std::to_string(number) + ": the width is 1 to 65535";
          return false;
        }
        continue;
      }
      *error = "line " + std::to_string(number) + ": expected 'width N' or 'topic TITLE'";
      return false;
    } else {
      if (line.size() > source->width) {
        *error = "line " + std::to_string(number) + ": longer than the width";
        return false;
      }
      source->topics.back().lines.push_back(line);
    }
  }
  // Blank lines at the end of a topic are dropped.
  for (Topic &topic : source->topics)
    while (!topic.lines.empty() && topic.lines.back().empty()) topic.lines.pop_back();
  // 30000 topics with one text record each make 60000 records, a count that still fits the
  // two-byte header field.
  if (source->topics.empty() || source->topics.size() > 30000) {
    *error = "a help source holds 1 to 30000 topics";
    return false;
  }
  return true;
}

std::string writeHelpFile(const Source &source, unsigned linesPerRecord) {
  if (linesPerRecord == 0) linesPerRecord = 1;
  // Records: the index records first, then each topic's text records.
  std::vector<uint32_t> firstText;
  std::vector<uint32_t> textCounts;
  uint32_t records = static_cast<uint32_t>(source.topics.size());
  for (const Topic &topic : source.topics) {
    // Rounds up: 41 lines at 20 a record give (41 + 19) / 20 = 3. A topic without lines still gets
    // one record, so its link has a target.
    uint32_t count = static_cast<uint32_t>((topic.lines.size() + linesPerRecord - 1) / linesPerRecord);
    if (count == 0) count = 1;
    firstText.push_back(records);
    textCounts.push_back(count);
    records += count;
  }
  uint32_t links = static_cast<uint32_t>(source.topics.size()) + 1;
  size_t textStart = HEADER_SIZE + LINK_SIZE * (links - 1) + RECORD_SIZE * records;
  std::string file(textStart, '\0');
  putTwo(&file, 0, links);
  putTwo(&file, 2, records);
  putTwo(&file, 4, source.width);
  for (size_t t = 0; t < source.topics.size(); ++t) {
    const Topic &topic = source.topics[t];
    size_t link = HEADER_SIZE + LINK_SIZE * t;
    // Offset 2 of the entry names the topic's index record, which has the same number as the
    // topic, and offset 4 its first text record.
    putTwo(&file, link + 2, static_cast<uint32_t>(t));
    putTwo(&file, link + 4, firstText[t]);
    size_t index = HEADER_SIZE + LINK_SIZE * (links - 1) + RECORD_SIZE * t;
    putTwo(&file, index, KIND_INDEX);
    // Same length out and in, so no later byte moves. The title field is the 48 bytes after offset
    // 12, and a title of 48 characters leaves no zero behind it.
    file.replace(index + 12, topic.title.size(), topic.title);
    for (uint32_t r = 0; r < textCounts[t]; ++r) {
      uint32_t record = firstText[t] + r;
      size_t at = HEADER_SIZE + LINK_SIZE * (links - 1) + RECORD_SIZE * record;
      size_t from = static_cast<size_t>(r) * linesPerRecord;
      size_t to = std::min(topic.lines.size(), from + linesPerRecord);
      putTwo(&file, at, KIND_TEXT);
      // 0 can end the chain because record 0 is an index record and so never a next text record.
      putTwo(&file, at + 2, r + 1 < textCounts[t] ? record + 1 : 0);
      // The lines are appended below, so the present file size is where this record's text begins.
      // It has to be stored before the first append.
      putFour(&file, at + 4, static_cast<uint32_t>(file.size()));
      putFour(&file, at + 8, static_cast<uint32_t>(to > from ? to - from : 0));
      file.replace(at + 12, topic.title.size(), topic.title);
      for (size_t l = from; l < to; ++l) {
        std::string text = topic.lines[l];
        // Each line takes exactly width bytes, padded with zeros, so line n of a record lies n *
        // width bytes after its text offset.
        text.resize(source.width, '\0');
        file += text;
      }
    }
  }
  return file;
}

bool damageByName(const std::string &name, Damage *damage) {
  static const std::pair<const char *, Damage> names[] = {
      {"links0", Damage::NoLinks},   {"width0", Damage::ZeroWidth}, {"index", Damage::IndexBeyond},
      {"loop", Damage::LoopingChain}, {"huge", Damage::HugeText},    {"short", Damage::ShortText},
  };
  for (const auto &[text, kind] : names)
    if (name == text) {
      *damage = kind;
      return true;
    }
  return false;
}

std::string damage(const std::string &file, Damage kind) {
  std::string out = file;
  Layout layout = layoutOf(file);
  switch (kind) {
    case Damage::NoLinks: putTwo(&out, 0, 0); break;
    case Damage::ZeroWidth: putTwo(&out, 4, 0); break;
    case Damage::IndexBeyond: putTwo(&out, HEADER_SIZE + 4, layout.records); break;
    case Damage::LoopingChain: {
      Chain chain = longestChain(file, layout);
      // A topic's records are numbered in a row, so the last is first + length - 1. A chain of one
      // record is made to point to itself.
      putTwo(&out, recordAt(layout, chain.first + chain.length - 1) + 2, chain.first);
      break;
    }
    case Damage::HugeText: putFour(&out, recordAt(layout, layout.records - 1) + 8, 0xFFFFFFFFu); break;
    // Cuts half a line and one byte more, 37 bytes at width 72, which is never more than one whole
    // line.
    case Damage::ShortText: out.resize(out.size() - getTwo(file, 4) / 2 - 1); break;
  }
  return out;
}

}  // namespace helpc
