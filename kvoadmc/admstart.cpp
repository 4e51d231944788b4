// The administrative client's start-up: the order of its steps, the
// options files and the command-line switches, whose keywords are texts
// of the message repository.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "coreinit.h"
#include "kvoadmc.h"
#include "kvtypes.h"
#include "lineedit.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "session.h"
#include "strutil.h"
#include "sysinfo.h"
#include "trace.h"

namespace {

// Starts the administrative client and hands over to console, mount or command mode. admcMain
// creates the option object, loads the messages, lets ProcessAllOptions read the options files
// before and after the command line, loads the messages again, then opens the server session and
// runs the mode. ParseCommandLine tries an argument with '-' or '/' against the switch table, then
// as a general option; the first plain word begins a one-shot command that takes the rest of the
// line. Results go into shared globals such as mode, fullcmd and fileopenrc and into the option
// object, which must exist before arguments are parsed.
enum {
  ARGUMENT_MAX = 1000,      // longer arguments are refused
  PARAM_TEXT_MAX = 999,     // ValidateParam's longest text
  KEYWORD_TEXT_SIZE = 64,   // a keyword text of the repository
  ID_VALUE_MAX = 32,
  PASSWORD_VALUE_MAX = 64,
  OUTFILE_VALUE_MAX = 100,
  DISPLAY_VALUE_MAX = 6,
  PASSWORD_MINIMUM = 2,
};

// One row of the switch table: the keyword's message, its minimum
// abbreviation, and the longest value (0: the switch takes none).
struct switchRow {
  // A message number and not a text, so the keyword is looked up in the repository at each match.
  // Two rows may share a number: 18013 with a value opens an output file, without one it sets
  // batchRedirectOutput.
  unsigned keyword;
  int minimum;
  int valueMax;
  int action;
};

enum {
  SW_ID, SW_PASSWORD, SW_NOCONFIRM, SW_TRACERESET, SW_CONSOLE, SW_MOUNT, SW_ITEMCOMMIT, SW_OUTFILE,
  SW_BATCHREDIRECT, SW_QUIET, SW_ECHOALL, SW_COMMADELIM, SW_TABDELIM, SW_DISPLAYMODE,
};

// Tested in this order; the first that matches acts.
constexpr switchRow switchTable[] = {
    {18007, 2, ID_VALUE_MAX, SW_ID},
    {18008, PASSWORD_MINIMUM, PASSWORD_VALUE_MAX, SW_PASSWORD},
    {18009, 3, 0, SW_NOCONFIRM},
    {18010, 3, 0, SW_TRACERESET},
    {18011, 3, 0, SW_CONSOLE},
    {18016, 5, 0, SW_MOUNT},
    {18012, 1, 0, SW_ITEMCOMMIT},
    {18013, 3, OUTFILE_VALUE_MAX, SW_OUTFILE},
    {18013, 3, 0, SW_BATCHREDIRECT},
    {18014, 1, 0, SW_QUIET},
    {18015, 4, 0, SW_ECHOALL},
    {18018, 5, 0, SW_COMMADELIM},
    {18019, 3, 0, SW_TABDELIM},
    {18052, 5, DISPLAY_VALUE_MAX, SW_DISPLAYMODE},
};

// Null until admcMain has created the option object. applySwitch and commandWord read through the
// result, so they may run only after that.
clientOptions *optionValues() { return optionObjectP != nullptr ? optionObjectP->options : nullptr; }

// ValidateParam with the keyword given by its message number.
int matchesKeyword(const char *text, unsigned msgNum, int minimum, int takesValue, int maximum) {
  char keyword[KEYWORD_TEXT_SIZE];
  admcKeywordText(msgNum, keyword, sizeof keyword);
  return ValidateParam(text, keyword, minimum, takesValue, maximum);
}

// Every byte of an argument that held a secret is overwritten, so that the
// process's command line (/proc/PID/cmdline, ps) no longer shows it.
void wipeArgument(char *argument) { std::memset(argument, 0, std::strlen(argument)); }

// Whether the keyword part of a switch (after its first character)
// abbreviates the password switch: such an argument is never shown and is
// wiped, whether or not it is a valid password switch.
bool namesPassword(const char *switchText) {
  char keyword[KEYWORD_TEXT_SIZE];
  admcKeywordText(18008, keyword, sizeof keyword);
  char typed[KEYWORD_TEXT_SIZE];
  // Only the part before '=' is compared, so an argument counts as the password switch even with
  // an empty or overlong value. With a keyword of N letters, 2 to N correct letters match; fewer,
  // more or a differing letter give false.
  size_t length = std::strcspn(switchText, "=");
  if (length == 0 || length >= sizeof typed) return false;
  std::memcpy(typed, switchText, length);
  typed[length] = '\0';
  StrUpper(typed);
  return length >= PASSWORD_MINIMUM && std::strncmp(typed, keyword, length) == 0 && length <= std::strlen(keyword);
}

// The text after the first '=' of a switch.
const char *switchValue(const char *text) {
  const char *equals = std::strchr(text, '=');
  return equals != nullptr ? equals + 1 : "";
}

// The display-mode switch: 1 when its value names a layout.
bool setDisplayMode(const char *text) {
  const char *value = switchValue(text);
  // The value is itself matched as a keyword of at least 3 letters that takes no value, so a
  // second '=' in it is refused. Mode 1 keeps the columns of a table side by side even when they
  // do not fit; mode 2 forces the list layout.
  if (matchesKeyword(value, 18050, 3, 0, 0)) {
    displayMode = 1;
    return true;
  }
  if (matchesKeyword(value, 18051, 3, 0, 0)) {
    displayMode = 2;
    return true;
  }
  return false;
}

// Acts on a matched switch; false when the argument is to be taken as a
// general option after all.
bool applySwitch(int action, char *argument) {
  const char *text = argument + 1;
  clientOptions *values = optionValues();
  switch (action) {
    case SW_ID:
      strCopyBounded(values->machineName, sizeof values->machineName, switchValue(text));
      UpperCase(values->machineName);
      wipeArgument(argument);
      return true;
    case SW_PASSWORD:
      strCopyBounded(values->curVerifier, sizeof values->curVerifier, switchValue(text));
      UpperCase(values->curVerifier);
      wipeArgument(argument);
      return true;
    case SW_NOCONFIRM: justdoit = 1; return true;
    case SW_TRACERESET: trReset(); return true;
    case SW_CONSOLE: mode = ADM_MODE_CONSOLE; return true;
    case SW_MOUNT: mode = ADM_MODE_MOUNT; return true;
    case SW_ITEMCOMMIT: itemcommit = 1; return true;
    case SW_OUTFILE:
      strCopyBounded(outfile, sizeof outfile, switchValue(text));
      // Set before the call because OpenOutputFile clears fileout again when the file cannot be
      // opened. The code is kept in fileopenrc and does not stop the parsing; admcMain acts on it
      // later, when the final mode is known.
      fileout = 1;
      fileopenrc = OpenOutputFile(outfile);
      return true;
    case SW_BATCHREDIRECT: batchRedirectOutput = 1; return true;
    case SW_QUIET: quietmode = 1; return true;
    case SW_ECHOALL: echoall = 1; return true;
    case SW_COMMADELIM: commadelim = 1; return true;
    case SW_TABDELIM: tabdelim = 1; return true;
    case SW_DISPLAYMODE: return setDisplayMode(text);
    default: return false;
  }
}

// A switch that is none of the client's own: a general client option,
// checked and stored by the option object. Its code (0 or 9).
int generalOption(int number, char *argument) {
  bool secret = namesPassword(argument + 1);
  char shown[ARGUMENT_MAX + 1];
  if (secret) {
    size_t keywordLength = std::strcspn(argument + 1, "=");
    // The message keeps the keyword as typed but shows eight asterisks for the value, whatever its
    // length, so the length is not revealed either.
    std::snprintf(shown, sizeof shown, "%.*s=********", static_cast<int>(keywordLength), argument + 1);
  } else {
    strCopyBounded(shown, sizeof shown, argument + 1);
  }
  char keyword[ARGUMENT_MAX + 1];
  char value[ARGUMENT_MAX + 1];
  const char *equals = std::strchr(argument + 1, '=');
  size_t keywordLength = equals != nullptr ? static_cast<size_t>(equals - (argument + 1)) : std::strlen(argument + 1);
  std::memcpy(keyword, argument + 1, keywordLength);
  keyword[keywordLength] = '\0';
  strCopyBounded(value, sizeof value, equals != nullptr ? equals + 1 : "");
  if (secret) wipeArgument(argument);
  StrUpper(keyword);
  int rc = 0;
  // A leading '/' is good only for the client's own switches, and LANGUAGE, abbreviated to 4
  // letters or more, is not taken from the command line. Both give code 9 even if the option
  // object accepts the value.
  if (argument[0] == '/' || (std::strlen(keyword) >= 4 && Abbrev(keyword, "LANGUAGE", 4))) {
    OutMsgFlagged(0, NL_CHECKED(8017, number, static_cast<const char *>(shown)));
    rc = 9;
  }
  if (optValidateOption(optionObjectP, value, keyword, 0, 1, OPT_SOURCE_APPLICATION) != 0) {
    OutMsgFlagged(0, NL_CHECKED(8017, number, static_cast<const char *>(shown)));
    rc = 9;
  }
  std::memset(value, 0, sizeof value);
  return rc;
}

// The first command word: the one-shot command begins.
int commandWord(const char *argument) {
  int rc = 0;
  const clientOptions *values = optionValues();
  if (mode == ADM_MODE_CONSOLE) {
    OutMsgFlagged(0, NL_CHECKED(8018));
    rc = 10;
  } else if (mode == ADM_MODE_MOUNT) {
    OutMsgFlagged(0, NL_CHECKED(8036));
    rc = 10;
  } else if (values->machineName[0] == '\0' || values->curVerifier[0] == '\0') {
    OutMsgFlagged(0, NL_CHECKED(8019));
    rc = 11;
  }
  // The mode changes even after an error, so that ParseCommandLine appends the following words to
  // fullcmd and does not report the same error again for each of them.
  mode = ADM_MODE_ONESHOT;
  strCopyBounded(fullcmd, sizeof fullcmd, argument);
  return rc;
}

// Shows an options-file failure and gives its code.
int optionsFileFailure(int rc, const optError *error) {
  DisplayOptionErrMsg(error->rc != 0 ? error->rc : rc, error->lineNumber, error->token, error->lineText,
                      error->fileName);
  return error->rc != 0 ? error->rc : rc;
}

}  // namespace

