// Server-defined options: the checks that decide whether the server may set
// an option, and the pieces of the option query's reply items.
//
// A reply record of the option query holds items that follow each other:
//   offset 0, 2 bytes  total length of the item including this 5-byte head
//   offset 2, 2 bytes  option id
//   offset 4, 1 byte   force flag (non-zero: the server forces the value)
//   offset 5           value text in the server's code set, not terminated
// Numbers are big-endian. For INCLEXCL (222) the text is a whole
// include/exclude statement.
#pragma once

#include <cstdint>

#include "options.h"

enum {
  OPT_SERVER_ITEM_HEAD_SIZE = 5,
  OPT_SERVER_TEXT_SIZE = 1024,  // the value text of one item: 1023 characters and the terminator
};

// 1 for the options whose server value is applied whatever the client set
// and whether or not the option is administered: DOMAIN, the exclude
// statements, INCLUDE, INCLUDE.FILE, QUIET and VERBOSE. Else 0.
int optAlwaysForceOpt(optionObject *obj, uint16_t id);

// Splits the item at item, of which available bytes remain in its record:
// 0 with its id, total length, force flag and value text (which points into
// the item, at offset 5, and is not terminated); or 136 when the head does
// not fit, the length is below the head or the item reaches beyond the
// record. Nothing is set on failure.
int GetItemFields(const unsigned char *item, uint32_t available, uint16_t *id, uint16_t *length, uint8_t *force,
                  const char **text);

// For any id but INCLEXCL the id itself. For INCLEXCL the first word of text
// (upper-cased) names the statement: for an include or exclude keyword text
// is replaced by the rest after that word and the keyword's id returned;
// any other first word gives 0 (the item is to be skipped; traced under
// CONFIG). text holds at most OPT_SERVER_TEXT_SIZE bytes with its terminator.
uint16_t ConvertInclExcl(uint16_t id, char *text);
