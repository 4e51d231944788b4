// The administrative client's command loop: commands assembled from the
// terminal, the command line or macro files, continuation lines, comments
// and arguments of macros, output redirection, the commit and rollback
// around macro runs, the server's confirmation question and the repeat
// command "=".

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admresponse.h"
#include "admverbs.h"
#include "fileio.h"
#include "kvoadmc.h"
#include "lineedit.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "signonverbs.h"
#include "strutil.h"
#include "termutil.h"
#include "trace.h"

namespace {

enum {
  LINE_BUFFER_SIZE = 259,   // a line of 256 characters, its end-of-line and more to see it is longer
  LINE_MAX = 256,
  WORD_SIZE = 1000,         // a word of up to 999 characters
  KEYWORD_WORD_SIZE = 30,   // the first word, when it is compared with a keyword
  EXPANSION_SIZE = 8192,    // a file-space expansion: a working directory and a word
  ANSWER_SIZE = 1000,
  QUIT_MINIMUM = 4,
  MACRO_MINIMUM = 5,
  NO_RESPONSE_MINIMUM = 4,
  RC_MACRO_TOO_LONG = 13,
  RC_MACRO_NOT_STARTED = 16,
  RC_CONTINUATION_AT_END = 12,
  RC_CONFIRM_REQUESTED = 1,
};

char lastCmdSent[ADM_COMMAND_SIZE];

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }
bool isQuote(char c) { return c == '\'' || c == '"'; }

int magnitude(int value) { return value < 0 ? -value : value; }

// maxrc takes a failure code whose magnitude is larger, with its sign.
void raiseMaxrcBy(int code) {
  if (magnitude(code) > magnitude(maxrc)) maxrc = code;
}

// Whether the first word of text is the keyword of the message.
bool firstWordIs(const char *text, unsigned msgNum, int minimum) {
  char word[KEYWORD_WORD_SIZE];
  GetAToken(word, text, 1, sizeof word);
  char keyword[KEYWORD_WORD_SIZE];
  admcKeywordText(msgNum, keyword, sizeof keyword);
  return ValidateParam(word, keyword, minimum, 0, 0) == 1;
}

void removeTrailingControls(char *text) {
  size_t length = std::strlen(text);
  while (length > 0 && isControl(text[length - 1])) text[--length] = '\0';
}

// ---- Redirection ---------------------------------------------------------------------------

void closeRedirection() {
  if (redirectfileout != nullptr) std::fclose(redirectfileout);
  redirectfileout = nullptr;
  redirectlevel = -1;
}

// A redirection set at the current macro level or deeper ends.
void endRedirectionAtLevel() {
  if (redirectlevel >= 0 && redirectlevel >= macrolevel) closeRedirection();
}

FILE *openRedirection(const char *name, bool append) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int descriptor = open(name, flags, 0666);
  if (descriptor < 0) return nullptr;
  FILE *stream = fdopen(descriptor, append ? "a" : "w");
  if (stream == nullptr) {
    close(descriptor);
    return nullptr;
  }
  setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// Step B2: the first word from the second on that is ">" or ">>" names the
// redirection file. false when the command is not to run.
bool setRedirection() {
  char word[WORD_SIZE];
  for (int number = 2;; ++number) {
    GetAToken(word, fullcmd, number, sizeof word);
    if (word[0] == '\0') return true;
    bool replace = ValidateParam(word, ">", 1, 0, 0) == 1;
    bool append = ValidateParam(word, ">>", 2, 0, 0) == 1;
    if (!replace && !append) continue;
    char name[WORD_SIZE];
    GetAToken(name, fullcmd, number + 1, sizeof name);
    if (name[0] == '\0') {
      OutMsgFlagged(0, NL_CHECKED(8037));
      return false;
    }
    if (redirectlevel >= 0) {
      OutMsgFlagged(0, NL_CHECKED(8008));
      return true;
    }
    // The name is taken whole: cut to the 100 characters a name may have,
    // it would name another file, which ">" empties.
    if (std::strlen(name) >= ADM_NAME_SIZE) {
      OutMsgFlagged(0, NL_CHECKED(8038, static_cast<const char *>(name)));
      return false;
    }
    FILE *stream = openRedirection(name, append);
    if (stream == nullptr) {
      OutMsgFlagged(0, NL_CHECKED(8038, static_cast<const char *>(name)));
      return false;
    }
    strCopyBounded(redirectfile, sizeof redirectfile, name);
    redirectfileout = stream;
    OutMsgFlagged(0, NL_CHECKED(18047, static_cast<const char *>(redirectfile)));
    redirectlevel = macrolevel;
    return true;
  }
}

