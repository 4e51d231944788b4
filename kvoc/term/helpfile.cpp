// The help file reader: the table of contents, the index entries, the
// links and a topic's text. The file is outside input: every count and
// record index is checked before the tables are used.

#include "helpfile.h"

#include <sys/types.h>

#include <cstring>

#include "bigendian.h"
#include "mem.h"
#include "trace.h"

helpLink *linkdir = nullptr;
helpRecord *tocptr = nullptr;
FILE *helpfile = nullptr;
uint16_t HelpLineWidth = 0;
uint16_t *HelpIndex = nullptr;
uint16_t HelpIndexCount = 0;
uint32_t HelpTextLines = 0;
int helpIsNotInitialized = 1;

namespace {

uint16_t linkCount() { return linkdir != nullptr ? linkdir[0].unused : 0; }
uint16_t recordCount() { return linkdir != nullptr ? linkdir[0].source : 0; }
uint16_t lineWidth() { return linkdir != nullptr ? linkdir[0].target : 0; }

void freeTables() {
  if (linkdir != nullptr) KVO_FREE(linkdir);
  if (tocptr != nullptr) KVO_FREE(tocptr);
  if (HelpIndex != nullptr) KVO_FREE(HelpIndex);
  linkdir = nullptr;
  tocptr = nullptr;
  HelpIndex = nullptr;
  HelpIndexCount = 0;
}

bool readBytes(FILE *file, unsigned char *bytes, size_t size) { return std::fread(bytes, 1, size, file) == size; }

bool readLinks(FILE *file, uint16_t count) {
  for (uint16_t i = 1; i < count; ++i) {
    unsigned char entry[HELP_LINK_SIZE];
    if (!readBytes(file, entry, sizeof entry)) return false;
    linkdir[i] = helpLink{GetTwo(entry), GetTwo(entry + 2), GetTwo(entry + 4)};
  }
  return true;
}

bool readRecords(FILE *file, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    unsigned char record[HELP_RECORD_SIZE];
    if (!readBytes(file, record, sizeof record)) return false;
    helpRecord &topic = tocptr[i];
    topic.kind = GetTwo(record);
    topic.next = GetTwo(record + 2);
    topic.offset = GetFour(record + 4);
    topic.lines = GetFour(record + 8);
    std::memcpy(topic.title, record + 12, HELP_TITLE_SIZE);
  }
  return true;
}

bool indexesBelowRecordCount() {
  uint16_t records = recordCount();
  for (uint16_t i = 1; i < linkCount(); ++i)
    if (linkdir[i].source >= records || linkdir[i].target >= records) return false;
  for (uint16_t i = 0; i < records; ++i)
    if (tocptr[i].next >= records) return false;
  return true;
}

// Walks every chain of next records once (the records of a walk are
// marked, a walk that meets its own mark loops) and adds up the lines of
// each chain from its end, capped just above the limit; false when a chain
// loops or a topic would be larger than the limit.
bool chainsAreSound() {
  uint16_t records = recordCount();
  if (records == 0) return true;
  const uint64_t lineLimit = HELP_TEXT_LIMIT / lineWidth() + 1;
  enum : uint8_t { UNSEEN, ON_WALK, DONE };
  uint8_t *state = static_cast<uint8_t *>(KVO_CALLOC(records, 1));
  uint32_t *total = static_cast<uint32_t *>(KVO_CALLOC(records, sizeof(uint32_t)));
  uint16_t *walk = static_cast<uint16_t *>(KVO_CALLOC(records, sizeof(uint16_t)));
  bool sound = state != nullptr && total != nullptr && walk != nullptr;
  for (uint32_t first = 0; sound && first < records; ++first) {
    int walked = 0;
    uint32_t at = first;
    for (;;) {
      if (state[at] == ON_WALK) {
        sound = false;
        break;
      }
      if (state[at] == DONE) break;
      state[at] = ON_WALK;
      walk[walked++] = static_cast<uint16_t>(at);
      if (tocptr[at].next == 0) break;
      at = tocptr[at].next;
    }
    // Back along the walk: each record's lines plus those after it.
    for (int i = walked - 1; sound && i >= 0; --i) {
      uint16_t record = walk[i];
      uint64_t after = tocptr[record].next != 0 ? total[tocptr[record].next] : 0;
      uint64_t lines = tocptr[record].lines + after;
      if (lines > lineLimit) lines = lineLimit;
      total[record] = static_cast<uint32_t>(lines);
      state[record] = DONE;
      if (lines * lineWidth() > HELP_TEXT_LIMIT) sound = false;
    }
  }
  if (state != nullptr) KVO_FREE(state);
  if (total != nullptr) KVO_FREE(total);
  if (walk != nullptr) KVO_FREE(walk);
  return sound;
}

