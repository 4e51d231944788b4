// The help file compiler: reads a help source and writes the big-endian
// help file of the command-line client, or a copy damaged in one known way
// for the reader's tests.
//
// Help source:
//
//   # a comment line (only before the first topic)
//   width 72
//   topic Title of the first topic
//   text lines of the topic, each at most width characters
//   topic Title of the next topic
//   ...
//
// Every topic becomes an index record (kind 1) with its title and a link
// to its text, which is held by text records (kind 2) of at most
// linesPerRecord lines each, chained by their next-record field.
#pragma once

#include <string>
#include <vector>

namespace helpc {

struct Topic {
  std::string title;
  std::vector<std::string> lines;
};

struct Source {
  unsigned width = 72;
  std::vector<Topic> topics;
};

// false and a message naming the line when the source is not valid.
bool parseSource(const std::string &text, Source *source, std::string *error);

// The help file's bytes.
std::string writeHelpFile(const Source &source, unsigned linesPerRecord = 20);

// The ways a fixture is damaged; each names the field it breaks.
enum class Damage {
  NoLinks,          // L = 0
  ZeroWidth,        // W = 0
  IndexBeyond,      // a link's target record at R
  LoopingChain,     // the last text record of the longest topic leads back to its first
  HugeText,         // a text record of 0xFFFFFFFF lines
  ShortText,        // the file ends inside the last topic's text
};

// The damage of a fixture name ("links0", "width0", "index", "loop", "huge",
// "short"); false for another name.
bool damageByName(const std::string &name, Damage *damage);

// A copy of a help file written by writeHelpFile, damaged as asked.
std::string damage(const std::string &file, Damage kind);

}  // namespace helpc