// Step B4: the redirection is cut from the text. A '>' inside a quoted
// stretch is part of the text and stays.
void cutRedirection(char *text) {
  size_t length = std::strlen(text);
  // Which bytes stand inside quotes, from the start of the text.
  bool quoted[ADM_COMMAND_SIZE] = {};
  char quote = '\0';
  for (size_t at = 0; at < length && at < sizeof quoted; ++at) {
    if (quote != '\0') {
      quoted[at] = true;
      if (text[at] == quote) quote = '\0';
    } else if (isQuote(text[at])) {
      quote = text[at];
      quoted[at] = true;
    }
  }
  size_t cut = length;
  for (size_t at = length; at-- > 0;) {
    if (text[at] != '>' || quoted[at] || at + 1 >= length) continue;
    if (!isBlank(text[at + 1]) && !isQuote(text[at + 1])) continue;
    size_t first = at > 0 && text[at - 1] == '>' && !quoted[at - 1] ? at - 1 : at;
    if (first > 0) {
      if (isBlank(text[first - 1]))
        cut = first - 1;
      else if (text[first - 1] == '\\')
        text[first - 1] = ' ';
    }
    at = first;
  }
  text[cut] = '\0';
}

// ---- Macros -----------------------------------------------------------------------------------

void closeInnermostMacro() {
  if (macrolevel <= 0) return;
  --macrolevel;
  if (inmacro[macrolevel] != nullptr) std::fclose(inmacro[macrolevel]);
  inmacro[macrolevel] = nullptr;
  if (macrocmd[macrolevel] != nullptr) KVO_FREE(macrocmd[macrolevel]);
  macrocmd[macrolevel] = nullptr;
  incmds = macrolevel > 0 ? inmacro[macrolevel - 1] : stdin;
}

void abandonMacros() {
  while (macrolevel > 0) closeInnermostMacro();
  if (redirectlevel >= 0) closeRedirection();
  incmds = stdin;
  OutMsgFlagged(0, NL_CHECKED(8029));
}

// Step 2 of ProcessCommand: %n outside quotes becomes word n+2 of the macro
// command. false when the result is too long.
bool substituteArguments(char *command) {
  const char *arguments = macrocmd[macrolevel - 1] != nullptr ? macrocmd[macrolevel - 1] : "";
  char result[ADM_COMMAND_SIZE];
  size_t used = 0;
  char quote = '\0';
  auto append = [&](const char *text, size_t length) {
    if (used + length > ADM_COMMAND_SIZE - 1) return false;
    std::memcpy(result + used, text, length);
    used += length;
    return true;
  };
  for (const char *at = command; *at != '\0';) {
    if (quote == '\0' && *at == '%' && at[1] >= '0' && at[1] <= '9') {
      long number = std::strtol(at + 1, nullptr, 10);
      ++at;
      while (*at >= '0' && *at <= '9') ++at;
      char word[WORD_SIZE];
      word[0] = '\0';
      if (number < WORD_SIZE) GetAToken(word, arguments, static_cast<int>(number) + 2, sizeof word);
      if (!append(word, std::strlen(word))) return false;
      continue;
    }
    if (quote != '\0' && *at == quote)
      quote = '\0';
    else if (quote == '\0' && isQuote(*at))
      quote = *at;
    if (!append(at, 1)) return false;
    ++at;
  }
  result[used] = '\0';
  std::memcpy(command, result, used + 1);
  return true;
}

