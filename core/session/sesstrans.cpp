// Session states and verb transport: the transition table that guards every
// transport operation, and the operations that move verbs through the
// communication object.
#include <sys/time.h>

#include <cassert>
#include <cstring>

#include "bigendian.h"
#include "commobj.h"
#include "nlmsgcheck.h"
#include "session.h"
#include "timers.h"
#include "trace.h"

namespace {

constexpr unsigned char VERB_MARK = 0xA5;
// This value in the third header byte is no verb code of its own: it says that the real code and
// length follow in the extended part.
constexpr uint8_t EXTENDED_VERB_CODE = 8;
// Two length bytes, the verb code and the mark make up the four bytes of the short header. The
// extended form keeps these four and adds a four-byte code and a four-byte length, which gives 12.
constexpr uint32_t SHORT_HEADER_SIZE = 4;
constexpr uint32_t EXTENDED_HEADER_SIZE = 12;
constexpr uint8_t SIGNOFF_VERB_CODE = 20;

// The new state for each event in each current state; sTRANSERR refuses.
constexpr int32_t transitionTable[sessEventCount][5] = {
    /* init      */ {sInit, sTRANSERR, sTRANSERR, sTRANSERR, sInit},
    /* open      */ {sTRANSERR, sOpened, sTRANSERR, sTRANSERR, sTRANSERR},
    /* sign-on   */ {sTRANSERR, sTRANSERR, sSignedOn, sTRANSERR, sTRANSERR},
    /* verb I/O  */ {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR},
    /* close     */ {sUninit, sInit, sInit, sInit, sTRANSERR},
    /* terminate */ {sUninit, sUninit, sTRANSERR, sTRANSERR, sTRANSERR},
};

CommObj *commOf(Sess_o *sess) { return sessGetCommt(sess); }

// The routine is optional. It runs synchronously inside the transfer or close that reports to it,
// so the operation goes on only after it returns.
void feedback(Sess_o *sess, sessFeedbackState_t state) {
  if (sess->sessFeedbackRoutine != nullptr) sess->sessFeedbackRoutine(state, sess->sessFeedbackArgument);
}

// Records the start of a wait for the server, unless key 50 keeps the old one.
void startWait(Sess_o *sess) {
  SCB *scb = sess->scb;
  // With key 50 set, nothing here is touched: neither the start time nor the waiting flag.
  if (scb->keepWaitStart) return;
  struct timeval now;
  GetTod(&now);
  scb->waitStartSeconds = static_cast<uint32_t>(now.tv_sec);
  scb->waitStartMicroseconds = static_cast<uint32_t>(now.tv_usec);
  scb->waiting = bTrue;
}

void endWait(Sess_o *sess) { sess->scb->waiting = bFalse; }

void instrumentationPoint(unsigned sample) {
  if (Trace[TR_INSTR_CLIENT]) trPrintInstr(sample);
}

// Changes the state and traces the transition.
void moveTo(Sess_o *sess, const char *operation, int32_t newState) {
  // Takes the old state before overwriting it, for the trace only. The caller must have checked
  // the event already, because the new state is stored untested.
  int32_t oldState = sess->scb->state;
  sess->scb->state = newState;
  PrintTransition(operation, oldState, newState, bFalse);
}

// The common end of a refused event (the caller has logged its own message
// when the state was not yet sTRANSERR). A session refused while its
// connection stands loses the connection here: nothing would close it from
// sTRANSERR, and the socket would stay open.
int refuse(Sess_o *sess, const char *operation) {
  // Leaves the session in sTRANSERR, where the table accepts no event but init. A caller that gets
  // this code must therefore run sessInit before anything else works again.
  SCB *scb = sess->scb;
  int32_t state = scb->state;
  if (state != sTRANSERR) {
    PrintTransition(operation, state, sTRANSERR, bTrue);
    // Init, open and terminate are the events that the table refuses while a connection stands.
    // Calling sessTerminate without sessClose first thus ends here, with the connection aborted
    // and no SignOff sent.
    if (state == sOpened || state == sSignedOn) {
      CommObj *comm = commOf(sess);
      scb->connectionError = 1;
      comm->connectionError = 1;
      comm->commAbort(comm);
    }
    scb->state = sTRANSERR;
  }
  return RC_PROTOCOL_ERROR;
}

// Works because the table never holds sTRANSERR as the target of a permitted event. It only looks
// the event up and changes no state.
bool refused(Sess_o *sess, int event) { return sessTransition(event, sess->scb->state) == sTRANSERR; }

const char *currentStateName(Sess_o *sess) { return sessStateName(sess->scb->state); }

bool alreadyInError(Sess_o *sess) { return sess->scb->state == sTRANSERR; }

// A transport failure: the connection is given up without SignOff.
int failTransport(Sess_o *sess, int rc) {
  // The flag must be set before the close: it makes sessClose skip the SignOff, whose own failure
  // would otherwise lead back here again and again. The close's result is dropped so that the
  // caller sees the first error.
  sess->scb->connectionError = 1;
  sess->sessClose(sess);
  return rc;
}

// The code and total length of a verb header (short or extended form).
void headerFields(const unsigned char *verb, uint32_t *code, uint32_t *length) {
  // The caller must have the whole header in memory, 12 bytes for the extended form. For example,
  // the bytes 0, 4, 20, 0xA5 give code 20 and length 4; the length counts the header itself.
  if (verb[2] == EXTENDED_VERB_CODE) {
    *code = GetFour(verb + 4);
    *length = GetFour(verb + 8);
  } else {
    *code = verb[2];
    *length = GetTwo(verb);
  }
}

// A received header that cannot start a verb that fits the buffer.
int badHeader(Sess_o *sess, const unsigned char *header) {
  // Only the first four bytes are shown. For an extended header the logged length is therefore the
  // first two bytes and the verb is 08, not the 32-bit values that were tested.
  trLogPrintf(TRACE_SRC, TR_SESSVERB, "sessRecvVerb(): Invalid verb received.\n");
  trLogPrintf(TRACE_SRC, TR_SESSION, "sessRecvVerb(): length=%04x, verb=%02x,magic=%02x\n", GetTwo(header),
              header[2], header[3]);
  return failTransport(sess, RC_PROTOCOL_ERROR);
}

int receiveFailed(Sess_o *sess, int rc) {
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20763));
  trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20024, rc));
  return failTransport(sess, rc);
}

