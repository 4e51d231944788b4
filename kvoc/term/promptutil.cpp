// Prompt and screen services of the terminal clients.

#include "promptutil.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nlmsg.h"
#include "nls.h"

// Puts questions to the user through standard input and matches the typed answer against a
// message's response string, and also measures and clears the screen. CheckResp drives the
// questions: it fetches the responses, then repeats ReadAnswer, placeAnswer and answerable until
// an answer is accepted or the input ends. Numbers come back negated, which keeps them apart from
// letter positions and from the values of 256 and up. Catch sets the interrupt flag and nothing
// here clears it.
volatile sig_atomic_t clUtInterrupted = 0;

void Catch(int) { clUtInterrupted = 1; }

void ReadAnswer(char *answer, int size) {
  char line[81];
  answer[0] = '\0';
  if (std::fgets(line, sizeof line, stdin) == nullptr) return;
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') {
    line[--length] = '\0';
  } else {
    // The rest of a long line would answer the next question: drop it.
    int character;
    while ((character = std::getc(stdin)) != EOF && character != '\n') {
    }
  }
  const char *start = line;
  while (*start == ' ' || *start == '\t') ++start;
  size_t kept = std::strlen(start);
  if (kept > static_cast<size_t>(size)) kept = static_cast<size_t>(size);
  std::memcpy(answer, start, kept);
  answer[kept] = '\0';
}

int Num2Int(const char *text, int *result) {
  *result = 0;
  if (text[0] == '\0') return 1;
  long long value = 0;
  for (const char *at = text; *at != '\0'; ++at) {
    if (!std::isdigit(static_cast<unsigned char>(*at))) return 1;
    value = value * 10 + (*at - '0');
    // Checked after each digit, so value cannot overflow: 2147483648 is refused at its tenth
    // digit, with 214748364 left in result.
    if (value > INT_MAX) return 1;
    *result = static_cast<int>(value);
  }
  return 0;
}

namespace {

// The position of the answer in the response string, 0 when it matches
// nothing.
int placeAnswer(const char *responses, const char *answer) {
  unsigned char first = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(answer[0])));
  for (int i = 0; responses[i] != '\0'; ++i) {
    unsigned char letter = static_cast<unsigned char>(responses[i]);
    // The order of the responses decides: with "YN*", "n" gives 2, while "x" reaches the "*" and
    // gives 256 + 120 = 376, in the case it was typed.
    if (answer[0] != '\0' && letter == first) return i + 1;
    if (letter == '\n' && answer[0] == '\0') return i + 1;
    if (letter == '*') return 256 + static_cast<unsigned char>(answer[0]);
    if (letter == '#' && std::isdigit(first)) {
      int number = 0;
      // A number that does not fit an int places as 0, so the question is asked again.
      return Num2Int(answer, &number) == 0 ? -number : 0;
    }
  }
  return 0;
}

bool answerable(int placed, const char *answer) {
  // "#" gives minus the number, so the answer 0 places as 0 too.
  return placed != 0 || (answer[0] == '0' && answer[1] == '\0');
}

}  // namespace

int CheckResp(unsigned msgNum) {
  std::fflush(stdout);
  char responses[NL_RESPONSE_SIZE + 1] = {};
  if (nlresponse(msgNum, responses) != 0 || responses[0] == '\0') return 0;
  for (char *at = responses; *at != '\0'; ++at) *at = static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
  for (;;) {
    char answer[11];
    ReadAnswer(answer, 10);
    int placed = placeAnswer(responses, answer);
    if (answerable(placed, answer)) return placed;
    // Tested after the match, so a last line without a newline still counts; without this test,
    // exhausted input could repeat the question forever.
    if (std::feof(stdin) || std::ferror(stdin)) return 0;
    // Each response takes at most three characters, the letter and its separator, so the list
    // fits.
    char choices[4 * NL_RESPONSE_SIZE + 1] = {};
    for (int i = 0; responses[i] != '\0'; ++i) {
      if (i > 0) std::strcat(choices, ", ");
      size_t end = std::strlen(choices);
      choices[end] = responses[i];
      choices[end + 1] = '\0';
    }
    nlprintf(11165, choices);
    std::fflush(stdout);
  }
}

int ClearScrn(void) {
  // The child process writes to the screen itself, so buffered text must go out before the clear.
  std::fflush(stdout);
  return std::system("tput clear");
}

void clUtGetScreenSize(int *rows, int *columns) {
  if (rows == nullptr || columns == nullptr) return;
  struct stat output;
  bool examined = fstat(STDOUT_FILENO, &output) == 0;
  if (examined && (S_ISREG(output.st_mode) || S_ISFIFO(output.st_mode))) {
    *rows = 23;
    *columns = 1024;
    return;
  }
  struct stat console;
  if (examined && stat("/dev/console", &console) == 0 && console.st_ino == output.st_ino &&
      console.st_dev == output.st_dev) {
    *rows = 23;
    *columns = 1024;
    return;
  }
  *rows = 23;
  *columns = 79;
  struct winsize window;
  // A window reported as 24 by 80 gives 23 by 79; a zero size keeps the defaults.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_row != 0 && window.ws_col != 0) {
    *rows = window.ws_row - 1;
    *columns = window.ws_col - 1;
  }
}

void clcGetScreenSize(int *rows, int *columns) { clUtGetScreenSize(rows, columns); }