// Step 3 of ProcessCommand: the words again, each distributed file-system
// name expanded. false when the rebuilt text is too long.
bool rebuildFromWords(char *command) {
  char result[ADM_COMMAND_SIZE];
  size_t used = 0;
  bool joinNext = true;
  char word[WORD_SIZE];
  char expanded[EXPANSION_SIZE];
  for (int number = 1;; ++number) {
    GetAToken(word, command, number, sizeof word);
    if (word[0] == '\0') break;
    expanded[0] = '\0';
    fioFileSpaceExpand(word, expanded);
    const char *part = expanded[0] != '\0' ? expanded : word;
    size_t length = std::strlen(part);
    size_t blank = used > 0 && !joinNext ? 1 : 0;
    if (used + blank + length > ADM_COMMAND_SIZE - 1) return false;
    if (blank) result[used++] = ' ';
    std::memcpy(result + used, part, length);
    used += length;
    joinNext = part[length - 1] == '=';
  }
  result[used] = '\0';
  std::memcpy(command, result, used + 1);
  return true;
}

// The confirmation question; the answer read, or false at the end of
// the input.
bool readConfirmation(char *answer) {
  // A prompt: in quiet mode it goes to the terminal as the command prompt
  // does, so no answer is awaited to a question that was never shown.
  if (quietmode) {
    nlprintf(NL_CHECKED(11005));
    nlprintf(NL_CHECKED(11166));
  } else {
    OutMsgFlagged(0, NL_CHECKED(11005));
    OutMsgFlagged(0, NL_CHECKED(11166));
  }
  std::fflush(stdout);
  if (clUtWaitForInput(stdin) != 0) admcSafePoint();
  int rc = clUtReadLine(stdin, answer, ANSWER_SIZE);
  admcSafePoint();
  if (rc != 0) return false;
  removeTrailingControls(answer);
  return true;
}

// ---- Assembling a command ---------------------------------------------------------------------

struct loopState {
  Sess_o *sess;
  int done;
  int continuation;
  int error;
  int promptLength;
  int promptNewline;
};

void prompt(const loopState &state) {
  if (macrolevel > 0 || clUtIsStdinRedirected()) return;
  if (state.continuation) {
    nlprintf(NL_CHECKED(18024));
  } else {
    nlprintf(NL_CHECKED(11281));
    nlprintf(NL_CHECKED(18023));
  }
  if (state.promptNewline) nlprintf(NL_CHECKED(11281));
  std::fflush(stdout);
}

// Reads the next line; false at the end of the input.
bool readLine(char *line, int promptLength) {
  if (macrolevel > 0) return clUtReadLine(incmds, line, LINE_BUFFER_SIZE) == 0;
  if (editorHandle->plainLine && clUtWaitForInput(stdin) != 0) admcSafePoint();
  char *read = Edit(editorHandle, line, LINE_BUFFER_SIZE, promptLength);
  admcSafePoint();
  return read != nullptr;
}

// The command that ends a run of macros: the commit when it went well;
// after a continuation left open at the end, the rollback, so that the
// commands the macros sent are not committed by the next command.
void endOfMacroRun(loopState *state) {
  if (itemcommit) return;
  char command[ADM_COMMAND_SIZE];
  strCopyBounded(command, sizeof command, macrorc == 0 ? CommitCmd : RollbackCmd);
  int rc = ProcessCommand(state->sess, command, 0);
  if (rc == -1) {
    state->done = 1;
  } else if (macrorc == 0 && rc != 0) {
    OutMsgFlagged(0, NL_CHECKED(8001, rc));
    if (magnitude(rc) > maxrc) maxrc = magnitude(rc);
  }
}

// Step A3: the input ended.
void endOfInput(loopState *state) {
  if (macrolevel == 0) {
    if (!clUtIsStdinRedirected()) OutMsgFlagged(0, NL_CHECKED(8025));
    // A command left open by a continuation line is not run.
    fullcmd[0] = '\0';
    state->done = 1;
    return;
  }
  closeInnermostMacro();
  endRedirectionAtLevel();
  if (state->continuation) {
    OutMsgFlagged(0, NL_CHECKED(8024));
    macrorc = RC_CONTINUATION_AT_END;
    fullcmd[0] = '\0';
    state->continuation = 0;
  }
  if (macrolevel > 0) return;
  incmds = stdin;
  fullcmd[0] = '\0';
  endOfMacroRun(state);
  if (mode == ADM_MODE_ONESHOT) state->done = 1;
}