// ---- Switches and options ----------------------------------------------------------

int ValidateParam(const char *text, const char *keyword, int minimum, int takesValue, int maximum) {
  // 1.
  if (std::strlen(text) > PARAM_TEXT_MAX) return 0;
  // 2.
  char copy[PARAM_TEXT_MAX + 1];
  if (ParseString(copy, text) < 0) return 0;
  UpperCase(copy);
  // 3.
  char *equals = std::strchr(copy, '=');
  if (equals != nullptr) {
    // A value is refused where the keyword takes none, and must have 1 to maximum characters where
    // it takes one. With maximum 6, a six-character value passes and a seven-character one gives
    // 0.
    if (!takesValue || equals[1] == '\0' || static_cast<int>(std::strlen(equals + 1)) > maximum) return 0;
    *equals = '\0';
  } else if (takesValue) {
    return 0;
  }
  // 4.
  size_t typed = std::strlen(copy);
  // Any abbreviation from minimum letters up to the whole keyword matches. For a 7-letter keyword
  // with minimum 3, 3 to 7 correct letters return 1, while 2 or 8 letters return 0.
  if (static_cast<int>(typed) < minimum || typed > std::strlen(keyword)) return 0;
  return std::strncmp(copy, keyword, typed) == 0 ? 1 : 0;
}

