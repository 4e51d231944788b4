// Table records (type 2) of the stand-in's scripted answers: a title,
// columns with their widths, alignments and headings, and rows of typed
// cells, ended by the end cell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framing.h"

namespace peer {

struct AdminCell {
  uint8_t type = 1;     // 0 aggregate, 1 text, 2 unsigned, 3 signed, 4 decimal, 10-12 dates, 253 skip
  uint8_t places = 0;   // decimal places of type 4
  Bytes data;           // as sent; texts (types 1 and 4) in the client's code set
  std::vector<AdminCell> inner;  // type 0
};

struct AdminColumn {
  uint16_t width = 0;
  uint8_t alignment = 1;
  std::string heading;
};

struct AdminTable {
  std::string title;
  std::vector<AdminColumn> columns;
  std::vector<std::vector<AdminCell>> rows;
};

// The record, type byte first, with its end cell.
void encodeAdminTable(Bytes &out, const AdminTable &table, uint8_t codeSet);

// One cell as written in a configuration row:
//   text WORDS | unsigned N | signed N | decimal PLACES TEXT | skip
//   date|time|datetime YYYY-MM-DD HH:MM:SS | aggregate CELL ; CELL ...
bool parseAdminCell(const std::string &text, AdminCell &cell, std::string &error);

// "admin-column WIDTH ALIGNMENT HEADING..." and "admin-row CELL | CELL ..."
// for the table; false with error set for a bad row.
bool applyAdminTableRow(const std::string &keyword, const std::string &rest, AdminTable &table, std::string &error);

}  // namespace peer
