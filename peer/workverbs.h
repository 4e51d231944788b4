// The stand-in's decoders of the backup and archive verbs, written from
// their layouts: the work verbs that a transaction stages, the data verbs
// that follow an insert, and the queries.
//
// Owner and node names are converted from the server's code set; object
// names, descriptions and attribute blocks are kept exactly as sent. Names
// are kept in their wire form (for files, directories and type 255 the
// high-level name ends with the delimiter that began the low-level name).
#pragma once

#include <cstdint>
#include <string>

#include "framing.h"
#include "store.h"

namespace peer {

constexpr uint32_t verbData = 7;
constexpr uint32_t verbArchDescQry = 69;
constexpr uint32_t verbArchQry = 70;
constexpr uint32_t verbBackQry = 71;
constexpr uint32_t verbBackActiveQry = 96;
constexpr uint32_t verbArchDel = 136;
constexpr uint32_t verbArchIns = 137;
constexpr uint32_t verbArchUpd = 138;
constexpr uint32_t verbBackDel = 140;
constexpr uint32_t verbBackIns = 141;
constexpr uint32_t verbBackRebind = 144;
constexpr uint32_t verbBackUpd = 145;
constexpr uint32_t verbBackRename = 150;

bool isWorkVerb(uint32_t code);
bool isQueryVerb(uint32_t code);

// A work verb as a staged change; false with the reason in error when the
// verb does not hold its layout.
bool decodeWorkVerb(const Verb &verb, uint8_t codeSet, StagedWork &work, std::string &error);

// The data bytes of a Data or ExtendedData verb.
bool decodeDataVerb(const Verb &verb, const unsigned char *&data, size_t &length, std::string &error);


// A text of a converted field in the client's code set.
std::string fromServerCodeSet(uint8_t codeSet, const Bytes &text);
Bytes toServerCodeSet(uint8_t codeSet, const std::string &text);

}  // namespace peer
