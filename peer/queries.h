// The stand-in's backup, archive and archive-description queries over the
// store, and the pattern match that the file-space query shares.
//
// A query selects by file space (0 in an archive query: any), object type
// (0: any), the two name patterns, the owner pattern, the version state
// and a point in time (backup), or the insertion and second-date ranges
// and the description pattern (archive). A date of all zeros (minus
// infinity, what the client sends for no date) bounds nothing. Answers go
// out sorted bytewise by high-level, then low-level name, in the old
// layouts (14, 13) or the enhanced ones (89, 195) as the settings say.
#pragma once

#include <cstddef>
#include <string>

#include "framing.h"

namespace peer {

// 0x18 matches any run of characters, the delimiter included; 0x19 exactly
// one character; every other byte itself.
bool wildMatch(const std::string &pattern, const std::string &text);

// Makes the length of the pair at pairOffset reach past the verb's end.
void stretchPairPastVerb(Bytes &verb, size_t pairOffset);

}  // namespace peer
