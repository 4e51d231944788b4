// The one output channel of the administrative client, the display of
// its processing options and of the session's return codes.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kvoadmc.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"

namespace {

// The message of a session return code; a range of codes takes the
// messages from first on, one step per code.
struct codeRange {
  // Both ends are inclusive; a row for a single code has low equal to high.
  int low;
  int high;
  unsigned first;
  // Signed, because some ranges count their messages downwards as the codes rise. In a single-code
  // row it is multiplied by zero, so its value has no effect.
  int step;
};

// Searched from the top and the first match wins, so the rows need no sorting but a new range must
// not overlap an earlier one. Code -302 falls in the row from -304 to -300: 1404 + (-1) * 2 gives
// message 1402. Code 56 gives 1354 + 1 * 2 = 1356.
constexpr codeRange errorMessages[] = {
    {-452, -452, 1475, 0}, {-451, -451, 1474, 0}, {-422, -422, 1466, 0}, {-421, -421, 1471, 0},
    {-420, -420, 1470, 0}, {-419, -419, 1468, 0}, {-418, -418, 8063, 0}, {-417, -417, 1465, 0},
    {-416, -416, 1457, 0}, {-415, -415, 1458, 0}, {-414, -414, 1451, 0}, {-413, -413, 1459, 0},
    {-412, -412, 1456, 0}, {-411, -411, 1463, 0}, {-410, -410, 1462, 0}, {-409, -409, 1461, 0},
    {-408, -408, 1460, 0}, {-407, -407, 1464, 0}, {-406, -406, 1450, 0}, {-405, -405, 1295, 0},
    {-404, -404, 1294, 0}, {-403, -403, 1293, 0}, {-402, -402, 1453, 0}, {-401, -401, 1452, 0},
    {-352, -352, 1292, 0}, {-351, -351, 1291, 0}, {-350, -350, 1290, 0}, {-307, -307, 1049, 0},
    {-306, -306, 1047, 0}, {-305, -305, 1048, 0}, {-304, -300, 1404, -1}, {-226, -226, 8062, 0},
    {-225, -225, 8060, 0}, {-224, -224, 8059, 0}, {-223, -223, 8058, 0}, {-222, -222, 1277, 0},
    {-221, -221, 1276, 0}, {-220, -220, 1270, 0}, {-219, -219, 1860, 0}, {-218, -218, 1859, 0},
    {-217, -217, 8050, 0}, {-216, -216, 1858, 0}, {-215, -215, 1856, 0}, {-214, -214, 1857, 0},
    {-213, -201, 1854, -1}, {-190, -190, 1865, 0}, {-181, -181, 8051, 0}, {-180, -180, 8052, 0},
    {-161, -161, 1021, 0}, {-160, -160, 1020, 0}, {-159, -159, 1019, 0}, {-158, -158, 1018, 0},
    {-155, -155, 1014, 0}, {-153, -153, 1012, 0}, {-152, -152, 1011, 0}, {-151, -151, 1010, 0},
    {-150, -150, 1009, 0}, {-57, -57, 1275, 0},    {-56, -56, 1274, 0},    {-55, -55, 1271, 0},
    {-54, -54, 8053, 0},   {-53, -53, 1033, 0},    {-52, -52, 1032, 0},    {-51, -51, 8049, 0},
    {-50, -50, 1017, 0},   {16, 16, 1316, 0},      {65, 65, 1316, 0},      {51, 51, 8055, 0},
    {132, 132, 8055, 0},   {53, 53, 8034, 0},      {54, 59, 1354, 1},      {60, 60, 8057, 0},
    {61, 61, 8056, 0},     {62, 62, 1362, 0},      {63, 63, 1363, 0},      {64, 64, 1317, 0},
    {66, 66, 1366, 0},     {67, 67, 1368, 0},      {70, 70, 8061, 0},      {102, 102, 8054, 0},
    {113, 113, 1026, 0},   {136, 136, 1026, 0},    {115, 115, 1236, 0},    {125, 125, 1221, 0},
    {131, 131, 8046, 0},   {151, 151, 8047, 0},    {156, 156, 1000, 0},    {500, 500, 8045, 0},
};

constexpr int RC_NOT_SHOWN = 137;  // the sign-on has reported it already
constexpr unsigned UNKNOWN_CODE_MESSAGE = 1235;

// Takes the caller's started va_list; the caller also ends it. The buffer begins as an empty
// string, so OutText gets a terminated text even if formatting stores nothing.
void vOutMsg(int redirect, unsigned msgNum, va_list args) {
  char line[NL_MSG_BUFFER_SIZE];
  line[0] = '\0';
  nlvsprintf(line, msgNum, args);
  OutText(line, redirect);
}

void writeText(FILE *stream, const char *text) {
  if (stream != nullptr) std::fputs(text, stream);
}

}  // namespace

