// The administrative client's server session, its console and mount
// modes, the interrupt and the orderly ends of the program.
//
// The SIGINT handler only notes the signal. The interrupt's end (an empty
// line, message 8035 and ExitClient with the highest return code) runs at
// the next safe point: a line read that the signal ended, the turn of the
// command loop, or the session's next verb exchange.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "admresponse.h"
#include "kvoadmc.h"
#include "lineedit.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "psutil.h"
#include "session.h"
#include "signon.h"
#include "sysinfo.h"
#include "terminal.h"
#include "termutil.h"
#include "trace.h"

namespace {

volatile sig_atomic_t breakNoted = 0;
// A termination request (SIGTERM, or SIGQUIT from the quit key), noted
// like SIGINT: the program still ends by that signal, but only once the
// line editor has put the terminal's own modes back, so the shell is not
// left with a terminal that neither echoes nor reads whole lines.
volatile sig_atomic_t terminationNoted = 0;

void noteTermination(int signalNumber) { terminationNoted = signalNumber; }

[[noreturn]] void endByTermination() {
  int signalNumber = terminationNoted;
  EndEditor(editorHandle);
  editorHandle = nullptr;
  std::fflush(stdout);
  pkInstallSignalHandler(signalNumber, SIG_DFL);
  raise(signalNumber);
  std::_Exit(128 + signalNumber);
}

int exiting = 0;

// Before every verb the session sends or receives: a safe point.
int sessionFeedback(sessFeedbackState_t, void *) {
  admcSafePoint();
  return 0;
}

void closeOutputFile() {
  if (outlist != nullptr) std::fclose(outlist);
  outlist = nullptr;
  fileout = 0;
}

// What both ends share: the editor, the session, the platform's clean-up.
void endCommon(Sess_o *sess) {
  exiting = 1;
  pkInstallSignalHandler(SIGINT, SIG_IGN);
  EndEditor(editorHandle);
  editorHandle = nullptr;
  if (sess != nullptr) {
    sessSetFeedBackRtn(sess, nullptr, nullptr);
    CloseServerSession(sess);
    delete_SessionObject(sess);
    if (staticSessP == sess) staticSessP = nullptr;
  }
  psCleanUpatExit();
}

}  // namespace

// ---- Session ---------------------------------------------------------------------------

void InitializeSessionValues(Sess_o *sess) { sessFillSCBadmin(sess, '*', '?', 1); }

int EstablishServerSession(Sess_o *sess) {
  // 1.
  sessSetUint8(sess, SESS_KEY_SIGNON_KIND, 1);
  // 2.
  uint8_t kind = mode == ADM_MODE_CONSOLE ? SESS_KIND_ADMIN_CONSOLE
                 : mode == ADM_MODE_MOUNT ? SESS_KIND_ADMIN_MOUNT
                                          : SESS_KIND_ADMIN_GENERAL;
  sessSetUint8(sess, SESS_KEY_SESSION_KIND, kind);
  // 3.
  InitializeSessionValues(sess);
  sessSetFeedBackRtn(sess, sessionFeedback, nullptr);
  // 4. A new session's answers begin with its first verb.
  ResetResponseReader();
  int rc = CheckSession(sess, bFalse);
  // 5.
  if (rc != 0) {
    DisplayErrorMessage(rc);
    if (Trace[TR_GENERAL]) trNlsPrintf(TRACE_SRC, NL_CHECKED(18031, rc));
  }
  // 6.
  return rc;
}

void CloseServerSession(Sess_o *sess) {
  sessClose(sess);
  if (Trace[TR_GENERAL]) trNlsPrintf(TRACE_SRC, NL_CHECKED(18033));
  sessTerminate(sess);
  if (Trace[TR_GENERAL]) trNlsPrintf(TRACE_SRC, NL_CHECKED(18034));
}

int ConsoleModeProcessing(Sess_o *sess) { return ProcessCommandResponse(sess); }

int MountModeProcessing(Sess_o *sess) { return ProcessCommandResponse(sess); }

// ---- Signals ----------------------------------------------------------------------------

int InitializeEnvironment(void) {
  pkInstallSignalHandler(SIGPIPE, SIG_IGN);
  pkInstallSignalHandler(SIGUSR1, SIG_IGN);
  return 0;
}

void BreakHandler(int) { breakNoted = 1; }

void SetBreakHandler(void) {
  // Interrupted calls are not restarted, so that a line read ends on the
  // signal and its end runs behind the read.
  pkInstallSignalHandler(SIGINT, BreakHandler);
  pkInstallSignalHandler(SIGTERM, noteTermination);
  pkInstallSignalHandler(SIGQUIT, noteTermination);
  clUtSetInterruptCheck(admcInterruptPending);
}

// While a line is edited the line editor's own catcher notes SIGINT in
// clUtInterrupted; it counts here as well, so the interrupt ends the
// program at the prompt too.
int admcInterruptPending(void) {
  return (breakNoted != 0 || clUtInterrupted != 0 || terminationNoted != 0) && !exiting;
}

void admcSafePoint(void) {
  if (!admcInterruptPending()) return;
  if (terminationNoted) endByTermination();
  breakNoted = 0;
  clUtInterrupted = 0;
  OutMsgFlagged(0, NL_CHECKED(11281));
  OutMsgFlagged(0, NL_CHECKED(8035));
  ExitClient(staticSessP, maxrc);
}

// ---- Ends -------------------------------------------------------------------------------------

void ExitClient(Sess_o *sess, int code) {
  endCommon(sess);
  OutMsgFlagged(0, NL_CHECKED(11281));
  OutMsgFlagged(0, NL_CHECKED(8002, code));
  OutMsgFlagged(0, NL_CHECKED(11281));
  closeOutputFile();
  nlterm();
  ExitProgram(code);
}

void ExitClient2(Sess_o *sess, int code) {
  endCommon(sess);
  closeOutputFile();
  ExitProgram(code);
}

void ExitProgram(int code) {
  destroyNlsGlobalObject();
  std::fflush(stdout);
  // The exit status holds the code's low eight bits.
  std::exit(code & 0xFF);
}