// Step A9: the line joins the collected text; a quoted string continued
// from the last line loses its inner quotes.
const char *joinedPart(const char *line) {
  const char *first = line;
  while (*first == ' ' || *first == '\t') ++first;
  if (!isQuote(*first)) return line;
  size_t length = std::strlen(fullcmd);
  while (length > 0 && isBlank(fullcmd[length - 1])) --length;
  if (length == 0 || fullcmd[length - 1] != *first) return line;
  std::memmove(fullcmd + length - 1, fullcmd + length, std::strlen(fullcmd + length) + 1);
  return first + 1;
}

void assembleCommand(loopState *state) {
  state->error = 0;
  state->continuation = 0;
  char line[LINE_BUFFER_SIZE];
  for (;;) {
    // 1. and 2.
    prompt(*state);
    if (!readLine(line, state->promptLength)) {
      // 3.
      endOfInput(state);
      return;
    }
    // 4.
    if (macrolevel == 0 && fileout && outlist != nullptr) {
      std::fputs(line, outlist);
      if (line[0] == '\0' || line[std::strlen(line) - 1] != '\n') std::fputc('\n', outlist);
    }
    // 5.
    if (std::strlen(line) > LINE_MAX) {
      OutMsgFlagged(0, NL_CHECKED(8026, LINE_MAX));
      state->error = 1;
      line[0] = '\0';
    }
    // 6.
    int parsed = ParseString(line, line);
    if (parsed < 0) {
      if (parsed == -1)
        OutMsgFlagged(0, NL_CHECKED(1043));
      else
        OutMsgFlagged(0, NL_CHECKED(8027));
      state->error = 1;
      return;
    }
    // 7.
    removeTrailingControls(line);
    if (line[0] == '\0') return;
    // 8.
    size_t end = std::strlen(line);
    while (end > 0 && isBlank(line[end - 1])) --end;
    state->continuation = end > 0 && (line[end - 1] == '\\' || line[end - 1] == '-');
    if (state->continuation) std::memmove(line + end - 1, line + end, std::strlen(line + end) + 1);
    // 9.
    const char *part = joinedPart(line);
    // 10.
    size_t used = std::strlen(fullcmd);
    size_t length = std::strlen(part);
    if (used + length > ADM_COMMAND_SIZE - 1) {
      OutMsgFlagged(0, NL_CHECKED(8028, ADM_COMMAND_SIZE));
      state->error = 1;
      state->continuation = 0;
      return;
    }
    std::memcpy(fullcmd + used, part, length + 1);
    // 11.
    if (!state->continuation) return;
  }
}

// ---- Running a command ---------------------------------------------------------------------------

void runCommand(loopState *state) {
  // 1.
  if (mode == ADM_MODE_ONESHOT && macrolevel == 0) {
    int parsed = ParseString(fullcmd, fullcmd);
    if (parsed == -1) OutMsgFlagged(0, NL_CHECKED(1043));
    if (parsed == -2) OutMsgFlagged(0, NL_CHECKED(8027));
    if (parsed < 0) return;
  }
  // 2.
  if (!setRedirection()) return;
  // 3.
  if (batchRedirectOutput && redirectlevel < 0) redirectlevel = macrolevel;
  // 4.
  cutRedirection(fullcmd);
  // 5.
  int show = (commadelim || tabdelim) && (redirectlevel >= 0 || fileout) ? 0 : 1;
  // 6.
  int rc = ProcessCommand(state->sess, fullcmd, show);
  // 7.
  endRedirectionAtLevel();
  // 8.
  if (rc == -1) {
    state->done = 1;
  } else if (rc != 0) {
    OutMsgFlagged(0, NL_CHECKED(8001, rc));
    char rollback[ADM_COMMAND_SIZE];
    char text[NL_MSG_BUFFER_SIZE];
    nlsprintf(text, NL_CHECKED(18002));
    strCopyBounded(RollbackCmd, sizeof RollbackCmd, text);
    strCopyBounded(rollback, sizeof rollback, RollbackCmd);
    if (ProcessCommand(state->sess, rollback, 0) == -1) state->done = 1;
  }
  if (rc != 0 && macrolevel > 0 && !itemcommit) abandonMacros();
  // 9.
  if (rc != -1) {
    int value = magnitude(rc);
    if (value > maxrc) maxrc = value;
    if (macrolevel > 0 && value > macrorc) macrorc = value;
  }
}

}  // namespace