// Letters inside quotes stay as typed, and the quotes remain in the text. A quote is closed only
// by the same mark, so ab'c"d'e becomes AB'c"d'E. An unclosed quote protects everything up to the
// end.
void UpperCase(char *text) {
  char quote = '\0';
  for (char *at = text; *at != '\0'; ++at) {
    if (quote != '\0') {
      if (*at == quote) quote = '\0';
    } else if (*at == '"' || *at == '\'') {
      quote = *at;
    } else if (*at >= 'a' && *at <= 'z') {
      *at = static_cast<char>(*at - 'a' + 'A');
    }
  }
}

void ConvertFileName(char *) {}

int ParseCommandLine(int argc, char **argv) {
  int rc = 0;
  for (int number = 1; number < argc; ++number) {
    char *argument = argv[number];
    size_t length = std::strlen(argument);
    // 1.
    if (length > ARGUMENT_MAX) {
      if (namesPassword(argument + 1)) {
        wipeArgument(argument);
        OutMsgFlagged(0, NL_CHECKED(8016, number, "********"));
      } else {
        OutMsgFlagged(0, NL_CHECKED(8016, number, static_cast<const char *>(argument)));
      }
      rc = 8;
      continue;
    }
    // 2.
    if (mode == ADM_MODE_ONESHOT) {
      size_t used = std::strlen(fullcmd);
      // Once the command has begun, later arguments within the length limit belong to it, even one
      // that starts with '-'. The sum counts the text so far, one blank and the argument, and
      // keeps the last byte for the terminating zero. A command that is too long ends the parsing
      // at once.
      if (used + 1 + length > ADM_COMMAND_SIZE - 1) {
        OutMsgFlagged(0, NL_CHECKED(8028, ADM_COMMAND_SIZE));
        return 8;
      }
      fullcmd[used] = ' ';
      std::memcpy(fullcmd + used + 1, argument, length + 1);
      continue;
    }
    // 3.
    if (argument[0] == '-' || argument[0] == '/') {
      bool matched = false;
      for (const switchRow &row : switchTable) {
        // A valueMax of 0 means that the switch takes no value, so the row does not match an
        // argument with '='. An output file name of more than 100 characters fits neither 18013
        // row and ends up in generalOption.
        if (!matchesKeyword(argument + 1, row.keyword, row.minimum, row.valueMax > 0, row.valueMax)) continue;
        matched = applySwitch(row.action, argument);
        break;
      }
      if (!matched) {
        int optionRc = generalOption(number, argument);
        if (optionRc != 0) rc = optionRc;
      }
      continue;
    }
    // 4.
    int wordRc = commandWord(argument);
    if (wordRc != 0) rc = wordRc;
  }
  return rc;
}