// Reads the header (steps 3 to 6 of a receive) into header; the code, the
// total length and the header's size come back. 0 or the failure's code.
int receiveHeader(Sess_o *sess, unsigned char *header, uint32_t bufferSize, uint32_t *code, uint32_t *length,
                  uint32_t *headerSize) {
  CommObj *comm = commOf(sess);
  // Only four bytes may be requested at first, since a short verb can end there and a longer read
  // would wait for, or take, bytes of the next verb.
  int rc = comm->commRead(comm, header, SHORT_HEADER_SIZE);
  if (rc != 0) return receiveFailed(sess, rc);
  if (Trace[TR_SESSION])
    trPrintf(TRACE_SRC, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n", GetTwo(header), header[2],
             header[3]);
  // The mark is tested before the rest is interpreted. When it is wrong, the stream position can't
  // be relied on to find the next verb, so the connection is given up.
  if (header[3] != VERB_MARK) return badHeader(sess, header);
  *headerSize = SHORT_HEADER_SIZE;
  if (header[2] == EXTENDED_VERB_CODE) {
    rc = comm->commRead(comm, header + SHORT_HEADER_SIZE, EXTENDED_HEADER_SIZE - SHORT_HEADER_SIZE);
    if (rc != 0) return receiveFailed(sess, rc);
    *headerSize = EXTENDED_HEADER_SIZE;
  }
  headerFields(header, code, length);
  // The lower bound keeps the later subtraction of the header size from wrapping around; the upper
  // bound keeps the body inside the caller's buffer. With a buffer of 32776 bytes, a short header
  // that claims 40000 is rejected, and so is one that claims 3. Together the bounds also prove
  // that the header itself fits the buffer.
  if (*length < *headerSize || *length > bufferSize) return badHeader(sess, header);
  return 0;
}

}  // namespace

