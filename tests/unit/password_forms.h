// The forms a password may take in memory: as given, upper-cased (as the
// session keeps it) and in EBCDIC (as some verbs carry texts).
#pragma once

#include <cctype>
#include <string>
#include <vector>

inline std::vector<std::string> passwordForms(const std::string &password) {
  std::string upper = password;
  for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string ebcdic = upper;
  for (char &c : ebcdic) {
    if (c >= 'A' && c <= 'I') c = static_cast<char>(0xC1 + (c - 'A'));
    else if (c >= 'J' && c <= 'R') c = static_cast<char>(0xD1 + (c - 'J'));
    else if (c >= 'S' && c <= 'Z') c = static_cast<char>(0xE2 + (c - 'S'));
    else if (c >= '0' && c <= '9') c = static_cast<char>(0xF0 + (c - '0'));
  }
  return {password, upper, ebcdic};
}