int ProcessAllOptions(int argc, char **argv) {
  // 1.
  optError *error = new_optError();
  if (error == nullptr) {
    DisplayOptionErrMsg(RC_NO_MEMORY, 0, "", "", "");
    return RC_NO_MEMORY;
  }
  char path[OPT_LONG_PATH_SIZE] = "";
  int rc = optProcessOptions(optionObjectP, 1, path, 1, error);
  if (rc != 0) rc = optionsFileFailure(rc, error);
  // 2.
  if (rc == 0) rc = ParseCommandLine(argc, argv);
  // 3.
  if (rc == 0) {
    // Cleared before reuse: optionsFileFailure prefers the code stored in the object, so one left
    // from the first pass would be reported for the second.
    error->optErrorReset(error);
    rc = optProcessOptions(optionObjectP, 2, "", 1, error);
    if (rc != 0) rc = optionsFileFailure(rc, error);
  }
  // 4.
  error->delete_optError(error);
  return rc;
}

void DisplayOptionErrMsg(int rc, int lineNumber, const char *keyword, const char *lineText, const char *fileName) {
  const char *file = fileName != nullptr ? fileName : "";
  switch (rc) {
    case 0: return;
    case 102: OutMsgFlagged(0, NL_CHECKED(8012)); return;
    case 148: OutMsgFlagged(0, NL_CHECKED(1042)); return;
    case 149: OutMsgFlagged(0, NL_CHECKED(1041)); return;
    case 400: OutMsgFlagged(0, NL_CHECKED(1038, keyword != nullptr ? keyword : "")); return;
    case 405: OutMsgFlagged(0, NL_CHECKED(8014)); return;
    case 406: OutMsgFlagged(0, NL_CHECKED(1035, file)); return;
    case 409: OutMsgFlagged(0, NL_CHECKED(1217)); return;
    case 410:
      OutMsgFlagged(0, NL_CHECKED(1036, keyword != nullptr ? keyword : "", file, lineNumber, lineText != nullptr ? lineText : ""));
      return;
    case 411: OutMsgFlagged(0, NL_CHECKED(1039)); return;
    case 412: OutMsgFlagged(0, NL_CHECKED(1040)); return;
    default: OutMsgFlagged(0, NL_CHECKED(8015, file, rc)); return;
  }
}