// ---- States --------------------------------------------------------------------------------

int32_t sessTransition(int event, int32_t state) {
  // Both numbers index the table directly, so a value outside it is answered as a refusal instead
  // of being looked up. The table's columns must stay in the numeric order of the states, and its
  // rows in that of the events.
  if (event < 0 || event >= sessEventCount || state < sUninit || state > sTRANSERR) return sTRANSERR;
  return transitionTable[event][state];
}

const char *sessStateName(int32_t state) {
  switch (state) {
    case sUninit: return "sUninit";
    case sInit: return "sInit";
    case sOpened: return "sOpened";
    case sSignedOn: return "sSignedOn";
    case sTRANSERR: return "sTRANSERR";
    default: return "(Unknown)";
  }
}

void PrintTransition(const char *operation, int32_t oldState, int32_t newState, kvBool_t refusedFlag) {
  // A refusal goes to the log without a test of the trace flag, while an ordinary transition is
  // only traced when session tracing is on.
  if (refusedFlag) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION,
                   NL_CHECKED(20051, operation, sessStateName(oldState), sessStateName(newState)));
    return;
  }
  if (Trace[TR_SESSION])
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20051, operation, sessStateName(oldState), sessStateName(newState)));
}

// Names for trace output only; no decision here depends on them. Codes above 255, such as 256, can
// come only from an extended header, as the short one has a single byte for the code.
const char *SessVerbType(uint32_t code) {
  switch (code) {
    case 3: return "AuthDel";
    case 4: return "AuthQry";
    case 7: return "Data";
    case 9: return "Confirm";
    case 10: return "ConfirmResp";
    case 13: return "ArchQryResp";
    case 14: return "BackQryResp";
    case 15: return "ArchDescQryResp";
    case 17: return "AuthResult";
    case 18: return "BeginTxn";
    case 19: return "EndTxn";
    case 20: return "SignOff";
    case 22: return "SignOnAuth";
    case 24: return "Ping";
    case 26: return "SignOn";
    case 27: return "SignOnEnhanced";
    case 28: return "SignOnResp";
    case 29: return "Identify";
    case 30: return "IdentifyResp";
    case 31: return "SignOnEResp";
    case 32: return "CSQryPending";
    case 33: return "CSQryPendResp";
    case 34: return "CSStartOp";
    case 35: return "CSResults";
    case 36: return "CSQrySchedules";
    case 37: return "CSQrySchedResp";
    case 39: return "SignOnAsAdmin";
    case 40: return "SignOnAsAdminResp";
    case 48: return "MigrIns";
    case 49: return "MigrUpd";
    case 50: return "MigrRebind";
    case 51: return "MigrDel";
    case 52: return "MigrQryAll";
    case 53: return "MigrQryItem";
    case 54: return "MigrQryResp";
    case 55: return "MigrRtrv";
    case 56: return "MigrBeginData";
    case 57: return "MigrEndData";
    case 70: return "ArchQry";
    case 71: return "BackQry";
    case 72: return "ObjRtrv";
    case 73: return "ObjRtrvPartial";
    case 80: return "BeginObjData";
    case 81: return "EndObjData";
    case 82: return "PartialObjData";
    case 83: return "NoQueryRestore";
    case 84: return "EndTxnResp";
    case 85: return "EndNoQueryRestore";
    case 86: return "ConfirmRespNum";
    case 87: return "MediaMount";
    case 88: return "MediaMountResp";
    case 89: return "BackQryRespEnhanced2";
    case 96: return "BackActiveQry";
    case 97: return "BackActiveQryResp";
    case 98: return "VB_RestoreQry";
    case 99: return "VB_RestoreQryResp";
    case 100: return "CancelRestore";
    case 112: return "XIArchive";
    case 113: return "XIBackup";
    case 114: return "XISpaceMg";
    case 115: return "XIAuth";
    case 116: return "XIFSImport";
    case 117: return "XIInsertResp";
    case 118: return "XIPrepExport";
    case 119: return "XIPrepExportResp";
    case 120: return "XIQryDefn";
    case 121: return "XIQryDefnResp";
    case 122: return "XIQryObject";
    case 123: return "XIQryObjectResp";
    case 136: return "ArchDel";
    case 137: return "ArchIns";
    case 138: return "ArchUpd";
    case 139: return "ArchMigr";
    case 140: return "BackDel";
    case 141: return "BackIns";
    case 142: return "BackMigr";
    case 143: return "BackInsNorm";
    case 144: return "BackRebind";
    case 145: return "BackUpd";
    case 146: return "ArchInsNorm";
    case 147: return "MigrInsNorm";
    case 148: return "BackUpdAttr";
    case 150: return "BackRename";
    case 160: return "PSQry";
    case 161: return "PSQryResp";
    case 162: return "OptQry";
    case 163: return "OptQryResp";
    case 176: return "FSAdd";
    case 177: return "FSUpd";
    case 178: return "FSDel";
    case 179: return "FSQry";
    case 180: return "FSQryResp";
    case 193: return "AuthDef";
    case 194: return "AuthQryResp";
    case 195: return "ArchQryRespEnhanced2";
    case 196: return "BeginTxnEnhanced";
    case 218: return "VerUpd";
    case 221: return "OpenReg";
    case 224: return "EventLog";
    case 240: return "AdmCmd";
    case 241: return "AdmCmdResp";
    case 256: return "ExtendedData";
    default: return "(Unknown)";
  }
}

