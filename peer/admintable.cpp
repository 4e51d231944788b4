/*
 * Builds tables from configuration rows and writes them as table records. applyAdminTableRow adds
 * a column or a row of cells, with parseAdminCell reading each cell; encodeAdminTable later writes
 * the finished table. Numbers and dates are turned into wire bytes while parsing, but texts stay
 * as configured until encoding, when the code set is given. Parsing and encoding both recurse for
 * aggregate cells.
 */
#include "admintable.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "layouts.h"
#include "verbs.h"
#include "workverbs.h"

namespace peer {

namespace {

// High byte first, low 16 bits only: 258 gives 1 and 2.
void putTwo(Bytes &bytes, size_t value) {
  bytes.push_back(static_cast<unsigned char>(value >> 8));
  bytes.push_back(static_cast<unsigned char>(value));
}

void putText(Bytes &out, const std::string &text, uint8_t codeSet) {
  Bytes converted = toServerCodeSet(codeSet, text);
  // The cut keeps length and bytes in step; 65536 would be written as 0 with all the bytes still
  // following.
  if (converted.size() > 0xFFFF) converted.resize(0xFFFF);
  putTwo(out, converted.size());
  out.insert(out.end(), converted.begin(), converted.end());
}

// Every cell starts with six bytes: type, two zeros, places and a 16-bit length. An aggregate has
// length 0 and is closed by a cell of type 254, so one holding a two-byte text takes 6 + 8 + 6 =
// 20 bytes.
void encodeCell(Bytes &out, const AdminCell &cell, uint8_t codeSet) {
  out.insert(out.end(), {cell.type, 0, 0, cell.places});
  if (cell.type == 0) {
    putTwo(out, 0);
    for (const AdminCell &inner : cell.inner) encodeCell(out, inner, codeSet);
    out.insert(out.end(), {254, 0, 0, 0, 0, 0});
    return;
  }
  // A skip cell is its head alone; any data in it is not sent.
  if (cell.type == 253) {
    putTwo(out, 0);
    return;
  }
  // Only these types hold characters. The others are binary, and a code set conversion would
  // change their values.
  if (cell.type == 1 || cell.type == 4) {
    putText(out, std::string(cell.data.begin(), cell.data.end()), codeSet);
    return;
  }
  putTwo(out, cell.data.size());
  out.insert(out.end(), cell.data.begin(), cell.data.end());
}

std::string trimmed(const std::string &text) {
  // The test for npos is needed because substr throws when its start lies beyond the text.
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// The pieces of text between separators, trimmed.
std::vector<std::string> pieces(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(trimmed(text.substr(start, at - start)));
    start = at + 1;
  }
  // The last piece is added even when empty, so a text without separator gives one piece and
  // "a||b" gives three. parseAdminCell refuses an empty piece, so a row ending in '|' is an error.
  parts.push_back(trimmed(text.substr(start)));
  return parts;
}

// strtoll clamps a number too large for it to the limits of long long, which the range check then
// refuses for the bounds used here.
bool wholeNumber(const std::string &text, long long low, long long high, long long &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return *end == '\0' && value >= low && value <= high;
}

bool failed(std::string &error, const std::string &text) {
  error = text;
  return false;
}

}  // namespace

// Rows carry no mark of their own: cells simply run on, and the column count sent first is what
// tells a reader where a row ends.
void encodeAdminTable(Bytes &out, const AdminTable &table, uint8_t codeSet) {
  out.push_back(layouts::recordTable);
  putTwo(out, table.columns.size());
  putText(out, table.title, codeSet);
  for (const AdminColumn &column : table.columns) {
    putTwo(out, column.width);
    out.push_back(column.alignment);
    putText(out, column.heading, codeSet);
  }
  for (const auto &row : table.rows)
    for (const AdminCell &cell : row) encodeCell(out, cell, codeSet);
  // The end cell has the usual six-byte head and is sent for a table without rows too.
  out.insert(out.end(), {255, 0, 0, 0, 0, 0});
}

bool parseAdminCell(const std::string &text, AdminCell &cell, std::string &error) {
  std::string body = trimmed(text);
  // The kind ends at the first space. A kind without a value is accepted for text, giving an empty
  // cell, and for skip.
  size_t blank = body.find(' ');
  std::string kind = body.substr(0, blank);
  std::string value = blank == std::string::npos ? "" : trimmed(body.substr(blank + 1));
  // Clears what a reused cell held, so the cell changes even when parsing fails.
  cell = AdminCell();
  long long number = 0;
  if (kind == "text") {
    cell.type = 1;
    cell.data.assign(value.begin(), value.end());
  } else if (kind == "unsigned" || kind == "signed") {
    bool isUnsigned = kind == "unsigned";
    if (!wholeNumber(value, isUnsigned ? 0 : INT32_MIN, isUnsigned ? UINT32_MAX : INT32_MAX, number))
      return failed(error, "a " + kind + " cell holds a 32-bit number");
    cell.type = isUnsigned ? 2 : 3;
    // The conversion is modulo 2^32, so one path serves both kinds: signed -2 becomes FF FF FF FE.
    auto bits = static_cast<uint32_t>(number);
    cell.data = {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
                 static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  } else if (kind == "decimal") {
    // "decimal 2 12.50" gives places 2 and the text 12.50. The digits stay text and are not
    // compared with places.
    size_t split = value.find(' ');
    if (split == std::string::npos || !wholeNumber(value.substr(0, split), 0, 255, number))
      return failed(error, "a decimal cell is decimal PLACES TEXT");
    cell.type = 4;
    cell.places = static_cast<uint8_t>(number);
    std::string digits = trimmed(value.substr(split + 1));
    cell.data.assign(digits.begin(), digits.end());
  } else if (kind == "date" || kind == "time" || kind == "datetime") {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All six numbers are required, for a date or a time cell as well.
    if (std::sscanf(value.c_str(), "%u-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second) != 6)
      return failed(error, "a date cell is YYYY-MM-DD HH:MM:SS");
    cell.type = kind == "date" ? 10 : kind == "time" ? 11 : 12;
    // The three kinds share these seven bytes and differ only in type. The year takes two, high
    // byte first: 2025 gives 07 E9.
    cell.data = {static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year),
                 static_cast<unsigned char>(month), static_cast<unsigned char>(day),
                 static_cast<unsigned char>(hour), static_cast<unsigned char>(minute),
                 static_cast<unsigned char>(second)};
  } else if (kind == "skip") {
    cell.type = 253;
  } else if (kind == "aggregate") {
    cell.type = 0;
    // The outermost aggregate takes every ';', so an aggregate written inside it holds just one
    // cell.
    for (const std::string &part : pieces(value, ';')) {
      AdminCell inner;
      if (!parseAdminCell(part, inner, error)) return false;
      cell.inner.push_back(inner);
    }
  } else {
    return failed(error, "unknown cell kind '" + kind + "'");
  }
  return true;
}

bool applyAdminTableRow(const std::string &keyword, const std::string &rest, AdminTable &table, std::string &error) {
  if (keyword == "admin-column") {
    std::istringstream words(rest);
    std::string width, alignment;
    // A missing word leaves its string empty, which wholeNumber refuses.
    words >> width >> alignment;
    long long widthValue = 0, alignmentValue = 0;
    if (!wholeNumber(width, 0, 65535, widthValue) || !wholeNumber(alignment, 0, 255, alignmentValue))
      return failed(error, "admin-column is WIDTH ALIGNMENT HEADING");
    std::string heading;
    // Takes the rest of the line, so a heading may contain blanks or be empty.
    std::getline(words, heading);
    table.columns.push_back({static_cast<uint16_t>(widthValue), static_cast<uint8_t>(alignmentValue), trimmed(heading)});
    return true;
  }
  // Collected apart from the table, so a bad cell leaves the table without a partial row.
  std::vector<AdminCell> row;
  // Split at '|' before the cells are read, so no cell text can contain that character, while ';'
  // is special only inside an aggregate.
  for (const std::string &part : pieces(rest, '|')) {
    AdminCell cell;
    if (!parseAdminCell(part, cell, error)) return false;
    row.push_back(cell);
  }
  table.rows.push_back(row);
  return true;
}

}  // namespace peer
