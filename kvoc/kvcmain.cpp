// The command-line client's spine: start-up in its fixed order, the command
// loop, the dispatcher of one command, and the orderly and interrupted ends.
//
// The signal handler only notes the signal. The interrupt clean-up (message
// 11159, the summary of the interrupted command, terminal and session put
// back, exit -1) runs at the next safe point: a read that the signal
// interrupted, a driver returning, or the next turn of the loop.

#include <cstdio>
#include <cstring>

#include "cmdtable.h"
#include "coreinit.h"
#include "corrtable.h"
#include "filespec.h"
#include "kvoc.h"
#include "kvtypes.h"
#include "mem.h"
#include "mempool.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "operands.h"
#include "prompts.h"
#include "psutil.h"
#include "options.h"
#include "session.h"
#include "strutil.h"
#include "sysinfo.h"
#include "termutil.h"
#include "timers.h"
#include "trace.h"

// The state shared by start-up, the command loop, the drivers and both clean-ups. InitKvocCB
// zeroes it during start-up, so nothing stored before that survives unless it is carried across by
// hand.
kvocControlBlock kvocCB;
kvocStatistics kvocStatVar;

namespace {

// Written by the signal handler and read by ordinary code, hence volatile sig_atomic_t. It is not
// set back to 0 here; cleanedUp is what ends its effect.
volatile sig_atomic_t interruptNoted = 0;
// Created in step 2 of kvcInit and reset before another options pass, so that an error from an
// earlier pass is not reported for a later one.
optError *optionError = nullptr;

// The options that are needed before the options files are read.
clPreScanRow clcLocalOptions[] = {
    {"OPTFILE", nullptr, 7},  {"USELARGEBUFFERS", nullptr, 6}, {"LARGECOMMBUFFERS", nullptr, 8},
    {"TRACEMAX", nullptr, 6}, {"TRACEFILE", nullptr, 7},       {"CLUSTERNODE", nullptr, 7},
    {"NODENAME", nullptr, 3}, {nullptr, nullptr, 0},
};
// Row numbers of clcLocalOptions, so both lists must keep the same order: PRE_NODENAME is 6, the
// row of NODENAME.
enum { PRE_OPTFILE, PRE_USELARGEBUFFERS, PRE_LARGECOMMBUFFERS, PRE_TRACEMAX, PRE_TRACEFILE, PRE_CLUSTERNODE,
       PRE_NODENAME };

// Null until step 5 of kvcInit creates the option object, and again after a clean-up has deleted
// it.
clientOptions *optionValues() { return optionObjectP != nullptr ? optionObjectP->options : nullptr; }

// Ends a failed start-up with the same clean-up as a normal end. That clean-up checks for a null
// session, so it also serves the failures that come before step 19 has made one.
[[noreturn]] void endStartUp(int status) {
  KvcNormalCleanUp(&kvocCB);
  clUtExit(status);
}

void freePreScanValues() {
  // The tracked allocator logs a free of NULL as an error: only what was
  // allocated is freed.
  for (clPreScanRow *row = clcLocalOptions; row->keyword != nullptr; ++row) {
    // The pointer is cleared after the free, because this runs once in start-up and again in the
    // clean-up.
    if (row->value != nullptr) KVO_FREE(row->value);
    row->value = nullptr;
  }
}

// An option given with an empty value counts as not given: both cases return null.
const char *preScanned(int row) {
  const char *value = clcLocalOptions[row].value;
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Step 8: the pre-scanned values; the yes or no word of the buffer options
// is given back for step 10 (-1 when none).
int applyPreScan() {
  int largeBuffers = -1;
  // The later row wins when both options hold a valid word: USELARGEBUFFERS yes with
  // LARGECOMMBUFFERS no gives 0. A word that is neither leaves the earlier result alone.
  for (int row : {PRE_USELARGEBUFFERS, PRE_LARGECOMMBUFFERS}) {
    const char *value = preScanned(row);
    if (value == nullptr) continue;
    char word[64];
    strCopyBounded(word, sizeof word, value);
    int toggle = utilParseToggle(word, 1, 0);
    if (toggle == 1 || toggle == 0) largeBuffers = toggle;
  }
  const struct {
    int row;
    const char *keyword;
  } validated[] = {{PRE_TRACEMAX, "TRACEMAX"}, {PRE_TRACEFILE, "TRACEFILE"}, {PRE_CLUSTERNODE, "CLUSTERNODE"},
                   {PRE_NODENAME, "NODENAME"}};
  clientOptions *values = optionValues();
  for (const auto &option : validated) {
    const char *value = preScanned(option.row);
    if (value == nullptr) continue;
    // The validator works on copies, so the pre-scanned value stays unchanged for the trace file
    // name below.
    char text[KVOC_LINE_SIZE];
    char keyword[32];
    strCopyBounded(text, sizeof text, value);
    strCopyBounded(keyword, sizeof keyword, option.keyword);
    // A value that fails validation is skipped and start-up goes on with the next option; only
    // accepted values reach the three lines below.
    if (optValidateOption(optionObjectP, text, keyword, 0, 1, OPT_SOURCE_APPLICATION) != 0) {
      trReset();
      continue;
    }
    if (option.row == PRE_TRACEFILE) strCopyBounded(values->traceFileName, sizeof values->traceFileName, value);
    if (option.row == PRE_CLUSTERNODE) optSetPreparsedClusterNode(optionObjectP);
    if (option.row == PRE_NODENAME) optSetPreparsedNodename(optionObjectP);
  }
  return largeBuffers;
}

// Step 9: the user options file, once more as the default file when the
// named one cannot be used.
void readUserOptions() {
  clientOptions *values = optionValues();
  // The reader starts from the defaults, which clear the values' own copy
  // of the name: it reads from a copy of its own.
  char named[sizeof values->optFileName];
  strCopyBounded(named, sizeof named, values->optFileName);
  int rc = optProcessOptions(optionObjectP, 1, named, 1, optionError);
  // The retry makes sense only when a name was given; with an empty name the first attempt was
  // already the one for the default file.
  if (rc != 0 && named[0] != '\0') {
    nlfprintf(stderr, NL_CHECKED(1838, static_cast<const char *>(named)));
    nlfprintf(stderr, NL_CHECKED(1841));
    std::fputs("\n", stderr);
    values->optFileName[0] = '\0';
    // Without this reset the report below could show the error of the named file for a failure of
    // the default file.
    optionError->optErrorReset(optionError);
    rc = optProcessOptions(optionObjectP, 1, "", 1, optionError);
  }
  if (rc != 0) {
    // The code in the error record is preferred, and the return code is used when the record holds
    // 0.
    ReportOptionError(optionError->rc != 0 ? optionError->rc : rc, optionError->lineNumber, optionError->token,
                      optionError->lineText, optionError->fileName);
    endStartUp(-1);
  }
}

// Steps 19 to 23: the session and the server's file-space table.
void makeSession() {
  kvocControlBlock *cb = &kvocCB;
  cb->sess = new_SessionObject(optionValues());
  if (cb->sess == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1030));
    endStartUp(11);
  }
  char *owner = nullptr;
  psGetOwner(&owner);
  // root and an unknown owner both become the empty owner name; another user name is passed on
  // unchanged.
  const char *ownerName = owner != nullptr && std::strcmp(owner, "root") != 0 ? owner : "";
  sessSetString(cb->sess, SESS_KEY_OWNER, ownerName);
  // ownerName may point into this buffer, so it is freed only after the session has been given the
  // name.
  if (owner != nullptr) KVO_FREE(owner);
  // The table is built from the session and its node name, so the session must exist first.
  cb->serverTable = new_CorrSTable(cb->sess, sessGetString(cb->sess, SESS_KEY_NODE));
  // Key 44 is not set: both mode words are 0 on this platform, and the
  // session accepts no value for it.
  if (cb->command != CMD_LOOP) sessSetBool(cb->sess, SESS_KEY_NO_REPROMPT, bTrue);
}