// ---- Init, open, terminate -------------------------------------------------------------

int sessInit(Sess_o *sess) {
  // Accepted from sUninit and also from sTRANSERR, which makes it the way back after a refused
  // event. Calling it twice in a row is refused, because sInit does not accept init.
  SCB *scb = sess->scb;
  CommObj *comm = commOf(sess);
  // 1. and 2.
  assert(comm->commLoad != nullptr);
  if (refused(sess, sessEventInit)) {
    if (!alreadyInError(sess)) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20052, currentStateName(sess)));
    return refuse(sess, "sessInit");
  }
  // 3.
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20001));
  // The call must stay the left operand: it has to run whether or not tracing is on. A failure is
  // only traced, and the load is still tried.
  if (setCommInfo(comm, sessGetOptions(sess), scb->commMethod) != 0 && Trace[TR_SESSION])
    trPrintf(TRACE_SRC, "Error returned from setCommInfo().\n");
  comm->largeBuffers = scb->largeBuffers;
  comm->connectionError = scb->connectionError;
  // 4.
  int rc = comm->commLoad(comm, scb->commMethod);
  // The state is left as it was, so a later sessInit is accepted again from the same state.
  if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_SESSION, "sessInit(): commLoad returned %d.\n", rc);
    scb->connectionError = 1;
    return rc;
  }
  // 5.
  scb->connectionError = 0;
  moveTo(sess, "sessInit", sessTransition(sessEventInit, scb->state));
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20006));
  return 0;
}

int sessOpen(Sess_o *sess) {
  // Takes a session from sInit to sSignedOn in one call. Any other starting state is refused, and
  // a second open on a standing connection also aborts that connection.
  SCB *scb = sess->scb;
  CommObj *comm = commOf(sess);
  // 1.
  assert(comm->commOpen != nullptr);
  if (refused(sess, sessEventOpen)) {
    if (!alreadyInError(sess)) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20007, currentStateName(sess)));
    return refuse(sess, "sessOpen");
  }
  // 2.
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20009));
  // Applied once more with the options and method as they stand now, before the connection is
  // made.
  setCommInfo(comm, sessGetOptions(sess), scb->commMethod);
  int rc = comm->commOpen(comm);
  // 3.
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20010, rc));
    // The state is still sInit here, so the close sends no SignOff and keeps sInit. The open can
    // then be tried again without a new sessInit.
    sess->sessClose(sess);
    return rc;
  }
  // 4.
  moveTo(sess, "sessOpen", sessTransition(sessEventOpen, scb->state));
  // Both moves are made at once, and no sign-on verb is exchanged here. After sessOpen, sSignedOn
  // therefore means that the connection stands, not that the server has accepted the node.
  moveTo(sess, "sessOpen", sessTransition(sessEventSignOn, scb->state));
  scb->connectionError = 0;
  if (Trace[TR_SESSION]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20012));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20022));
  }
  return 0;
}

