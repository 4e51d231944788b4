// The built-in UCS-2 tables of the single-byte code pages: 256 entries each,
// indexed by the byte, 0xFFFF where the byte has no mapping.
#pragma once

#include <cstdint>

enum { NLS_NO_MAPPING = 0xFFFF };

extern const uint16_t nlsUcsTable850[256];
extern const uint16_t nlsUcsTable437[256];
extern const uint16_t nlsUcsTable819[256];
extern const uint16_t nlsUcsTable367[256];