// The summary of the command that was running.
void showSummary(int command) {
  kvocControlBlock *cb = &kvocCB;
  // Other commands fall through without output, so the interrupt clean-up can pass whatever
  // command was running.
  if (command == CMD_INCREMENTAL || command == CMD_SELECTIVE || command == CMD_ARCHIVE)
    DispInsertStats(kvocStatVar, cb->sess, static_cast<uint8_t>(command & 0xff));
  else if (command == CMD_RESTORE || command == CMD_RETRIEVE)
    DispRestoreStats(kvocStatVar, cb->sess, static_cast<uint8_t>(command & 0xff));
}

// The server table is made right after the session, so a null session means there is no table to
// delete either. Clearing both pointers makes a repeated call return at once.
void deleteSession(kvocControlBlock *cb) {
  if (cb->sess == nullptr) return;
  sessTerminate(cb->sess);
  delete_SessionObject(cb->sess);
  cb->sess = nullptr;
  delete_CorrSTable(cb->serverTable);
  cb->serverTable = nullptr;
}

// Frees the array of pointers, not the strings they point to. The capacity must go to 0 with it,
// because LoopCleanUp walks the array up to that capacity.
void freeOperands(kvocControlBlock *cb) {
  if (cb->operands != nullptr) KVO_FREE(cb->operands);
  cb->operands = nullptr;
  cb->operandCount = 0;
  cb->operandCapacity = 0;
}