int sessTerminate(Sess_o *sess) {
  // Permitted only in sUninit and sInit, so a connected session has to be closed first.
  if (refused(sess, sessEventTerminate)) {
    if (!alreadyInError(sess)) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20037, currentStateName(sess)));
    return refuse(sess, "sessTerminate");
  }
  if (Trace[TR_SESSION]) {
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20038));
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20040));
  }
  sess->scb->reopenCount = 0;
  moveTo(sess, "sessTerminate", sessTransition(sessEventTerminate, sess->scb->state));
  return 0;
}

// ---- Verb transfers ----------------------------------------------------------------------

int sessSendVerb(Sess_o *sess, unsigned char *verb) {
  CommObj *comm = commOf(sess);
  // 1.
  assert(comm->commWrite != nullptr);
  if (refused(sess, sessEventVerbIO)) {
    if (!alreadyInError(sess)) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20027, currentStateName(sess)));
    return refuse(sess, "sessSendVerb");
  }
  // 2.
  feedback(sess, sessFeedbackSending);
  startWait(sess);
  // 3.
  uint32_t code = 0;
  uint32_t length = 0;
  // The number of bytes written comes from the verb's own header, so the caller must have filled
  // in the header completely. Neither the mark nor the length is checked on this side.
  headerFields(verb, &code, &length);
  // Looked up through the slot, since SessSetVBXlate exists to set another naming function, which
  // may know more codes.
  const char *name = sess->sessVerbType(code);
  if (Trace[TR_SESSVERB])
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20768, static_cast<int>(length), static_cast<int>(code), name));
  // 4.
  instrumentationPoint(1);
  int rc = comm->commWrite(comm, verb, length);
  instrumentationPoint(2);
  endWait(sess);
  // 5.
  if (rc != 0) {
    if (Trace[TR_SESSION]) {
      trNlsPrintf(TRACE_SRC, NL_CHECKED(20772));
      trNlsPrintf(TRACE_SRC, NL_CHECKED(20773));
    }
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20028, rc));
    // No feedback call is needed on this path: the close reports sessFeedbackDone itself.
    return failTransport(sess, rc);
  }
  // 6.
  if (trIsCommTracingEnabled())
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20770, static_cast<int>(length), static_cast<int>(code), name));
  else if (Trace[TR_SESSVERB])
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20771));
  feedback(sess, sessFeedbackDone);
  return 0;
}