// ---- The loop --------------------------------------------------------------------------------------

void CommandModeProcessing(Sess_o *sess) {
  const clientOptions *values = optionObjectP != nullptr ? optionObjectP->options : nullptr;
  loopState state{};
  state.sess = sess;
  state.promptNewline = values != nullptr && values->adminPromptNl ? 1 : 0;
  char promptText[NL_MSG_BUFFER_SIZE];
  nlsprintf(promptText, NL_CHECKED(18023));
  state.promptLength = static_cast<int>(std::strlen(promptText));
  incmds = stdin;
  if (StartEditor(&editorHandle, clUtUseFget()) != 0) {
    DisplayErrorMessage(RC_NO_MEMORY);
    raiseMaxrcBy(RC_NO_MEMORY);
    return;
  }
  editorHandle->stopRequested = admcInterruptPending;
  while (!state.done) {
    admcSafePoint();
    // A.
    if (fullcmd[0] == '\0') assembleCommand(&state);
    // B.
    if (fullcmd[0] != '\0' && !state.error) runCommand(&state);
    admcSafePoint();
    // 10.
    if (mode == ADM_MODE_ONESHOT && macrolevel == 0) state.done = 1;
    // 11.
    fullcmd[0] = '\0';
  }
}

int ProcessCommand(Sess_o *sess, char *command, int show) {
  // 1.
  if (firstWordIs(command, 18003, QUIT_MINIMUM)) return -1;
  // 2.
  if (macrolevel > 0) {
    if (!substituteArguments(command)) {
      OutMsgFlagged(0, NL_CHECKED(8030, ADM_COMMAND_SIZE));
      return RC_MACRO_TOO_LONG;
    }
  } else if (std::strcmp(command, RollbackCmd) != 0) {
    // 3.
    if (!rebuildFromWords(command)) {
      OutMsgFlagged(0, NL_CHECKED(8028, ADM_COMMAND_SIZE));
      return 8;
    }
  }
  // 4.
  if (firstWordIs(command, 18004, MACRO_MINIMUM)) return ProcessMacro(command);
  // 5.
  int confirm = mode == ADM_MODE_LOOP && macrolevel == 0 && !justdoit ? 1 : 0;
  int rc = SendCommandToServer(sess, command, show, confirm);
  // 6.
  while (rc == RC_CONFIRM_REQUESTED) {
    char answer[ANSWER_SIZE];
    // The end of the input answers no: nothing is run.
    if (!readConfirmation(answer)) return 0;
    char yes[KEYWORD_WORD_SIZE];
    char no[KEYWORD_WORD_SIZE];
    admcKeywordText(11088, yes, sizeof yes);
    admcKeywordText(11089, no, sizeof no);
    if (ValidateParam(answer, yes, 1, 0, 0)) return SendCommandToServer(sess, command, show, 0);
    if (ValidateParam(answer, no, 1, 0, 0)) return 0;
  }
  // 7.
  return rc;
}

