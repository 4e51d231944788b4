// The restore pick list: the objects of a restore list shown a page at a
// time on the full screen, so that the user marks those that RESTORE,
// RETRIEVE or DELETE ARCHIVE -PICK are to process (pkPickHandler, declared
// in kvoc.h, runs the dialogue). Its rows are the list's entries in unique
// order (every version its own row); each row keeps its mark here until the
// user accepts, and only then do the marks reach the entries.
#pragma once

#include <cstdint>

struct RestoreObj;
struct RestoreSpec;
struct RestEntry;

enum {
  PICK_RESTORE = 0,
  PICK_RETRIEVE = 1,
  PICK_ARCHIVE_DELETE = 2,
  // The modes of pkHighlightEntry.
  PICK_UNMARK = 0,
  PICK_MARK = 1,
  PICK_TOGGLE = 2,
  // The pick flag of a row.
  PICK_MARKED = 0,
  PICK_NOT_MARKED = 1,
  PICK_MAX_OFFSET = 1053,   // the furthest the rows scroll to the right
  PICK_MAX_COLUMNS = 1024,  // wider screens are drawn this wide
  PICK_ENTRY_TEXT_SIZE = 4096,
  PICK_SIZE_TEXT_SIZE = 48,
};

// One row: an entry of the restore list's pointer array (hard links chained
// behind it share its row) and its pick flag.
struct pkPickEntry {
  RestEntry *entry;
  uint8_t pick;
};

// The pick list of one dialogue over the restore list of list.
struct pkPickList {
  RestoreObj *list;
  pkPickEntry *pick;  // the rows in pick order
  uint32_t pickCount;
};

// Sorts the restore list (rpSortUnique) and makes a row, not marked, for
// each of its entries: the number of rows, 0 when there is none or no
// memory (the restore list's pool is then destroyed, after a line that
// says so).
uint32_t pkInitEntries(pkPickList *pick);
// Frees the rows.
void pkFreeEntries(pkPickList *pick);
// Marks (PICK_MARK), unmarks (PICK_UNMARK) or toggles (PICK_TOGGLE) the
// row of that number (from 1); another number changes nothing.
void pkHighlightEntry(pkPickList *pick, int number, int mode);
// The text of row number (from 1) into target (PICK_ENTRY_TEXT_SIZE
// bytes): insertion date and time, size, for a restore the state (A
// active, I inactive), and the object's name on the file space fsName.
// 1 when the row is marked, else 0; a number outside the list gives the
// empty text and 0.
int pkFormatEntry(const pkPickList *pick, const RestoreSpec *spec, int mode, char *target, const char *fsName,
                  int number);
// The size column of the row at index (from 0) of an object stored
// through the programming interface, into target (PICK_SIZE_TEXT_SIZE
// bytes): "API", a blank, the scaled number right-aligned in 8 characters
// and its unit, 13 characters unless the number is longer.
void ScaleFileSizeForPick(const pkPickList *pick, uint32_t index, char *target);
// Draws one screen of rows + 1 lines for the rows from number first on,
// the texts scrolled by offset characters, at most columns wide: the page
// size (rows - 9 rows of entries).
int DisplayList(pkPickList *pick, const RestoreSpec *spec, int mode, const char *fsName, int first, int rows,
                int columns, int offset);
// Copies source from character start on, cut to width characters, into
// target (which holds that many and the terminator); a start beyond the
// end gives a single blank, no source the empty text.
void FitStringToScreenSize(char *target, const char *source, int start, int width);
// Applies the marks of an answer such as "3:7+ 9 12-": a number followed
// by ':' begins a range, by '+' marks and by '-' unmarks the range up to it
// (or the row alone), by anything else toggles its row.
void ProcessAnswer(pkPickList *pick, const char *answer);
