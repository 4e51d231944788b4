// Questions answered by the letters of a message's response string.

#include "prompts.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "termutil.h"

namespace {

enum { LINE_KEPT = 79, ANSWER_SIZE = 10, RESPONSE_SIZE = 16, CHOICES_SIZE = 256 };

// The response letters joined by ", ", a line feed as the text of 11292.
void buildChoices(const char *response, char *choices) {
  char enterText[64] = "";
  nlsprintf(enterText, NL_CHECKED(11292));
  size_t length = std::strlen(enterText);
  while (length > 0 && enterText[length - 1] == '\n') enterText[--length] = '\0';
  choices[0] = '\0';
  for (const char *at = response; *at != '\0'; ++at) {
    if (at != response) std::strncat(choices, ", ", CHOICES_SIZE - 1 - std::strlen(choices));
    if (*at == '\n') {
      std::strncat(choices, enterText, CHOICES_SIZE - 1 - std::strlen(choices));
    } else {
      char letter[2] = {*at, '\0'};
      std::strncat(choices, letter, CHOICES_SIZE - 1 - std::strlen(choices));
    }
  }
}

enum { ANSWER_INVALID = 0x7fffffff };

// The answer's place in the response string, or ANSWER_INVALID. A number
// is taken only when the answer holds all of it: the first ten digits of a
// longer one would name another entry.
int matchAnswer(const char *response, const char *answer, bool whole) {
  char first[2] = {answer[0], '\0'};
  nls.str.strUpper(first);
  for (int position = 0; response[position] != '\0'; ++position) {
    char letter = response[position];
    if (answer[0] != '\0' && letter == first[0]) return position + 1;
    if (letter == '\n' && answer[0] == '\0') return position + 1;
    if (letter == '*') return 256 + static_cast<unsigned char>(answer[0]);
    if (letter == '#' && answer[0] >= '0' && answer[0] <= '9') {
      int number = 0;
      return whole && Num2Int(answer, &number) == 0 ? -number : ANSWER_INVALID;
    }
  }
  return ANSWER_INVALID;
}

// ReadAnswer; *whole tells whether the answer holds all of the line.
int readAnswer(char *answer, int size, bool *whole) {
  *whole = true;
  answer[0] = '\0';
  char line[LINE_KEPT + 2];
  if (clUtWaitForInput(stdin) != 0) return -1;
  // The rest of a long line must not answer the next question.
  int result = clUtReadLine(stdin, line, LINE_KEPT + 1);
  std::clearerr(stdin);
  if (result != 0) return -1;
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n')
    line[--length] = '\0';
  else if (length >= LINE_KEPT)
    *whole = false;  // the line went on past what was read
  const char *start = line;
  while (*start == ' ' || *start == '\t') ++start;
  size_t kept = std::strlen(start);
  if (kept > static_cast<size_t>(size)) {
    kept = static_cast<size_t>(size);
    *whole = false;
  }
  std::memcpy(answer, start, kept);
  answer[kept] = '\0';
  answer[size] = '\0';
  return 0;
}

}  // namespace

int ReadAnswer(char *answer, int size) {
  bool whole = true;
  return readAnswer(answer, size, &whole);
}

int ReadWholeAnswer(char *answer, int size, int *whole) {
  bool held = true;
  int rc = readAnswer(answer, size, &held);
  *whole = held ? 1 : 0;
  return rc;
}

int CheckResp(unsigned msgNum) {
  int ended = 0;
  return CheckRespOrEnd(msgNum, &ended);
}

int CheckRespOrEnd(unsigned msgNum, int *ended) {
  *ended = 0;
  std::fflush(stdout);
  char response[RESPONSE_SIZE] = "";
  bool hasResponse = nlresponse(msgNum, response) == 0 && response[0] != '\0';
  nls.str.strUpper(response);
  char choices[CHOICES_SIZE];
  buildChoices(response, choices);
  for (;;) {
    char answer[ANSWER_SIZE + 1];
    bool whole = true;
    if (readAnswer(answer, ANSWER_SIZE, &whole) != 0 || !hasResponse) {
      *ended = 1;
      return 0;
    }
    int result = matchAnswer(response, answer, whole);
    if (result != ANSWER_INVALID) return result;
    nlprintf(NL_CHECKED(11165, static_cast<const char *>(choices)));
    std::fflush(stdout);
  }
}

int PromptYN(void) {
  nlprintf(NL_CHECKED(11166));
  std::fflush(stdout);
  return CheckResp(11166) == 1 ? 1 : 0;
}

int Num2Int(const char *text, int *result) {
  *result = 0;
  if (text == nullptr || text[0] == '\0') return 1;
  errno = 0;
  char *end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  *result = static_cast<int>(value);
  if (*end != '\0' || value < 0 || errno == ERANGE) return 1;
  double exact = std::strtod(text, nullptr);
  if (value > INT_MAX || static_cast<double>(*result) != exact) return 1;
  return 0;
}
