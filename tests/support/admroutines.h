// Stand-ins for the administrative client's own routines that its response
// printer calls (output, error display, closing and establishing the
// session, the orderly end, the interrupt's safe point), for the programs that test and fuzz the
// printer on its own; and a session whose received verbs are given by the
// caller instead of a server.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

struct Sess_o;
struct clientOptions;

// What the routines were asked to do.
struct AdmRoutineLog {
  std::vector<std::pair<int, std::string>> output;  // (redirect flag, text) of each OutText
  std::vector<int> errors;                           // DisplayErrorMessage codes
  int closes = 0;
  int establishes = 0;
  int establishResult = 0;  // what EstablishServerSession answers
  FILE *echo = nullptr;     // when set, OutText writes there too
};
AdmRoutineLog &admRoutines();
// The output of one redirect flag (or of both, -1) joined.
std::string admOutput(int redirect = -1);

// ExitClient throws this: the printer's caller sees the end of the program.
struct AdmExit {
  int code;
};

// Verbs the session hands out one by one; a receive past the last fails
// with the given code (-50 unless set).
struct CannedVerbs {
  std::deque<std::vector<unsigned char>> verbs;
  int failure = -50;
};
CannedVerbs &cannedVerbs();
// An AdmCmdResp verb carrying data.
std::vector<unsigned char> admResponseVerb(const std::vector<unsigned char> &data);
// A session (over options, which the caller keeps) whose receive takes
// the canned verbs.
Sess_o *newCannedSession(clientOptions *options);