void closeMacroFiles(kvocControlBlock *cb) {
  // Goes through every slot rather than stopping at macroDepth, so no open file depends on the
  // depth being right. Input returns to stdin because it may still refer to a file closed here.
  for (int depth = 0; depth < KVOC_MACRO_DEPTH; ++depth) {
    if (cb->macroFiles[depth] != nullptr) std::fclose(cb->macroFiles[depth]);
    cb->macroFiles[depth] = nullptr;
  }
  cb->macroDepth = 0;
  cb->input = stdin;
}

// The interrupt clean-up, at a safe point.
[[noreturn]] void interruptCleanUp() {
  kvocControlBlock *cb = &kvocCB;
  // 1.
  if (cb->messagesReady && cb->mayPrint) {
    nlfprintf(stderr, NL_CHECKED(11159));
    if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "CleanUp: Process Interrupted!!  Severing connection. (break) \n");
  }
  // 2.
  if (cb->sess != nullptr && sessIsSignedOn(cb->sess)) {
    // The session is closed before the summary but deleted only later, as the summary still takes
    // the session pointer.
    sessClose(cb->sess);
    if (cb->verbose && cb->mayPrint) showSummary(cb->command);
  }
  // 3.
  EndEditor(cb->lineEditor);
  cb->lineEditor = nullptr;
  // The scheduler object was built on the session, so it goes before deleteSession.
  if (cb->scheduler != nullptr) {
    delete_SchedObj(cb->scheduler);
    cb->scheduler = nullptr;
  }
  deleteSession(cb);
  // 4.
  freeOperands(cb);
  closeMacroFiles(cb);
  clcFreePersistentOptionBlock();
  freePreScanValues();
  psCleanUpatExit();
  delete_optionObject(optionObjectP);
  optionObjectP = nullptr;
  std::fflush(stdout);
  std::fflush(stderr);
  mpDestroyAll();
  kvoFreeMemoryList();
  // From here kvcInterruptPending answers 0 although the signal stays noted, so the remaining
  // calls cannot start this clean-up again.
  cb->cleanedUp = 1;
  clUtCleanUp();
  clUtExit(-1);
}

// The GENERAL trace of the operands; the words of SET PASSWORD are hidden.
void traceOperands(const kvocControlBlock *cb) {
  trPrintf(TRACE_SRC, "\nCommand line operands are:\n");
  bool secret = cb->command == CMD_SET && cb->subCommand == SUB_PASSWORD;
  for (int index = 0; index < cb->operandCount; ++index) {
    const char *shown = secret && index > 0 ? "********" : cb->operands[index];
    trPrintf(TRACE_SRC, "\toperand[%d] is '%s'\n", index, shown != nullptr ? shown : "");
  }
}