void admcKeywordText(unsigned msgNum, char *text, size_t size) {
  char formatted[NL_MSG_BUFFER_SIZE];
  formatted[0] = '\0';
  nlsprintf(formatted, msgNum);
  // The text passes through "%s" so that a percent sign in it is not read as a format; a text
  // longer than size - 1 characters is cut.
  std::snprintf(text, size, "%s", formatted);
}

// Zero means that nothing is to be shown. An rc of 0 has no row and yields the unknown-code
// message, so callers must sort out success first.
unsigned admcMessageOfCode(int rc) {
  if (rc == RC_NOT_SHOWN) return 0;
  for (const codeRange &row : errorMessages)
    if (rc >= row.low && rc <= row.high) return static_cast<unsigned>(static_cast<int>(row.first) + row.step * (rc - row.low));
  return UNKNOWN_CODE_MESSAGE;
}

void OutMsg(unsigned msgNum, int redirect, ...) {
  va_list args;
  va_start(args, redirect);
  vOutMsg(redirect, msgNum, args);
  va_end(args);
}

// Differs from OutMsg in argument order: the number stands directly before its inserts, so
// NL_CHECKED can supply both together.
void OutMsgFlagged(int redirect, unsigned msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  vOutMsg(redirect, msgNum, args);
  va_end(args);
}

// Writes text as it is and adds no line end. A nonzero redirect only permits redirection;
// redirectlevel and batchRedirectOutput decide whether it happens.
void OutText(const char *text, int redirect) {
  // 1.
  if (redirect && redirectlevel >= 0 && !batchRedirectOutput) {
    writeText(redirectfileout, text);
    // Redirected text goes to that file alone, neither to stdout nor to outlist; with no file open
    // it is dropped.
    return;
  }
  // 2.
  bool oneShotToFile = mode == ADM_MODE_ONESHOT && fileout;
  if (!quietmode && !oneShotToFile) std::fputs(text, stdout);
  std::fflush(stdout);
  // Not subject to quietmode, which silences stdout only.
  if (fileout) writeText(outlist, text);
}

void DisplayProcessingOptions(void) {
  char word[NL_MSG_BUFFER_SIZE];
  // The last number serves every mode not tested before it.
  unsigned modeName = mode == ADM_MODE_ONESHOT ? 18037 : mode == ADM_MODE_CONSOLE ? 18038 : mode == ADM_MODE_MOUNT ? 18048 : 18039;
  // The same buffer holds each word in turn; this works because each line is written out before
  // the next word is formatted.
  nlsprintf(word, modeName);
  OutMsgFlagged(1, NL_CHECKED(18036, static_cast<const char *>(word)));
  nlsprintf(word, itemcommit ? 18041 : 18042);
  OutMsgFlagged(1, NL_CHECKED(18040, static_cast<const char *>(word)));
  nlsprintf(word, justdoit ? 11089 : 11088);
  OutMsgFlagged(1, NL_CHECKED(18043, static_cast<const char *>(word)));
  // The words are swapped compared with justdoit above: a set quietmode gives 11088, the word a
  // cleared justdoit gets.
  nlsprintf(word, quietmode ? 11088 : 11089);
  OutMsgFlagged(1, NL_CHECKED(18044, static_cast<const char *>(word)));
  if (fileout) OutMsgFlagged(1, NL_CHECKED(18045, static_cast<const char *>(outfile)));
  if (mode == ADM_MODE_ONESHOT && fullcmd[0] != '\0') OutMsgFlagged(1, NL_CHECKED(18046, static_cast<const char *>(fullcmd)));
  OutMsgFlagged(1, NL_CHECKED(11281));
}

// Passes redirect 0, so the message stays out of the redirection file.
void DisplayErrorMessage(int rc) {
  unsigned message = admcMessageOfCode(rc);
  // The session's messages name the object of a failure in up to three
  // inserts; here none is known, so each is empty.
  if (message != 0) OutMsg(message, 0, "", "", "");
}