int sessRecvVerb(Sess_o *sess, unsigned char *buffer, uint32_t bufferSize) {
  CommObj *comm = commOf(sess);
  // 1.
  assert(comm->commRead != nullptr);
  if (refused(sess, sessEventVerbIO)) {
    if (!alreadyInError(sess)) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20023, currentStateName(sess)));
    return refuse(sess, "sessRecvVerb");
  }
  // 2.
  startWait(sess);
  instrumentationPoint(3);
  if (trIsCommTracingEnabled())
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20761));
  else if (Trace[TR_SESSVERB])
    trNlsPrintf(TRACE_SRC, NL_CHECKED(20762));
  feedback(sess, sessFeedbackReceiving);
  // 3. to 6. The header is read aside, so that nothing lands in a buffer
  // that turns out too small for it.
  unsigned char header[EXTENDED_HEADER_SIZE] = {};
  // These stay zero unless receiveHeader succeeds, and they are used only after it has.
  uint32_t code = 0;
  uint32_t length = 0;
  uint32_t headerSize = 0;
  int rc = receiveHeader(sess, header, bufferSize, &code, &length, &headerSize);
  // The caller's buffer is still untouched at this point, and the session has already been closed.
  if (rc != 0) return rc;
  // 7.
  std::memcpy(buffer, header, headerSize);
  // A verb that is all header has no body to read, and rc keeps its 0. Otherwise the rest is read
  // behind the header: a short verb of 300 bytes takes 4 in the first read and 296 here.
  if (length > headerSize) rc = comm->commRead(comm, buffer + headerSize, length - headerSize);
  instrumentationPoint(4);
  endWait(sess);
  // 8.
  if (rc != 0) {
    if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20764));
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20025, rc));
    // The buffer now holds the header and perhaps part of the body, so its contents must not be
    // used after a failure.
    return failTransport(sess, rc);
  }
  // 9.
  if (Trace[TR_SESSVERB])
    trNlsPrintf(TRACE_SRC,
                NL_CHECKED(20765, static_cast<int>(length), static_cast<int>(code), sess->sessVerbType(code)));
  feedback(sess, sessFeedbackDone);
  return 0;
}

int sessFlushVerb(Sess_o *sess) {
  // Guarded by the same event as sending and receiving, so it leaves the state unchanged when it
  // succeeds.
  CommObj *comm = commOf(sess);
  if (refused(sess, sessEventVerbIO)) {
    if (!alreadyInError(sess)) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20030, currentStateName(sess)));
    return refuse(sess, "sessFlushVerb");
  }
  feedback(sess, sessFeedbackSending);
  startWait(sess);
  int rc = comm->commFlush(comm);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20031, rc));
    return failTransport(sess, rc);
  }
  endWait(sess);
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20032));
  feedback(sess, sessFeedbackDone);
  return 0;
}

// ---- Close ---------------------------------------------------------------------------------

int sessClose(Sess_o *sess) {
  // Ends in sInit, or stays in sUninit if the session was never initialized. Closing a session
  // that is not connected is no error, which lets the failure paths call this freely. Only
  // sTRANSERR refuses.
  SCB *scb = sess->scb;
  // 1.
  if (refused(sess, sessEventClose)) {
    if (!alreadyInError(sess)) trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20033, currentStateName(sess)));
    return refuse(sess, "sessClose");
  }
  // 2.
  feedback(sess, sessFeedbackDone);
  // 3. SignOff and flush; a failure of either has closed the session already.
  bool connected = scb->state == sOpened || scb->state == sSignedOn;
  // The SignOff is a courtesy to the server and is left out once the connection is known to be
  // broken.
  if (connected && !scb->connectionError) {
    if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20034));
    unsigned char signOff[SHORT_HEADER_SIZE] = {0, SHORT_HEADER_SIZE, SIGNOFF_VERB_CODE, VERB_MARK};
    // If this send fails, failTransport calls the close again with connectionError set. That inner
    // call skips the SignOff, closes the connection and moves to sInit, so the recursion goes one
    // level deep.
    sess->sessSendVerb(sess, signOff);
    // After a failed send the state is sInit, and a flush would then work on a closed connection.
    if (scb->state == sOpened || scb->state == sSignedOn) sess->sessFlushVerb(sess);
  }
  // 4. Read again: the connection may be gone by now.
  if (scb->state == sOpened || scb->state == sSignedOn) {
    CommObj *comm = commOf(sess);
    // The state changes before commClose runs, so the session is in sInit even when that call
    // fails and its code is returned.
    moveTo(sess, "sessClose", sessTransition(sessEventClose, scb->state));
    // Tells the communication object whether it is closing a working connection or a broken one.
    comm->connectionError = scb->connectionError;
    int rc = comm->commClose(comm);
    if (rc != 0) {
      trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20035, rc));
      scb->connectionError = 1;
      return rc;
    }
  } else {
    // 5.
    scb->state = sessTransition(sessEventClose, scb->state);
  }
  // 6.
  if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20036));
  return 0;
}