// SCHEDULE from kvcLoop.
int runScheduler(kvocControlBlock *cb) {
  // Both refusals below show a message and return 0, so the command does not end with an error
  // code.
  if (!psGetpswdA()) {
    nlprintf(NL_CHECKED(1817));
    return 0;
  }
  if (cb->loop) {
    nlprintf(NL_CHECKED(1818));
    return 0;
  }
  cb->scheduler = new_SchedObj(cb->sess, schCallBack, cb, cb->sleepCallback, cb->sleepCallbackData);
  if (cb->scheduler == nullptr) {
    nlfprintf(stderr, NL_CHECKED(1075));
    return RC_NO_MEMORY;
  }
  getNlsGlobalObjectHandle()->schedulerFlag = 1;
  int rc = InitScheduler(cb->scheduler);
  if (rc == 0) {
    // An operand, when there is one, selects the external timer; this has to happen between
    // InitScheduler and the run itself.
    if (cb->operandCount > 0 && cb->operands[0] != nullptr) UseExternalTimer(cb->scheduler, cb->operands[0]);
    rc = Scheduler(cb->scheduler);
  }
  // Reached after a failed InitScheduler as well as after a finished run. The cleared pointer
  // keeps the interrupt clean-up from deleting the object twice.
  delete_SchedObj(cb->scheduler);
  cb->scheduler = nullptr;
  return rc;
}

// The ESC line: leave the loop when the user says yes.
void confirmLeaving(kvocControlBlock *cb) {
  nlprintf(NL_CHECKED(11325));
  // Only clears the loop flag; nextCommand then stops reading, unless a macro file is still open.
  if (CheckResp(11325) == 1) cb->loop = 0;
  nlprintf(NL_CHECKED(11326));
}

// Restore and retrieve count too: these are the five commands for which showSummary has output.
bool sendsData(int command) {
  return command == CMD_ARCHIVE || command == CMD_INCREMENTAL || command == CMD_SELECTIVE || command == CMD_RESTORE ||
         command == CMD_RETRIEVE;
}

}  // namespace

// ---- Records -------------------------------------------------------------------

void InitKvocCB(kvocControlBlock *cb) {
  // Everything starts as zero or null, and the lines below set only the fields that need another
  // value. Calling this on a block in use would lose the pointers it holds.
  std::memset(cb, 0, sizeof *cb);
  cb->verbose = 1;
  cb->mayPrint = 1;
  cb->preservePath = 1;
  cb->input = stdin;
  // Both end times start at 23:59:59, the last second of a day, whereas the memset leaves other
  // times at 00:00:00.
  cb->toDate.hour = cb->pitDate.hour = 23;
  cb->toDate.minute = cb->pitDate.minute = 59;
  cb->toDate.second = cb->pitDate.second = 59;
  cb->traceStatusFilter = 'g';
  cb->sleepCallback = clcSleepCallbackFunc;
  cb->sleepCallbackData = cb;
  cb->outputRedirected = clUtIsStdoutRedirected();
  clUtGetScreenSize(&cb->screenRows, &cb->screenColumns);
}

void ClearStats(void) { std::memset(&kvocStatVar, 0, sizeof kvocStatVar); }

Sess_o *GetSessionAddress(void) { return kvocCB.sess; }

void OutOfMemory(unsigned line) {
  // Uses plain printf with fixed text, because this can run before nlinit has made the messages
  // available.
  std::printf("CRITICAL ERROR: unable to allocate memory for ZEMO initialization.\n");
  std::printf("                file (%s), line (%d)\n", "kvc", static_cast<int>(line));
  kvoFreeMemoryList();
  clUtExit(-1);
}

// ---- Signals --------------------------------------------------------------------