int OpenOutputFile(const char *fileName) {
  int descriptor = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  FILE *stream = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
  if (stream == nullptr) {
    // When fdopen fails, the descriptor still belongs to this function and must be closed here;
    // after a success, closing the stream closes it.
    if (descriptor >= 0) close(descriptor);
    fileout = 0;
    OutMsgFlagged(0, NL_CHECKED(8020, fileName));
    return 8;
  }
  // Unbuffered, so each write goes to the file at once; setvbuf must come before any output on the
  // stream. The former outlist is closed only after the new file is open, so a failed open leaves
  // it in use.
  setvbuf(stream, nullptr, _IONBF, 0);
  if (outlist != nullptr) std::fclose(outlist);
  outlist = stream;
  return 0;
}

// ---- The program ------------------------------------------------------------------------

int admcMain(int argc, char **argv) {
  // 1.
  if (kvCoreInit() != 0 || getNlsGlobalObjectHandle() == nullptr || new_TraceObject() != 0) ExitProgram(RC_NO_MEMORY);
  psInitialization(argv);
  // 2.
  InitializeEnvironment();
  // 3.
  optionObjectP = new_optionObject(ctCLAdmin, nullptr);
  if (optionObjectP == nullptr) ExitProgram(RC_NO_MEMORY);
  clientOptions *values = optionObjectP->optGetOptionP(optionObjectP);
  values->optionObject = optionObjectP;
  kvGetSystemInfo();
  optEnvVarInit(optionObjectP);
  trReset();
  // 4.
  int rc = nlinit(values->language, 10, values->error_log);
  // The messages are needed before ProcessAllOptions, because its errors and even the keywords of
  // the switches are texts of the repository.
  if (rc != 0) ExitClient2(nullptr, rc);
  // 5.
  rc = ProcessAllOptions(argc, argv);
  if (rc != 0) ExitClient(nullptr, rc);
  // 6.
  rc = nlinit(values->language, 10, values->error_log);
  // Loaded a second time from the same fields, since the options may have changed the language or
  // the error log after step 4.
  if (rc != 0) ExitClient2(nullptr, rc);
  // 7.
  Sess_o *sess = new_SessionObject(values);
  if (sess == nullptr) {
    DisplayErrorMessage(RC_NO_MEMORY);
    ExitClient(nullptr, RC_NO_MEMORY);
  }
  if (mode == ADM_MODE_ONESHOT) sessSetBool(sess, SESS_KEY_NO_REPROMPT, bTrue);
  staticSessP = sess;
  psSetpswdA();
  // 8.
  OutMsgFlagged(0, NL_CHECKED(18000, 3, 1, 0, 8));
  // 9.
  if (fileopenrc != 0) {
    // A one-shot command whose output file could not be opened ends here. The other modes go on
    // without the file, with batch redirection switched off.
    if (mode == ADM_MODE_ONESHOT) {
      OutMsgFlagged(0, NL_CHECKED(8021));
      ExitClient(sess, fileopenrc);
    }
    batchRedirectOutput = 0;
    OutMsgFlagged(0, NL_CHECKED(8022));
  }
  // 10.
  if (Trace[TR_GENERAL]) trNlsPrintf(TRACE_SRC, NL_CHECKED(18030));
  // 11.
  SetBreakHandler();
  if (echoall) DisplayProcessingOptions();
  // 12.
  rc = EstablishServerSession(sess);
  if (rc != 0) {
    OutMsgFlagged(0, NL_CHECKED(8023));
    ExitClient(sess, rc);
  }
  // 13.
  maxrc = fileopenrc;
  char text[NL_MSG_BUFFER_SIZE];
  nlsprintf(text, NL_CHECKED(18001));
  strCopyBounded(CommitCmd, sizeof CommitCmd, text);
  nlsprintf(text, NL_CHECKED(18002));
  strCopyBounded(RollbackCmd, sizeof RollbackCmd, text);
  // 14.
  if (mode == ADM_MODE_CONSOLE)
    ConsoleModeProcessing(sess);
  else if (mode == ADM_MODE_MOUNT)
    MountModeProcessing(sess);
  else
    CommandModeProcessing(sess);
  // 15.
  ExitClient(sess, maxrc);
}
