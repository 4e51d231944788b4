// The help file "kvoc.hlp" and the help viewer of the command-line client.
//
// The file, all numbers big-endian: a header of three 16-bit numbers (L
// link-directory entries counting the header as entry 0, R topic records,
// W the width of every text line), the link entries 1 to L - 1 (6 bytes:
// unused, source record, target record), R topic records of 60 bytes
// (kind, next record, offset and number of the record's lines, a title of
// 48 characters) and the text lines at the offsets the records give.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int HELP_HEADER_SIZE = 6;
constexpr int HELP_LINK_SIZE = 6;
constexpr int HELP_RECORD_SIZE = 60;
constexpr int HELP_TITLE_SIZE = 48;
constexpr uint16_t HELP_KIND_INDEX = 1;
constexpr uint16_t HELP_KIND_STOP = 3;
constexpr uint16_t HELP_NO_ITEM = 65535;
// The largest text a topic may have; a file asking for more is damaged.
constexpr uint64_t HELP_TEXT_LIMIT = 16u * 1024u * 1024u;

// A link-directory entry; entry 0 holds L, R and W.
struct helpLink {
  uint16_t unused;
  uint16_t source;
  uint16_t target;
};

struct helpRecord {
  uint16_t kind;
  uint16_t next;
  uint32_t offset;
  uint32_t lines;
  char title[HELP_TITLE_SIZE];
};

// The help tables of the process, built by InitHelp.
extern helpLink *linkdir;
extern helpRecord *tocptr;
extern FILE *helpfile;
extern uint16_t HelpLineWidth;
extern uint16_t *HelpIndex;
extern uint16_t HelpIndexCount;
extern uint32_t HelpTextLines;
extern int helpIsNotInitialized;

// The help dialog (kind 1 for this client): 0, or -1 when the help file
// cannot be used.
int Help(int kind);

// Finds, opens and reads the help file: 0 or -1.
int InitHelp(int kind);

// Reads the header, the link directory and the topic records, and checks
// them: L at least 1, W above 0, every record index below R, no chain of
// next records that loops, no topic larger than HELP_TEXT_LIMIT. 1 on
// success; 0 on a read failure, a damaged table or when memory runs out
// (the tables are then freed).
int retrieve_toc(FILE *file);

// Frees the tables and closes the file; the next HELP starts again.
void helpFreeTables(void);

int CountButtons(void);
uint16_t get_menu_item(uint16_t start);
int GetLinkIndex(uint16_t record);

// The topic's whole text, HelpTextLines lines of W bytes, owned by the
// caller (KVO_FREE); none when no link leads from the record, memory runs
// out or the file holds fewer bytes than the records promise.
char *GetHelpText(uint16_t record);

void DispHelpIndex(int first, int count);
void DispHelpText(const char *text, int rows);
void HelpCleanup(void);

// The language part of the help file's path: LANG up to its first ".",
// used only when it is made of letters, digits, "_", "@" and "-"; else
// en_US. The result is copied into language (size bytes).
void helpLanguage(char *language, size_t size);