void CleanUp(int) { interruptNoted = 1; }

// Also handed to the line editor and to clUtSetInterruptCheck, so a waiting read can notice the
// signal. It only looks at the state and cleans up nothing.
int kvcInterruptPending(void) { return interruptNoted != 0 && !kvocCB.cleanedUp; }

// Does not return when an interrupt is pending, so callers must place it where the work at hand
// can be abandoned.
void kvcSafePoint(void) {
  if (kvcInterruptPending()) interruptCleanUp();
}

// ---- Start-up ---------------------------------------------------------------------

int kvcInit(int argc, char **argv) {
  kvocControlBlock *cb = &kvocCB;
  // 1.
  if (kvCoreInit() != 0 || getNlsGlobalObjectHandle() == nullptr) OutOfMemory(__LINE__);
  // 2.
  optionError = new_optError();
  if (optionError == nullptr) OutOfMemory(__LINE__);
  if (new_TraceObject() != 0) OutOfMemory(__LINE__);
  // 3.
  clUtPreInitialize(argc, argv, CleanUp);
  clUtSetInterruptCheck(kvcInterruptPending);
  // 4.
  FileSubsystemInit();
  char commandLine[KVOC_LINE_SIZE];
  // InitKvocCB zeroes the whole block, so the command line kept in it is saved here and put back
  // afterwards.
  std::memcpy(commandLine, cb->commandLine, sizeof commandLine);
  InitKvocCB(cb);
  std::memcpy(cb->commandLine, commandLine, sizeof commandLine);
  // 5.
  optionObjectP = new_optionObject(ctCLBackup, nullptr);
  if (optionObjectP == nullptr) OutOfMemory(__LINE__);
  clientOptions *values = optionValues();
  values->optionObject = optionObjectP;
  optEnvVarInit(optionObjectP);
  // 6.
  if (nlinit(values->language, 10, values->error_log) != 0) endStartUp(11);
  // Tells the interrupt clean-up that messages can be printed; it is taken back while the messages
  // are loaded a second time.
  cb->messagesReady = 1;
  trReset();
  // 7.
  clcParseCmdLine(argc, argv, clcLocalOptions);
  // 8.
  int largeBuffers = applyPreScan();
  // The name must be copied before freePreScanValues, since optFile points into the row that is
  // freed there.
  if (const char *optFile = preScanned(PRE_OPTFILE))
    strCopyBounded(values->optFileName, sizeof values->optFileName, optFile);
  freePreScanValues();
  // 9.
  readUserOptions();
  // 10.
  if (largeBuffers != -1) values->useExtendedDataVerb = largeBuffers ? bTrue : bFalse;
  // 11.
  cb->messagesReady = 0;
  // The options file read in step 9 may have changed the language, so the messages are loaded
  // again. A failure exits with 13 here and with 11 the first time.
  if (nlinit(values->language, 50, values->error_log) != 0) endStartUp(13);
  cb->messagesReady = 1;
  // 12.
  nlprintf(NL_CHECKED(11000, 3, 1, 0, 8, " "));
  // 13.
  if (StartEditor(&cb->lineEditor, clUtUseFget()) != 0) OutOfMemory(__LINE__);
  // A signal noted while a line is edited ends the line, so that its
  // clean-up runs at the safe point behind the read.
  cb->lineEditor->stopRequested = kvcInterruptPending;
  // 14.
  if (clUtPostInitialize() != 0) endStartUp(-1);
  // 15.
  int rc = clcParseCmdLine(argc, argv, nullptr);
  // A parse error in the first command ends the client, while nextCommand only moves on to the
  // next line.
  if (rc != 0) endStartUp(rc);
  // 16.
  if (cb->command != CMD_SCHEDULE) pkInstallSignalHandler(SIGHUP, CleanUp);
  // 17.
  optionError->optErrorReset(optionError);
  // The record was reset just above, so its rc and line number belong to this second pass.
  if (optProcessOptions(optionObjectP, 2, "", 1, optionError) != 0) {
    ReportOptionError(optionError->rc, optionError->lineNumber, optionError->token, optionError->lineText,
                      optionError->fileName);
    endStartUp(-1);
  }
  // 18.
  if (optCheckUser(optionObjectP) != RC_USER_ALLOWED) {
    nlfprintf(stderr, NL_CHECKED(1216));
    clUtExit(-1);
  }
  // 19. to 23.
  makeSession();
  // 24.
  return 0;
}

