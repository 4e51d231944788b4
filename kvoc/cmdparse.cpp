// The command-line parser: one command line (the program's own, a line
// typed in the loop, a macro line or a scheduled command) becomes the
// command, sub-command, operands and option fields of the control block.

#include <cstdio>
#include <cstring>

#include "cmdtable.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "operands.h"
#include "options.h"
#include "session.h"
#include "signon.h"
#include "strutil.h"
#include "termutil.h"
#include "trace.h"

namespace {

// Only the first byte of a word is compared with this, and ParseCommand makes the test before it
// upper-cases or looks in cmdTable, so no table row is needed for CMD_ESCAPE.
constexpr char ESCAPE_BYTE = 0x1b;
// Eight stars whatever the length of the real value, so messages and the trace do not reveal how
// long a password is.
constexpr char HIDDEN_VALUE[] = "********";

// The four options that a loop command changes for itself only.
struct persistentOptionBlock {
  // These fields mirror subdir, replace, PromptOnScroll and ScrollLines of clientOptions.
  // SetPersistentOptionBlock copies them in both directions, so a field added here needs a line in
  // each of its two branches.
  int32_t subdir;
  int32_t replace;
  kvBool_t scrollPrompt;
  int32_t scrollLines;
};
// Allocated by the first full parse and kept for the later ones, and released by
// clcFreePersistentOptionBlock. While it is NULL, SetPersistentOptionBlock does nothing.
persistentOptionBlock *persistentoptionBlockDefault = nullptr;

// NULL as long as there is no option object.
clientOptions *optionValues() { return optionObjectP != nullptr ? optionObjectP->options : nullptr; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether keyword (upper case, without the dash) names the PASSWORD option.
bool namesPassword(const char *keyword, size_t length) {
  // PASSWORD may be shortened to three letters: "PAS" to "PASSWORD" match, "PA" and anything
  // longer than eight characters do not. The length bound also keeps the strncmp below within the
  // literal.
  if (length < 3 || length > 8) return false;
  return std::strncmp(keyword, "PASSWORD", length) == 0;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// Whether the option token "-keyword[=value]" is a password option (it may
// stand in quotes).
bool isPasswordToken(const char *token) {
  // Only the opening quote is skipped, because the scan below ends at the equals sign or a blank
  // and never reaches the closing one.
  if (isQuote(token[0])) ++token;
  if (token[0] != '-') return false;
  char keyword[16];
  size_t length = 0;
  for (const char *at = token + 1; *at != '\0' && *at != '=' && !isBlank(*at); ++at) {
    // The buffer holds 15 characters and the terminator. A longer keyword cannot be PASSWORD, so
    // giving up here loses nothing.
    if (length + 1 >= sizeof keyword) return false;
    char c = *at;
    keyword[length++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  keyword[length] = '\0';
  return namesPassword(keyword, length);
}

// ---- Step 1 of a parse -----------------------------------------------------------

void resetCommandFields(kvocControlBlock *cb) {
  // Every parse starts here, even one that then finds no line to read, so a finished macro or an
  // empty line leaves CMD_NONE behind and not the previous command.
  cb->command = CMD_NONE;
  cb->subCommand = 0;
  cb->inactive = cb->dirsOnly = cb->filesOnly = cb->latest = cb->pick = 0;
  cb->restartableRestore = 0;
  cb->detail = 0;
  cb->fromDateGiven = cb->toDateGiven = cb->pitDateGiven = 0;
  cb->ifNewer = cb->deleteFiles = cb->incrByDate = cb->volInformation = cb->noPrompt = 0;
  std::memset(&cb->fromDate, 0, sizeof cb->fromDate);
  std::memset(&cb->toDate, 0, sizeof cb->toDate);
  std::memset(&cb->pitDate, 0, sizeof cb->pitDate);
  // The end dates begin at 23:59:59 and fromDate at 00:00:00, so that a range given without times
  // reaches from the start of its first day to the end of its last. TOTIME and PITTIME write into
  // the same structures.
  cb->toDate.hour = cb->pitDate.hour = 23;
  cb->toDate.minute = cb->pitDate.minute = 59;
  cb->toDate.second = cb->pitDate.second = 59;
  cb->fromNode[0] = '\0';
  cb->fromOwner[0] = '\0';
  // The same value that preservePathMode gives for PARTIAL or SUBTREE, so leaving the option out
  // means partial.
  cb->preservePath = 1;
  cb->traceStatusFilter = 'g';
  clientOptions *values = optionValues();
  if (values != nullptr) {
    // The name is the heap copy made for OPT_ARCHMC and belongs to the option block. It holds for
    // one command only, and classP is cleared together with it so that it cannot outlive the name
    // it goes with.
    if (values->archMC.name != nullptr) KVO_FREE(values->archMC.name);
    values->archMC.name = nullptr;
    values->archMC.classP = nullptr;
  }
}

// ---- Tokens ------------------------------------------------------------------------

// Message 1125 for the text from the token at start and the quoting error;
// a password in it is shown hidden (secret: the token itself is one).
int quoteError(const char *start, bool secret) {
  char shown[KVOC_LINE_SIZE];
  // The text passed in starts at the faulty token, so clcHideSecrets would not see the words SET
  // PASSWORD in front of it and would print the password. The caller has to say so with this flag.
  if (secret)
    strCopyBounded(shown, sizeof shown, HIDDEN_VALUE);
  else
    clcHideSecrets(start, shown, sizeof shown);
  nlfprintf(stderr, NL_CHECKED(1125, static_cast<const char *>(shown)));
  return RC_QUOTE_ERROR;
}

// Whether the next operand is a word of SET PASSWORD.
bool operandIsSecret(const kvocControlBlock *cb) { return cb->command == CMD_SET && cb->subCommand == SUB_PASSWORD; }

// The parse of one line, with its cursor in the command line buffer.
struct lineParse {
  // The operands point into the command line buffer of this block, so they are valid only until
  // the next line is read into it.
  kvocControlBlock *cb;
  // Moves forward only. Text before it may already be cut into tokens by NUL bytes, text from it
  // on is still as typed.
  char *cursor;
  // NULL for CMD_ESCAPE, otherwise a row of cmdTable, which supplies the command's name for
  // messages and its list of allowed options.
  const kvocCommandRow *row;     // the command's row
  const kvocCommandRow *subRow;  // the sub-command's row, or NULL
};

// Cuts the next plain token out of the buffer (in place) and gives its
// start, the opening quote dropped and a closing double quote removed;
// NULL at the end of the line. rc receives 177 for an unmatched quote.
char *cutToken(lineParse *parse, int *rc) {
  *rc = 0;
  char *at = parse->cursor;
  while (isBlank(*at)) ++at;
  if (*at == '\0') {
    parse->cursor = at;
    return nullptr;
  }
  char *start = at;
  if (*at == '"' || *at == '\'') {
    char quote = *at;
    // The search is for the same kind of quote that opened the token, so "it's" in double quotes
    // stays one token. There is no escape for a quote inside.
    char *close = std::strchr(at + 1, quote);
    if (close == nullptr) {
      *rc = quoteError(start, operandIsSecret(parse->cb));
      return nullptr;
    }
    *close = '\0';
    // A quoted token ends at its closing quote even when no blank follows: "a"b gives the operand
    // a and then the operand b.
    parse->cursor = close + 1;
    return start + 1;
  }
  while (*at != '\0' && !isBlank(*at)) ++at;
  // The blank becomes the terminator and the cursor goes past it. At the end of the line the
  // cursor must stay on the final NUL, or the next scan would run beyond the text.
  if (*at != '\0') *at++ = '\0';
  parse->cursor = at;
  return start;
}

// ---- The command word ----------------------------------------------------------------

// Copies the first word of text into word (size bytes) without changing text.
void peekWord(const char *text, char *word, size_t size) {
  while (isBlank(*text)) ++text;
  // Cut to size - 1 characters. The line itself stays whole because parseCommandWord may have to
  // read the same word again as an operand or option of the default command.
  size_t length = 0;
  while (text[length] != '\0' && !isBlank(text[length]) && length + 1 < size) ++length;
  std::memcpy(word, text, length);
  word[length] = '\0';
}

// Moves the cursor past the first word.
void skipWord(lineParse *parse) {
  // Writes no terminator, unlike cutToken, since nobody keeps a pointer to the command word.
  char *at = parse->cursor;
  while (isBlank(*at)) ++at;
  while (*at != '\0' && !isBlank(*at)) ++at;
  parse->cursor = at;
}

// In both states the lines come from argSetup and not from the program's arguments, and a line
// without a known command is an error instead of a call for the default command.
bool inLoopOrMacro(const kvocControlBlock *cb) { return cb->loop != 0 || cb->macroDepth > 0; }

// Step 1 of the command word: the command of the first word, or the default
// command. 0 when a command was found, else the parse's result.
int parseCommandWord(lineParse *parse) {
  kvocControlBlock *cb = parse->cb;
  char word[KVOC_LINE_SIZE];
  peekWord(parse->cursor, word, sizeof word);
  int row = -1;
  int code = ParseCommand(word, &row);
  // The escape byte ends the parse at once: the line is emptied, no row is set, and
  // clcParseCmdLine returns before it looks for sub-commands or operands.
  if (code == CMD_ESCAPE) {
    cb->command = CMD_ESCAPE;
    parse->row = nullptr;
    *parse->cursor = '\0';
    return 0;
  }
  if (code != 0) {
    skipWord(parse);
  } else {
    // The default command is for the program's own command line only. Using it here would turn a
    // mistyped command in the loop into another command.
    if (inLoopOrMacro(cb)) {
      nlprintf(NL_CHECKED(1141, static_cast<const char *>(word)));
      return -1;
    }
    clientOptions *values = optionValues();
    const char *fallback = values != nullptr && values->kvocDefaultCommand[0] != '\0' ? values->kvocDefaultCommand : "LOOP";
    code = ParseCommand(fallback, &row);
    // The fallback comes from an option and can itself be unknown, or be SCHEDULE while the
    // scheduler runs, which ParseCommand also answers with 0. The message then names the fallback
    // and not the typed word.
    if (code == 0 || code == CMD_ESCAPE) {
      nlprintf(NL_CHECKED(1141, fallback));
      return -1;
    }
    // The whole line belongs to the default command: the first word is read again.
  }
  cb->command = code;
  // row is valid here because each path with code 0 has returned, and ParseCommand sets the index
  // whenever it returns a table code.
  parse->row = &cmdTable[row];
  return 0;
}

// Step 2: the sub-command word of QUERY, DELETE, SET, CANCEL and RESTART.
int parseSubCommandWord(lineParse *parse) {
  kvocControlBlock *cb = parse->cb;
  const kvocSubTable *table = kvcSubTableOf(cb->command);
  // A command without a sub-command table passes through with subCommand still 0 and the cursor
  // unmoved.
  if (table == nullptr) return 0;
  char *at = parse->cursor;
  while (isBlank(*at)) ++at;
  // An option or a double quote in this place means the sub-command was left out, so the message
  // asks for it instead of calling the text an unknown sub-command.
  if (*at == '\0' || *at == '-' || *at == '"') {
    nlprintf(NL_CHECKED(1138, parse->row->name));
    return -1;
  }
  int rc = 0;
  char *word = cutToken(parse, &rc);
  if (word == nullptr) return rc != 0 ? rc : -1;
  if (getParsingSpace(&cb->operands, &cb->operandCount, &cb->operandCapacity) != 0) {
    nlfprintf(stderr, NL_CHECKED(1075));
    return RC_NO_MEMORY;
  }
  // The sub-command word takes operand slot 0, so the user's own operands of these commands start
  // at index 1. The limits in operandRuleOf count this slot too.
  cb->operands[cb->operandCount++] = word;
  int row = -1;
  cb->subCommand = ParseSubCommand(word, table->rows, table->count, &row);
  // 0 means not found, so no row of a sub-command table may use 0 as its code.
  if (cb->subCommand == 0) {
    nlprintf(NL_CHECKED(1139, static_cast<const char *>(word), parse->row->name));
    return -1;
  }
  parse->subRow = &table->rows[row];
  return 0;
}

// ---- Operands --------------------------------------------------------------------------

enum operandRule { OPERAND_REFUSED, OPERAND_TOO_MANY, OPERAND_TAKEN, OPERAND_CHECKED, OPERAND_IGNORED };

// What the operand rules say about one more operand.
operandRule operandRuleOf(const kvocControlBlock *cb) {
  // The count before the new operand is added, so "count > 1" refuses the third entry. For QUERY
  // and DELETE the sub-command word is one of the entries, which leaves one operand for the user;
  // RESTORE and RETRIEVE have no such word and take two.
  int count = cb->operandCount;
  switch (cb->command) {
    case CMD_HELP:
    case CMD_LOOP:
    case CMD_CANCEL:
    // The sub-command word of CANCEL and RESTART was stored by parseSubCommandWord without passing
    // through here, so what is refused is a word after it.
    case CMD_RESTART: return OPERAND_REFUSED;
    case CMD_SCHEDULE:
    case CMD_MACRO: return count > 0 ? OPERAND_TOO_MANY : OPERAND_TAKEN;
    case CMD_RESTORE:
    case CMD_RETRIEVE: return count > 1 ? OPERAND_TOO_MANY : OPERAND_CHECKED;
    case CMD_QUERY:
      switch (cb->subCommand) {
        case SUB_ACCESS:
        case SUB_FILESPACE:
        case SUB_MGMTCLASS:
        case SUB_OPTIONS:
        case SUB_RESTORE:
        case SUB_SCHEDULE:
        case SUB_TRACESTATUS: return OPERAND_REFUSED;
        default: return count > 1 ? OPERAND_TOO_MANY : OPERAND_CHECKED;
      }
    case CMD_DELETE:
      if (cb->subCommand == SUB_ARCHIVE) return count > 1 ? OPERAND_TOO_MANY : OPERAND_TAKEN;
      return OPERAND_REFUSED;
    case CMD_SET:
      // With the sub-command word in slot 0 this allows five more words for SET ACCESS, and the
      // line below allows three for the other SET commands.
      if (cb->subCommand == SUB_ACCESS) return count > 5 ? OPERAND_TOO_MANY : OPERAND_TAKEN;
      return count > 3 ? OPERAND_TOO_MANY : OPERAND_TAKEN;
    case CMD_ESCAPE: return OPERAND_IGNORED;
    // Up to 20 operands for the remaining commands: the 20th arrives with a count of 19 and is
    // taken, the 21st is refused.
    default: return count > 19 ? OPERAND_TOO_MANY : OPERAND_CHECKED;
  }
}

int parseOperand(lineParse *parse) {
  kvocControlBlock *cb = parse->cb;
  char *start = parse->cursor;
  while (isBlank(*start)) ++start;
  // The rule is looked up before the token is cut, so a surplus operand is reported without
  // changing the line.
  switch (operandRuleOf(cb)) {
    case OPERAND_IGNORED: *parse->cursor = '\0'; return 0;
    case OPERAND_REFUSED: {
      int rc = 0;
      char *token = cutToken(parse, &rc);
      if (token == nullptr) return rc;
      nlprintf(NL_CHECKED(1038, static_cast<const char *>(token)));
      nlprintf(NL_CHECKED(1820));
      return -1;
    }
    case OPERAND_TOO_MANY:
      nlfprintf(stderr, NL_CHECKED(1102));
      nlfprintf(stderr, NL_CHECKED(1133));
      return -1;
    // The session check runs before the operand is stored. It returns nothing, so the parse goes
    // on after a failed check, which has by then been reported.
    case OPERAND_CHECKED: clcParseCheckSession(); break;
    case OPERAND_TAKEN: break;
  }
  int rc = 0;
  char *token = cutToken(parse, &rc);
  if (token == nullptr) return rc;
  // Must come before the store below, which writes to the slot at operandCount without a check of
  // its own.
  if (getParsingSpace(&cb->operands, &cb->operandCount, &cb->operandCapacity) != 0) {
    nlfprintf(stderr, NL_CHECKED(1075));
    return RC_NO_MEMORY;
  }
  cb->operands[cb->operandCount++] = token;
  return 0;
}

// ---- Options -------------------------------------------------------------------------------

// An option token split into keyword and value.
struct optionToken {
  // The 16 extra bytes leave room for the hidden form: a dash, a keyword of up to KVOC_LINE_SIZE -
  // 1 characters, an equals sign, eight stars and the terminator come to KVOC_LINE_SIZE + 10.
  char typed[KVOC_LINE_SIZE + 16];  // as typed, for messages (a password value hidden)
  char keyword[KVOC_LINE_SIZE];  // upper case, without the dash
  char value[KVOC_LINE_SIZE];
};

// Step 1: reads "-keyword[=value]" from the cursor. 0 or the quoting error.
int readOption(lineParse *parse, optionToken *option) {
  // Expects a dash as the first character that is not blank, which parseRest has tested. The
  // keyword length below depends on it.
  char *at = parse->cursor;
  while (isBlank(*at)) ++at;
  char *start = at;
  while (*at != '\0' && *at != '=' && !isBlank(*at)) ++at;
  // One less for the dash: for "-subdir=yes" the scan stops 7 characters on, which leaves 6 for
  // "subdir".
  size_t keywordLength = static_cast<size_t>(at - start) - 1;
  std::memcpy(option->keyword, start + 1, keywordLength);
  option->keyword[keywordLength] = '\0';
  option->value[0] = '\0';
  if (*at == '=') {
    char *valueStart = ++at;
    // A blank straight after the equals sign means an empty value: in "-subdir= yes" the word yes
    // is left for the next round of parseRest and is treated as an operand.
    if (*valueStart != '\0' && !isBlank(*valueStart)) {
      if (GetQuotedToken(&at, option->value) != 0) {
        // The option is shown before the line is cut at the token.
        int rc = quoteError(start, false);
        *parse->cursor = '\0';
        return rc;
      }
    }
  }
  // Taken from the line itself, with its quotes and in the typed case, and before StrUpper changes
  // the keyword, so that messages show what the user wrote.
  size_t typedLength = static_cast<size_t>(at - start);
  std::memcpy(option->typed, start, typedLength);
  option->typed[typedLength] = '\0';
  parse->cursor = at;
  StrUpper(option->keyword);
  // This has to follow StrUpper, because namesPassword compares upper case only. The value field
  // keeps the real password for applyOption.
  if (namesPassword(option->keyword, std::strlen(option->keyword)) && option->value[0] != '\0')
    std::snprintf(option->typed, sizeof option->typed, "-%s=%s", option->keyword, HIDDEN_VALUE);
  return 0;
}

// Tested only when the loop flag is set. In a macro run outside the loop these options go on to
// checkAllowed like the others.
bool loopLocked(uint16_t id) {
  return id == OPT_MACHINENAME || id == OPT_NODENAME || id == OPT_SERVERNAME || id == OPT_TCPPORT ||
         id == OPT_TCPSERVERADDRESS || id == OPT_COMMMETHOD;
}

// Step 6: the allowed-option check. 0 when allowed.
int checkAllowed(const lineParse *parse, uint16_t id, const optionToken *option) {
  // The common options are accepted with every command, so they are looked up before the command's
  // own list, and they pass even where that list is NULL.
  if (kvcListHolds(commonOpts, id)) return 0;
  int command = parse->cb->command;
  const uint16_t *list = nullptr;
  // For these commands the list depends on the sub-command. RESTART also has a sub-command word
  // but is not named here, so its list comes from the command row.
  bool bySubCommand = command == CMD_QUERY || command == CMD_DELETE || command == CMD_SET || command == CMD_CANCEL;
  if (bySubCommand)
    list = parse->subRow != nullptr ? parse->subRow->allowed : nullptr;
  else if (parse->row != nullptr)
    list = parse->row->allowed;
  const char *name = parse->row != nullptr ? parse->row->name : "";
  // No list at all gives RC_OPTION_INVALID, while an option missing from an existing list gives
  // -1. The message is the same, the result differs for the caller.
  if (list == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1108, static_cast<const char *>(option->typed), name));
    return RC_OPTION_INVALID;
  }
  if (!kvcListHolds(list, id)) {
    nlfprintf(stderr, NL_CHECKED(1108, static_cast<const char *>(option->typed), name));
    return -1;
  }
  return 0;
}

// Passes rc through, so a caller can report the option and return its error in one statement.
int invalidValue(const optionToken *option, int rc) {
  nlfprintf(stderr, NL_CHECKED(1107, static_cast<const char *>(option->typed)));
  return rc;
}

// The given flag is set only after a successful parse, so code that sees it set can rely on the
// date.
int parseDateValue(const optionToken *option, nfDate *date, int *given) {
  if (dateParse(option->value, date) != 0) return invalidValue(option, -1);
  *given = 1;
  return 0;
}

// Sets no given flag: a time without its date option leaves the flag of that date at 0.
int parseTimeValue(const optionToken *option, nfDate *date) {
  if (timeParse(option->value, date) != 0) return invalidValue(option, -1);
  return 0;
}

// field must have room for KVOC_NODE_SIZE bytes. An empty or overlong name is refused and not
// shortened, since a cut name could be that of another node or owner.
int copyName(const optionToken *option, char *field) {
  size_t length = std::strlen(option->value);
  if (length < 1 || length > KVOC_NODE_SIZE - 1) return invalidValue(option, -1);
  std::memcpy(field, option->value, length + 1);
  return 0;
}

// PRESERVEPATH's value: 0 to 3, or -1.
int preservePathMode(char *value) {
  // Changes the caller's value in place. The message for a bad mode is not affected, as it prints
  // the separate typed text.
  StrUpper(value);
  if (Abbrev(value, "COMPLETE", 1) || Abbrev(value, "ALL", 3)) return 2;
  if (Abbrev(value, "PARTIAL", 1) || Abbrev(value, "SUBTREE", 3)) return 1;
  // Tested before NOBASE, and NOBASE needs all six letters, so "N" and "NO" mean NONE.
  if (Abbrev(value, "NONE", 1) || Abbrev(value, "FLATTEN", 4)) return 0;
  if (Abbrev(value, "NOBASE", 6)) return 3;
  return -1;
}

// Step 7: the option's action.
int applyOption(lineParse *parse, uint16_t id, optionToken *option) {
  kvocControlBlock *cb = parse->cb;
  switch (id) {
    // Gets this far only outside the loop, where loopLocked does not stop it, and is then refused
    // as an invalid value.
    case OPT_NODENAME: return invalidValue(option, -1);
    // Accepted without any effect in this parse, so a line that carries them is not rejected.
    case OPT_OPTFILE:
    case OPT_POSTNSCHEDULECMD:
    case OPT_POSTSCHEDULECMD:
    case OPT_PRENSCHEDULECMD:
    case OPT_PRESCHEDULECMD: return 0;
    // The same value as the default from resetCommandFields. It matters when ON or OFF stands
    // earlier on the line, as the last of the three wins.
    case OPT_ALL: cb->traceStatusFilter = 'g'; return 0;
    case OPT_ARCHMC: {
      if (option->value[0] == '\0') return invalidValue(option, -1);
      // The value lives in the option token, which parseOption frees, so the option block needs
      // its own copy. The old name is released only after the copy has succeeded, so a failure
      // leaves the former one in place.
      char *copy = KVO_STRDUP(option->value);
      if (copy == nullptr) {
        nlfprintf(stderr, NL_CHECKED(1085));
        return -1;
      }
      StrUpper(copy);
      clientOptions *values = optionValues();
      if (values->archMC.name != nullptr) KVO_FREE(values->archMC.name);
      values->archMC.name = copy;
      return 0;
    }
    case OPT_DELETEFILES: cb->deleteFiles = 1; return 0;
    // A longer description is cut to KVOC_DESCRIPTION_MAX characters without a message.
    case OPT_DESCRIPTION: strCopyBounded(cb->description, KVOC_DESCRIPTION_MAX + 1, option->value); return 0;
    case OPT_DETAIL: cb->detail = 1; return 0;
    case OPT_DIRSONLY: cb->dirsOnly = 1; return 0;
    case OPT_FILESONLY: cb->filesOnly = 1; return 0;
    case OPT_FROMDATE: return parseDateValue(option, &cb->fromDate, &cb->fromDateGiven);
    case OPT_FROMNODE: return copyName(option, cb->fromNode);
    case OPT_FROMOWNER: return copyName(option, cb->fromOwner);
    case OPT_FROMTIME: return parseTimeValue(option, &cb->fromDate);
    case OPT_IFNEWER: cb->ifNewer = 1; return 0;
    case OPT_INACTIVE: cb->inactive = 1; return 0;
    case OPT_INCRBYDATE: cb->incrByDate = 1; return 0;
    case OPT_LATEST: cb->latest = 1; return 0;
    case OPT_NOPROMPT: cb->noPrompt = 1; return 0;
    case OPT_NOTRACE: trReset(); return 0;
    case OPT_OFF: cb->traceStatusFilter = 'f'; return 0;
    case OPT_ON: cb->traceStatusFilter = 'e'; return 0;
    case OPT_PICK: cb->pick = 1; return 0;
    case OPT_PRESERVEPATH: {
      // The mode has to be an int until it is checked: -1 stored straight into the uint16_t field
      // would become 65535.
      int mode = preservePathMode(option->value);
      if (mode < 0) {
        nlprintf(NL_CHECKED(1038, static_cast<const char *>(option->typed)));
        return RC_OPTION_INVALID;
      }
      cb->preservePath = static_cast<uint16_t>(mode);
      return 0;
    }
    case OPT_TODATE: return parseDateValue(option, &cb->toDate, &cb->toDateGiven);
    case OPT_TOTIME: return parseTimeValue(option, &cb->toDate);
    case OPT_VOLINFORMATION: cb->volInformation = 1; return 0;
    case OPT_PITDATE: return parseDateValue(option, &cb->pitDate, &cb->pitDateGiven);
    case OPT_PITTIME: return parseTimeValue(option, &cb->pitDate);
    // Options with no field in the control block go to the option module, which validates them and
    // works on the shared option object. Its error code is passed on, unlike the fixed -1 of the
    // cases above.
    default: {
      int rc = optValidateOption(optionObjectP, option->value, option->keyword, 0, 1, OPT_SOURCE_APPLICATION);
      return rc != 0 ? invalidValue(option, rc) : 0;
    }
  }
}

int parseOption(lineParse *parse) {
  // On the heap because the structure holds three buffers of about a full command line each.
  optionToken *option = static_cast<optionToken *>(KVO_MALLOC(sizeof(optionToken)));
  if (option == nullptr) return RC_NO_MEMORY;
  int rc = readOption(parse, option);
  if (rc == 0) {
    if (Trace[TR_GENERAL]) {
      const char *shown = option->value[0] == '\0' ? "No value supplied" : option->value;
      // The trace gets the same hiding as the messages, since the value field still holds the
      // password as typed.
      if (namesPassword(option->keyword, std::strlen(option->keyword)) && option->value[0] != '\0') shown = HIDDEN_VALUE;
      char keywordShown[KVOC_LINE_SIZE + 2];
      std::snprintf(keywordShown, sizeof keywordShown, "-%s", option->keyword);
      trPrintf(TRACE_SRC, "Argument is: '%s', value: '%s'\n", keywordShown, shown);
    }
    // The order of the tests decides the message: an unknown keyword or LANGUAGE gives 1107, a
    // locked option in the loop 1808, and one that does not belong to the command 1108 from
    // checkAllowed. Only what passes all three is applied.
    uint16_t id = optGetOptionId(option->keyword);
    if (id == OPT_LAST_ENTRY || id == OPT_LANGUAGE) {
      rc = invalidValue(option, RC_OPTION_INVALID);
    } else if (parse->cb->loop != 0 && loopLocked(id)) {
      nlfprintf(stderr, NL_CHECKED(1808, static_cast<const char *>(option->typed)));
      rc = RC_OPTION_INVALID;
    } else {
      rc = checkAllowed(parse, id, option);
      if (rc == 0) rc = applyOption(parse, id, option);
    }
  }
  // Reached on every path once the block exists, failed reads included, because the value may be a
  // password.
  std::memset(option, 0, sizeof *option);
  KVO_FREE(option);
  return rc;
}

// ---- End of the line ---------------------------------------------------------------

int finishLine(kvocControlBlock *cb) {
  // These conflicts can only be judged at the end of the line, as the two options may come in
  // either order.
  if (cb->latest && cb->pick) {
    nlfprintf(stderr, NL_CHECKED(1117));
    return 1;
  }
  if (cb->dirsOnly && cb->filesOnly) {
    nlfprintf(stderr, NL_CHECKED(1143));
    return 1;
  }
  clientOptions *values = optionValues();
  // Set here and not in resetCommandFields, so while argSetup reads the next line it still has the
  // setting of the last line that was parsed to its end.
  cb->verbose = values != nullptr && values->msgMode == OPT_MSG_VERBOSE ? 1 : 0;
  return 0;
}

// The tokens of the line after its command word.
int parseRest(lineParse *parse) {
  // Each round takes at least one token or returns, which is what ends the loop. Only an unquoted
  // dash makes an option: "-x" in quotes is an operand, and that is how a name with a leading dash
  // can be given.
  for (;;) {
    char *at = parse->cursor;
    while (isBlank(*at)) ++at;
    parse->cursor = at;
    if (*at == '\0') return finishLine(parse->cb);
    int rc = *at == '-' ? parseOption(parse) : parseOperand(parse);
    if (rc != 0) return rc;
  }
}

// Steps 2 to 4: the line to parse. 0 with a line, else the parse's result
// (*done set when the parse ends there).
int getLine(int argc, char **argv, bool *done) {
  kvocControlBlock *cb = &kvocCB;
  *done = false;
  if (inLoopOrMacro(cb)) {
    // -1 means that a macro file has ended and 1 that the line was blank or could not be read into
    // memory. Both end this parse with the command still at CMD_NONE, but only the first returns
    // 0.
    int rc = argSetup(cb->commandLine);
    if (rc == -1) {
      *done = true;
      return 0;
    }
    if (rc == 1) {
      *done = true;
      return 1;
    }
    return 0;
  }
  NlsGlobalObject *messages = getNlsGlobalObjectHandle();
  // Under the scheduler argv[0] is the complete command and not a program name, so it is copied as
  // it stands and not rebuilt from separate arguments.
  if (messages != nullptr && messages->schedulerFlag != 0 && argc > 0 && argv != nullptr && argv[0] != nullptr) {
    strCopyBounded(cb->commandLine, sizeof cb->commandLine, argv[0]);
    return 0;
  }
  // A line that is already there is kept. remakeCmdLine wipes password values from argv, so
  // building the line a second time would lose them.
  if (cb->commandLine[0] == '\0') remakeCmdLine(argc, argv, cb->commandLine);
  return 0;
}

}  // namespace

// ---- Interfaces ---------------------------------------------------------------------------

int ParseCommand(const char *word, int *row) {
  *row = -1;
  if (word[0] == ESCAPE_BYTE) return CMD_ESCAPE;
  char upper[KVOC_LINE_SIZE];
  strCopyBounded(upper, sizeof upper, word);
  StrUpper(upper);
  // The first row that matches wins, so where two names share an abbreviation the order of
  // cmdTable and the minimum lengths decide.
  for (int index = 0; index < KVOC_COMMAND_ROWS; ++index) {
    if (!Abbrev(upper, cmdTable[index].name, cmdTable[index].minimum)) continue;
    // A running scheduler must not be started again from one of its own commands. The word then
    // counts as unknown, with row still -1.
    if (cmdTable[index].code == CMD_SCHEDULE && kvocCB.running) return 0;
    *row = index;
    return cmdTable[index].code;
  }
  return 0;
}

// Works like ParseCommand on the table it is given, without the escape and scheduler cases. A
// result of 0 comes with a row of -1, which must not be used as an index.
int ParseSubCommand(const char *word, const kvocCommandRow *table, int rows, int *row) {
  char upper[KVOC_LINE_SIZE];
  strCopyBounded(upper, sizeof upper, word);
  StrUpper(upper);
  for (int index = 0; index < rows; ++index) {
    if (Abbrev(upper, table[index].name, table[index].minimum)) {
      *row = index;
      return table[index].code;
    }
  }
  *row = -1;
  return 0;
}

// line must have KVOC_LINE_SIZE bytes. The shell has already removed the quotes, so arguments with
// blanks get new ones, or the tokenizer would split them.
void remakeCmdLine(int argc, char **argv, char *line) {
  size_t used = 0;
  line[0] = '\0';
  auto append = [&](const char *text, size_t length) {
    // Cuts the text so that the terminator still fits. Once the line is full, length becomes 0 and
    // later calls add nothing.
    if (used + length >= KVOC_LINE_SIZE) length = KVOC_LINE_SIZE - 1 - used;
    std::memcpy(line + used, text, length);
    used += length;
    line[used] = '\0';
  };
  for (int index = 1; index < argc; ++index) {
    const char *argument = argv[index];
    bool blanks = std::strpbrk(argument, " \t") != nullptr;
    const char *equals = std::strchr(argument, '=');
    if (!blanks) {
      append(argument, std::strlen(argument));
    } else if (argument[0] == '-' && equals != nullptr) {
      append(argument, static_cast<size_t>(equals - argument) + 1);
      append("\"", 1);
      append(equals + 1, std::strlen(equals + 1));
      append("\"", 1);
    } else {
      append("\"", 1);
      append(argument, std::strlen(argument));
      append("\"", 1);
    }
    append(" ", 1);
  }
  // Must come last, as the values are copied out of argv above and are gone after this.
  clcHidePasswordArguments(argc, argv);
}

void clcHidePasswordArguments(int argc, char **argv) {
  for (int index = 1; index < argc; ++index) {
    char *argument = argv[index];
    char *equals = std::strchr(argument, '=');
    // Only "-keyword=value" arguments are changed. The words of SET PASSWORD typed as separate
    // arguments are not touched here.
    if (argument[0] != '-' || equals == nullptr || !isPasswordToken(argument)) continue;
    // Every byte of the value, so the process's argument list no longer shows it.
    std::memset(equals, 0, std::strlen(equals));
  }
}

void clcParseCheckSession(void) {
  kvocControlBlock *cb = &kvocCB;
  if (cb->sess == nullptr) return;
  // Without a session object there is nothing to check and the function has already returned. A
  // failed check is reported and leaves the saved options as they were.
  int rc = CheckSession(cb->sess, bTrue);
  if (rc != 0) {
    ProcessError2(rc, cb->sess, "", nullptr, nullptr, 0, TRACE_SRC);
    return;
  }
  // Takes the snapshot again from the option values as they stand after the session check, so
  // later commands return to these.
  SetPersistentOptionBlock(PERSIST_SAVE);
}

int SetPersistentOptionBlock(int mode) {
  clientOptions *values = optionValues();
  persistentOptionBlock *block = persistentoptionBlockDefault;
  // Does nothing before the first full parse or without an option object. The result is 0 in every
  // case, so it does not tell whether anything was copied.
  if (values == nullptr || block == nullptr) return 0;
  if (mode == PERSIST_SAVE) {
    block->subdir = values->subdir;
    block->replace = values->replace;
    block->scrollPrompt = values->PromptOnScroll;
    block->scrollLines = values->ScrollLines;
  } else if (mode == PERSIST_RESTORE) {
    values->subdir = block->subdir;
    values->replace = block->replace;
    values->PromptOnScroll = block->scrollPrompt;
    values->ScrollLines = block->scrollLines;
  }
  return 0;
}

// May be called more than once, since the pointer is cleared. A parse after it allocates the block
// again and saves the option values of that moment.
void clcFreePersistentOptionBlock(void) {
  if (persistentoptionBlockDefault != nullptr) KVO_FREE(persistentoptionBlockDefault);
  persistentoptionBlockDefault = nullptr;
}

// Resets the command fields, gets a line, and then works through command word, sub-command word
// and the remaining tokens, each step relying on what the one before left in the cursor and the
// rows. 0 means the line was handled, with CMD_NONE when a macro file has just ended; any other
// value ends the command, 1 also standing for an empty line in the loop or a macro.
int clcParseCmdLine(int argc, char **argv, clPreScanRow *preScan) {
  kvocControlBlock *cb = &kvocCB;
  resetCommandFields(cb);
  bool done = false;
  int rc = getLine(argc, argv, &done);
  if (done) return rc;
  // The pre-scan stops here, before the option snapshot and the command tables are touched. The
  // line stays in the control block, where the later full parse finds it.
  if (preScan != nullptr) return clPreScan(preScan, cb->commandLine);
  if (persistentoptionBlockDefault == nullptr) {
    persistentoptionBlockDefault = static_cast<persistentOptionBlock *>(KVO_CALLOC(1, sizeof(persistentOptionBlock)));
    if (persistentoptionBlockDefault == nullptr) return RC_NO_MEMORY;
    // The first parse saves the values and each later one puts them back before it reads its
    // options. So -subdir=yes on one loop command no longer holds for the next.
    SetPersistentOptionBlock(PERSIST_SAVE);
  } else {
    SetPersistentOptionBlock(PERSIST_RESTORE);
  }
  lineParse parse = {cb, cb->commandLine, nullptr, nullptr};
  char *at = parse.cursor;
  while (isBlank(*at)) ++at;
  // Outside the loop an empty line is not an error: it goes on to parseCommandWord, which chooses
  // the default command.
  if (*at == '\0' && inLoopOrMacro(cb)) return 1;
  rc = parseCommandWord(&parse);
  if (rc != 0) return rc;
  if (cb->command == CMD_ESCAPE) return 0;
  rc = parseSubCommandWord(&parse);
  if (rc != 0) return rc;
  return parseRest(&parse);
}

// ---- Next line and macros -------------------------------------------------------------

void clcHideSecrets(const char *line, char *out, size_t size) {
  // size must be at least 1, because the terminator is written in any case. A line that does not
  // fit is cut.
  size_t used = 0;
  int word = 0;
  bool setCommand = false, hideWords = false;
  const char *at = line;
  auto put = [&](const char *text, size_t length) {
    if (used + length >= size) length = size - 1 - used;
    std::memcpy(out + used, text, length);
    used += length;
  };
  while (*at != '\0') {
    if (isBlank(*at) || *at == '\n') {
      put(at, 1);
      ++at;
      continue;
    }
    // One word, blanks in quotes included (an unmatched quote runs to the end).
    const char *start = at;
    while (*at != '\0' && !isBlank(*at) && *at != '\n') {
      if (isQuote(*at)) {
        const char *close = std::strchr(at + 1, *at);
        // For an unmatched quote this is the last character of the line, so the increment below
        // lands on the terminator and not past it.
        at = close != nullptr ? close : at + std::strlen(at) - 1;
      }
      ++at;
    }
    size_t length = static_cast<size_t>(at - start);
    // Stays empty for a word of 16 or more characters, which is too long to be SET or PASSWORD.
    char upper[16] = "";
    if (length < sizeof upper) {
      std::memcpy(upper, start, length);
      upper[length] = '\0';
      StrUpper(upper);
    }
    // After SET PASSWORD each further word is replaced, while words with a leading dash are
    // treated as options. "set password old new" is shown as "set password ******** ********".
    if (hideWords && start[0] != '-') {
      put(HIDDEN_VALUE, sizeof HIDDEN_VALUE - 1);
    } else if (std::memchr(start, '=', length) != nullptr && isPasswordToken(start)) {
      const char *equals = static_cast<const char *>(std::memchr(start, '=', length));
      put(start, static_cast<size_t>(equals - start) + 1);
      put(HIDDEN_VALUE, sizeof HIDDEN_VALUE - 1);
    } else {
      put(start, length);
    }
    if (word == 0) setCommand = Abbrev(upper, "SET", 3) != 0;
    // Set after the word has been written, so PASSWORD itself stays readable and the hiding starts
    // with the next word.
    if (word == 1 && setCommand && Abbrev(upper, "PASSWORD", 1)) hideWords = true;
    ++word;
  }
  out[used] = '\0';
}

// line must have KVOC_LINE_SIZE bytes. Returns 0 with a trimmed line, 1 for a blank line or no
// memory, and -1 when a macro file has ended. At the end of the main input it finishes the program
// instead.
int argSetup(char *line) {
  kvocControlBlock *cb = &kvocCB;
  bool fromStandardInput = cb->input == stdin || cb->input == nullptr;
  // No prompt is written while a macro supplies the lines or when standard input is not the
  // terminal.
  if (cb->macroDepth == 0 && !clUtIsStdinRedirected()) {
    nlprintf(NL_CHECKED(11001));
    std::fflush(stdout);
  }
  char *read = static_cast<char *>(KVO_MALLOC(KVOC_LINE_SIZE));
  if (read == nullptr) return 1;
  int got;
  if (fromStandardInput) {
    char prompt[64] = "";
    nlsprintf(prompt, NL_CHECKED(11001));
    // Edit gets the width of the prompt already on the screen, so the same message is formatted
    // again here just to measure it.
    got = Edit(cb->lineEditor, read, KVOC_LINE_SIZE, static_cast<int>(std::strlen(prompt))) != nullptr ? 0 : -1;
  } else {
    got = clUtReadLine(cb->input, read, KVOC_LINE_SIZE);
  }
  kvcSafePoint();
  if (got == 0) {
    std::memcpy(line, read, KVOC_LINE_SIZE);
    KVO_FREE(read);
    line[KVOC_LINE_SIZE - 1] = '\0';
    if (cb->verbose && cb->macroDepth > 0) {
      char shown[KVOC_LINE_SIZE];
      // Macro lines are echoed in verbose mode and may contain passwords, so the hidden copy is
      // printed and line stays as read.
      clcHideSecrets(line, shown, sizeof shown);
      std::fputs(shown, stdout);
      if (std::strchr(shown, '\n') == nullptr) std::fputs("\n", stdout);
    }
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    char *start = line;
    while (*start != '\0' && nls.str.isSpace(start)) start = nls.str.charAdv(start);
    if (*start == '\0') {
      line[0] = '\0';
      return 1;
    }
    // Source and target overlap when leading white space is removed, so memcpy would not do. The +
    // 1 moves the terminator too.
    std::memmove(line, start, std::strlen(start) + 1);
    return 0;
  }
  KVO_FREE(read);
  if (cb->macroDepth == 0) {
    if (!clUtIsStdinRedirected()) nlprintf(NL_CHECKED(1116));
    KvcNormalCleanUp(cb);
    // Must not return: the code below would take macroDepth from 0 to -1 and use it as an index.
    clUtExit(0);
  }
  --cb->macroDepth;
  std::fclose(cb->macroFiles[cb->macroDepth]);
  cb->macroFiles[cb->macroDepth] = nullptr;
  // Reading goes on in the macro that called this one, or at standard input after the outermost.
  // input always has to match the top of the macroFiles stack.
  cb->input = cb->macroDepth > 0 ? cb->macroFiles[cb->macroDepth - 1] : stdin;
  return -1;
}

// Only opens the file and makes it the input. Its lines are read afterwards, one per parse, by
// argSetup, which also closes the file at its end, so a macro can call another.
int KvcMacro(void) {
  kvocControlBlock *cb = &kvocCB;
  // Checked before the file is opened, so a refused macro leaves no open file and the store below
  // stays inside macroFiles.
  if (cb->macroDepth >= KVOC_MACRO_DEPTH) {
    nlfprintf(stderr, NL_CHECKED(1145));
    return -1;
  }
  if (cb->operandCount < 1 || cb->operands[0] == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1079));
    return -1;
  }
  FILE *file = std::fopen(cb->operands[0], "re");
  if (file == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1146, static_cast<const char *>(cb->operands[0])));
    return -1;
  }
  // From here on macroDepth is above 0, so inLoopOrMacro sends the next parse to argSetup even if
  // the program is not in the loop.
  cb->macroFiles[cb->macroDepth++] = file;
  cb->input = file;
  return 0;
}
