// The stand-in's file-space verbs: FSAdd, FSUpd and FSDel, staged in the
// open transaction and applied when it commits, and FSQry, answered at
// once with one FSQryResp per matching file space in bytewise name order.
#pragma once

#include <cstdint>
#include <string>

#include "framing.h"
#include "store.h"

namespace peer {

constexpr uint32_t verbFSAdd = 176;
constexpr uint32_t verbFSUpd = 177;
constexpr uint32_t verbFSDel = 178;
constexpr uint32_t verbFSQry = 179;
constexpr uint32_t verbFSQryResp = 180;

bool isFileSpaceVerb(uint32_t code);

// One staged file-space change.
struct FileSpaceWork {
  enum class Kind { add, update, remove };
  Kind kind = Kind::add;
  FileSpace space;           // add
  uint32_t id = 0;           // update, remove
  FileSpaceUpdate update;    // update
  uint8_t selector = 0;      // remove
};

// A staged change from FSAdd, FSUpd or FSDel; false with the reason in
// error when the verb does not hold its layout.
bool decodeFileSpaceWork(const Verb &verb, uint8_t codeSet, FileSpaceWork &work, std::string &error);

struct FileSpaceQuery {
  std::string node;     // empty: the node signed on
  std::string pattern;  // wildcards 0x18 and 0x19 as sent
};
bool decodeFSQry(const Verb &verb, uint8_t codeSet, FileSpaceQuery &query, std::string &error);
Bytes encodeFSQryResp(uint8_t codeSet, const FileSpace &space);

}  // namespace peer