// ---- The loop ------------------------------------------------------------------------

namespace {

// Parses lines until one holds a command, while the loop runs or a macro
// file is open; a parse error only shows its message. false when there is
// no further command (the last macro file of a batch command ended).
bool nextCommand(int argc, char **argv) {
  kvocControlBlock *cb = &kvocCB;
  while (cb->loop || cb->macroDepth > 0) {
    // Must run before the parse, because it clears the operands and the description that the parse
    // of the next line may fill.
    LoopCleanUp();
    if (clcParseCmdLine(argc, argv, nullptr) == 0 && cb->command != CMD_NONE) return true;
  }
  return false;
}

}  // namespace

int kvcLoop(int argc, char **argv) {
  kvocControlBlock *cb = &kvocCB;
  int rc = 0;
  // The first command was already parsed in step 15 of kvcInit, so it runs before anything is
  // read. For a batch command loop and macroDepth are both 0 and the body runs once; CMD_LOOP sets
  // loop in DoFunc, and reading goes on.
  do {
    kvcSafePoint();
    clientOptions *values = sessGetOptions(cb->sess);
    // Filled only when empty, so a node name set earlier is kept.
    if (values != nullptr && cb->fromNode[0] == '\0')
      strCopyBounded(cb->fromNode, sizeof cb->fromNode, values->machineName[0] != '\0' ? values->machineName : "");
    if (Trace[TR_GENERAL]) traceOperands(cb);
    if (values != nullptr && values->tcpDebug) nlprintf(NL_CHECKED(11290));
    if (cb->command == CMD_SCHEDULE)
      rc = runScheduler(cb);
    else
      rc = DoFunc(cb);
    kvcSafePoint();
  } while (nextCommand(argc, argv));
  clUtExitingNotification();
  KvcNormalCleanUp(cb);
  // The result is that of the last command run, not the worst one of the session.
  return rc;
}

int DoFunc(kvocControlBlock *cb) {
  // 1.
  ClearStats();
  // 2.
  GetTod(&kvocStatVar.start);
  cb->running = 1;
  // 3.
  int rc = 0;
  switch (cb->command) {
    case CMD_ARCHIVE: rc = KvcArchive(cb->sess); break;
    case CMD_HELP: rc = Help(1); break;
    case CMD_INCREMENTAL: rc = KvcIncrBack(cb->sess); break;
    case CMD_RESTORE: rc = KvcRestore(cb->sess); break;
    case CMD_RETRIEVE: rc = KvcRetrieve(cb->sess); break;
    case CMD_SELECTIVE: rc = KvcSelBack(cb->sess); break;
    case CMD_QUERY: rc = KvcQueryTop(); break;
    // LOOP and QUIT do no work themselves: they switch the flag that nextCommand tests after this
    // function returns.
    case CMD_LOOP: cb->loop = 1; break;
    case CMD_DELETE: rc = KvcDeleteTop(); break;
    case CMD_SET: rc = KvcSetTop(); break;
    case CMD_MACRO: rc = KvcMacro(); break;
    case CMD_CANCEL: rc = KvcCancelTop(); break;
    case CMD_RESTART: rc = KvcRestartTop(); break;
    case CMD_ESCAPE: confirmLeaving(cb); break;
    case CMD_QUIT: cb->loop = 0; break;
    default: break;
  }
  // Stands before the summary because the interrupt clean-up prints its own; a later check could
  // show it twice.
  kvcSafePoint();
  // 5. (The command code may have changed: RESTART RESTORE becomes RESTORE.)
  if (sendsData(cb->command)) showSummary(cb->command);
  // 6.
  cb->running = 0;
  // The result is narrowed to 16 bits, so only values from -32768 to 32767 come through unchanged;
  // -1 stays -1.
  return static_cast<int16_t>(rc);
}