int ProcessMacro(const char *macroCommand) {
  // 1.
  if (macrolevel >= ADM_MACRO_LEVELS) {
    OutMsgFlagged(0, NL_CHECKED(1145));
    return RC_MACRO_NOT_STARTED;
  }
  // 2.
  char name[WORD_SIZE];
  GetAToken(name, macroCommand, 2, sizeof name);
  if (name[0] == '\0') {
    OutMsgFlagged(0, NL_CHECKED(8031));
    return RC_MACRO_NOT_STARTED;
  }
  // 3.
  FILE *file = std::fopen(name, "re");
  if (file == nullptr) {
    OutMsgFlagged(0, NL_CHECKED(1146, static_cast<const char *>(name)));
    return RC_MACRO_NOT_STARTED;
  }
  // 4.
  char *copy = KVO_STRDUP(macroCommand);
  if (copy == nullptr) {
    OutMsgFlagged(0, NL_CHECKED(8032, static_cast<const char *>(name)));
    std::fclose(file);
    return RC_MACRO_NOT_STARTED;
  }
  // 5.
  if (macrolevel == 0) macrorc = 0;
  inmacro[macrolevel] = file;
  macrocmd[macrolevel] = copy;
  ++macrolevel;
  incmds = file;
  return 0;
}

int SendCommandToServer(Sess_o *sess, char *text, int show, int confirm) {
  // 1.
  int pingRc = cuPing(sess);
  if (pingRc != 0) {
    CloseServerSession(sess);
    if (EstablishServerSession(sess) != 0) {
      raiseMaxrcBy(pingRc);
      OutMsgFlagged(0, NL_CHECKED(8041));
      return -1;
    }
  }
  // 2.
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  if (length == 0) return 0;
  // 3.
  char command[ADM_COMMAND_SIZE];
  const char *start = text;
  while (*start == ' ') ++start;
  if (std::strcmp(start, "=") == 0) {
    if (lastCmdSent[0] == '\0') return 0;
    strCopyBounded(command, sizeof command, lastCmdSent);
  } else {
    strCopyBounded(command, sizeof command, text);
    strCopyBounded(lastCmdSent, sizeof lastCmdSent, text);
  }
  // 4.
  if (echoall || (show && (macrolevel > 0 || mode == ADM_MODE_ONESHOT)))
    OutMsgFlagged(1, NL_CHECKED(8000, static_cast<const char *>(command)));
  // 5.
  uint8_t commit = macrolevel == 0 || itemcommit ? 1 : 0;
  // 6.
  int rc = cuAdmCmd(sess, command, commit, static_cast<uint8_t>(confirm));
  // 7.
  if (rc == 0) {
    if (firstWordIs(command, 18006, NO_RESPONSE_MINIMUM) && confirm == 0) return -1;
    return ProcessCommandResponse(sess);
  }
  // 8.
  if (!show) return rc;
  raiseMaxrcBy(rc);
  DisplayErrorMessage(rc);
  CloseServerSession(sess);
  return EstablishServerSession(sess) != 0 ? -1 : rc;
}

// ---- Words and strings ----------------------------------------------------------------------------

void GetAToken(char *output, const char *text, int n, int size) {
  output[0] = '\0';
  const char *at = text;
  for (int number = 1;; ++number) {
    while (*at != '\0' && (isBlank(*at) || isControl(*at))) ++at;
    if (*at == '\0') return;
    const char *start = at;
    if (isQuote(*at)) {
      const char *closing = std::strchr(at + 1, *at);
      if (closing == nullptr) return;
      at = closing + 1;
    } else {
      while (*at != '\0' && !isBlank(*at) && !isControl(*at) && !isQuote(*at)) ++at;
    }
    if (number == n) {
      size_t length = static_cast<size_t>(at - start);
      if (size <= 0) return;
      if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
      std::memcpy(output, start, length);
      output[length] = '\0';
      return;
    }
  }
}

int ParseString(char *output, const char *input) {
  // The copy never runs ahead of the input, so both may be one buffer.
  size_t out = 0;
  char quote = '\0';
  bool comment = false;
  for (size_t at = 0; input[at] != '\0'; ++at) {
    char c = input[at];
    if (comment) {
      if (c == '*' && input[at + 1] == '/') {
        comment = false;
        ++at;
      }
      continue;
    }
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (isQuote(c)) {
      quote = c;
    } else if (macrolevel > 0 && c == '/' && input[at + 1] == '*') {
      comment = true;
      ++at;
      continue;
    }
    output[out++] = c;
  }
  output[out] = '\0';
  if (quote != '\0') return -1;
  if (comment) return -2;
  return static_cast<int>(out);
}
