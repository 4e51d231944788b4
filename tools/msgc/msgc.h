// The message repository compiler: reads a message source and writes the
// binary repository file and the header of argument signatures.
//
// Message source, one entry per message:
//
//   NUMBER SEVERITY [RESPONSE] "text" ["more text" ...]
//       "more text on an indented line"
//
// NUMBER is 1 to 65535; SEVERITY one of Z T R K I W E S; RESPONSE the
// letters a prompt accepts (up to 7). The text pieces are C string literals
// (escapes \n \t \r \\ \" \' \xHH) joined together. A text is a printf
// format (conversions c d i o u x X with h, hh, l, ll, j, z, t; e E f g G;
// s; p; %%), or, when its conversions are numbered ("%2$s", position 1 is
// the caller's first argument group), a text with ordered inserts that may
// stand in another order than the caller passes them; a numbered insert may
// take '*' width and precision, which the caller passes before the value.
// Lines "dateformat N", "timeformat N" and "numberformat N" give the
// repository's default formats; '#' starts a comment line.
#pragma once

#include <string>
#include <vector>

namespace msgc {

struct Message {
  unsigned number = 0;
  unsigned severity = 0;
  std::string response;
  std::string stored;     // repository form: kind byte ... final NUL
  std::string signature;  // one letter per argument the caller passes
  unsigned line = 0;
};

struct Repository {
  unsigned dateFormat = 1;
  unsigned timeFormat = 1;
  unsigned numberFormat = 1;
  std::vector<Message> messages;  // ascending by number
};

// Compiles one message text. Returns "" and fills stored and signature, or
// the reason the text is refused.
std::string compileText(const std::string &text, unsigned severity, std::string *stored, std::string *signature);

// Parses a whole source; false when it holds errors ("name:line: reason").
bool parseSource(const std::string &source, const std::string &name, Repository *repository,
                 std::vector<std::string> *errors);

// The repository file; false (and the reason) when it cannot be laid out.
bool buildRepositoryFile(const Repository &repository, std::string *file, std::string *error);

// The generated header with each message's argument signature.
std::string buildSignatureHeader(const Repository &repository, const std::string &sourceName);

}  // namespace msgc