int schCallBack(char *commandText, void *) {
  kvocControlBlock *cb = &kvocCB;
  if (Trace[TR_GENERAL]) trPrintf(TRACE_SRC, "Arrived at kvc callback, cmd = %s\n", commandText);
  // The scheduled command is handed over as a one-element argument list, in the same form as the
  // arguments of main.
  char *arguments[] = {commandText, nullptr};
  int rc = 0;
  // When the command opened a macro file, its lines are run here one after another. Codes 0 and 4
  // let the macro go on; another code, such as 8, ends the loop and is returned.
  do {
    rc = clcParseCmdLine(1, arguments, nullptr);
    if (rc == 0) {
      if (cb->fromNode[0] == '\0' && sessGetString(cb->sess, SESS_KEY_NODE) != nullptr)
        strCopyBounded(cb->fromNode, sizeof cb->fromNode, sessGetString(cb->sess, SESS_KEY_NODE));
      rc = DoFunc(cb);
    }
    LoopCleanUp();
  } while ((rc == 0 || rc == 4) && cb->macroDepth > 0);
  return rc;
}

void LoopCleanUp(void) {
  kvocControlBlock *cb = &kvocCB;
  if (cb->sess != nullptr) {
    const char *node = sessGetString(cb->sess, SESS_KEY_NODE);
    const char *owner = sessGetString(cb->sess, SESS_KEY_OWNER);
    // The access node and owner go back to the session's own, so values set for one command do not
    // reach the next.
    if (node != nullptr) sessSetString(cb->sess, SESS_KEY_ACCESS_NODE, node);
    if (owner != nullptr) sessSetString(cb->sess, SESS_KEY_ACCESS_OWNER, owner);
  }
  cb->description[0] = '\0';
  cb->continuousOutput = 0;
  if (cb->serverTable != nullptr) cb->serverTable->ctRemTable(cb->serverTable);
  // Clears up to the capacity, not just the count, so no slot keeps a pointer from an earlier,
  // longer command. The array itself is kept for reuse.
  for (int index = 0; index < cb->operandCapacity; ++index) cb->operands[index] = nullptr;
  cb->operandCount = 0;
  if (Trace[TR_INSTR]) trInstrReset();
}

void KvcNormalCleanUp(kvocControlBlock *cb) {
  // A second call returns at once, since the flag is set at the end of the first.
  if (cb->cleanedUp) return;
  // 1.
  EndEditor(cb->lineEditor);
  cb->lineEditor = nullptr;
  // 2.
  if (cb->sess != nullptr && sessIsSignedOn(cb->sess)) sessClose(cb->sess);
  // The session was created from the option values, so it is deleted before the option object
  // below.
  deleteSession(cb);
  // 3.
  freeOperands(cb);
  closeMacroFiles(cb);
  clcFreePersistentOptionBlock();
  freePreScanValues();
  // 4.
  FileSubsystemTerm();
  psCleanUpatExit();
  delete_optionObject(optionObjectP);
  optionObjectP = nullptr;
  if (optionError != nullptr) optionError->delete_optError(optionError);
  optionError = nullptr;
  trClose();
  delete_TraceObject();
  std::fflush(stdout);
  // Cleared before nlterm, so the flag does not claim messages that are about to be released.
  cb->messagesReady = 0;
  nlterm();
  clUtCleanUp();
  kvCoreCleanUp();
  // 5.
  cb->cleanedUp = 1;
}

int kvcmain(int argc, char **argv) {
  // Failures in kvcInit end the process there, so it comes back with 0 and the loop takes over,
  // including the final clean-up.
  int rc = kvcInit(argc, argv);
  if (rc != 0) return rc;
  return kvcLoop(argc, argv);
}