// Reads count bytes at offset into the buffer; false on a seek failure or
// when fewer bytes come.
bool readText(char *buffer, uint32_t offset, uint64_t count) {
  if (count == 0) return true;
  if (fseeko(helpfile, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, count, helpfile) == count;
}

}  // namespace

void helpFreeTables(void) {
  freeTables();
  if (helpfile != nullptr) std::fclose(helpfile);
  helpfile = nullptr;
  HelpLineWidth = 0;
  HelpTextLines = 0;
  helpIsNotInitialized = 1;
}

int retrieve_toc(FILE *file) {
  freeTables();
  unsigned char header[HELP_HEADER_SIZE];
  if (!readBytes(file, header, sizeof header)) return 0;
  uint16_t links = GetTwo(header);
  uint16_t records = GetTwo(header + 2);
  uint16_t width = GetTwo(header + 4);
  if (links < 1 || width == 0) return 0;
  linkdir = static_cast<helpLink *>(KVO_CALLOC(links, sizeof(helpLink)));
  tocptr = records > 0 ? static_cast<helpRecord *>(KVO_CALLOC(records, sizeof(helpRecord))) : nullptr;
  if (linkdir == nullptr || (records > 0 && tocptr == nullptr)) {
    freeTables();
    return 0;
  }
  linkdir[0] = helpLink{links, records, width};
  if (!readLinks(file, links) || !readRecords(file, records) || !indexesBelowRecordCount() || !chainsAreSound()) {
    freeTables();
    return 0;
  }
  return 1;
}

int CountButtons(void) {
  int count = 0;
  for (uint16_t i = 0; i < recordCount(); ++i)
    if (tocptr[i].kind == HELP_KIND_INDEX) ++count;
  return count;
}

uint16_t get_menu_item(uint16_t start) {
  for (uint32_t i = start; i < recordCount(); ++i)
    if (tocptr[i].kind == HELP_KIND_INDEX || tocptr[i].kind == HELP_KIND_STOP) return static_cast<uint16_t>(i);
  return HELP_NO_ITEM;
}

int GetLinkIndex(uint16_t record) {
  for (uint16_t i = 1; i < linkCount(); ++i)
    if (linkdir[i].source == record) return i;
  return -1;
}

char *GetHelpText(uint16_t record) {
  int link = GetLinkIndex(record);
  if (link < 0 || helpfile == nullptr) return nullptr;
  uint16_t records = recordCount();
  uint16_t width = lineWidth();
  // The chain was checked when the tables were read; the walk is bounded
  // all the same.
  uint64_t lines = 0;
  uint32_t steps = 0;
  for (uint16_t at = linkdir[link].target;; at = tocptr[at].next) {
    lines += tocptr[at].lines;
    if (++steps > records || lines * width > HELP_TEXT_LIMIT) return nullptr;
    if (tocptr[at].next == 0) break;
  }
  uint64_t size = lines * width;
  char *text = static_cast<char *>(KVO_CALLOC(static_cast<int32_t>(size > 0 ? size : 1), 1));
  if (text == nullptr) return nullptr;
  uint64_t filled = 0;
  for (uint16_t at = linkdir[link].target;; at = tocptr[at].next) {
    uint64_t count = static_cast<uint64_t>(tocptr[at].lines) * width;
    if (!readText(text + filled, tocptr[at].offset, count)) {
      KVO_FREE(text);
      return nullptr;
    }
    filled += count;
    if (tocptr[at].next == 0) break;
  }
  HelpTextLines = static_cast<uint32_t>(lines);
  return text;
}
