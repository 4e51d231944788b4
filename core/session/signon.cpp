// The sign-on sequence. A front end never signs on explicitly: every
// operation calls CheckSession, which signs on through Logon when the
// session is not connected. Logon talks to the user only through the login
// callback; it handles the server's answers that need the user: an expired
// password, an unregistered node and a wrong password.
//
// A set-uid client raises its owner's rights only around the password file
// (the password-file operations bracket themselves), never across the
// callbacks, the prompts or the reads from the server.
#include "signon.h"

#include "policy.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dates.h"
#include "logincb.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "numformat.h"
#include "optclient.h"
#include "options.h"
#include "psutil.h"
#include "pswdfile.h"
#include "pswdsession.h"
#include "session.h"
#include "signonverbs.h"
#include "sysinfo.h"
#include "timers.h"
#include "trace.h"

namespace {

// The capacity given with every 65-byte password buffer: a capacity counts
// characters, the terminating zero not counted (the callback writes up to
// capacity + 1 bytes).
constexpr uint16_t PASSWORD_BUFFER_CAPACITY = LOGIN_PASSWORD_CAPACITY;
// The code also forces a zero at index SESS_PASSWORD_CHARS after a callback. With 64 characters
// that is the last of the 65 bytes, so the write stays inside the buffer.
constexpr size_t PASSWORD_BUFFER_SIZE = SESS_PASSWORD_CHARS + 1;
static_assert(PASSWORD_BUFFER_CAPACITY + 1 == PASSWORD_BUFFER_SIZE, "a password buffer holds its capacity and a zero");
constexpr size_t NODE_BUFFER_SIZE = LOGIN_NAME_CAPACITY + 1;
constexpr size_t CONTACT_BUFFER_SIZE = LOGIN_CONTACT_CAPACITY + 1;
// Counts the OpenSess calls of one signOnLoop. Wrong passwords and refused node names share the
// counter, so two of one and one of the other also use up the three.
constexpr int MAXIMUM_TRIES = 3;
constexpr uint8_t SIGN_ON_KIND_NODE = 2;
constexpr uint8_t AUTHENTICATION_OFF = 0;
constexpr uint8_t AUTHENTICATION_ON = 1;
constexpr uint8_t SERVER_OPTION_SOURCES = 6;  // source mask of the server-defined options
constexpr int CLIENT_KIND_7 = 7;
constexpr int CLIENT_KIND_8 = 8;

// Wipes a password buffer that is about to go out of use. The writes go through a volatile pointer
// because an optimiser may drop a plain memset on memory that is not read again.
void eraseText(char *text, size_t size) {
  volatile char *bytes = text;
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Copies at most size - 1 characters and always ends the buffer with a zero. A null text gives an
// empty string. For a 65-byte buffer and a text of 70 characters, 64 are copied and the zero goes
// to index 64. The size must be at least 1, or size - 1 wraps round.
void copyText(char *buffer, size_t size, const char *text) {
  size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
  if (length > 0) std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

const char *textOrEmpty(const char *text) { return text != nullptr ? text : ""; }

int clientKind(cliType_t *kind) { return optGetClientType(optGetThreadOptionObjectP(), kind); }

uint8_t sessionKind(Sess_o *sess) { return sess->sessGetUint8(sess, SESS_KEY_SESSION_KIND); }

void setSessionKind(Sess_o *sess, uint8_t kind) { sess->sessSetUint8(sess, SESS_KEY_SESSION_KIND, kind); }

// The kind of a password-change session: the administrator's for the
// administrative kinds, the node's otherwise.
uint8_t passwordChangeKind(uint8_t kind) {
  // Relies on the numeric order of the session kinds: those above SESS_KIND_SCHEDULED are the
  // administrative ones. CheckSession and signOnLoop draw the line at the same place, so a new
  // kind has to be numbered on the right side of it.
  return kind > SESS_KIND_SCHEDULED ? SESS_KIND_ADMIN_UPDATE_VERIFIER : SESS_KIND_NODE_UPDATE_VERIFIER;
}

// Null means the session works without a password file. signOnLoop and PasswordExpired choose
// between the stored and the prompted password by this test.
pswdFI *passwordFile(Sess_o *sess) { return static_cast<pswdFI *>(sess->sessGetpswdFIp(sess)); }

const char *nodeName(Sess_o *sess) { return sess->sessGetString(sess, SESS_KEY_NODE); }

// Both a session never initialised and one left refused are initialised
// again before a sign-on.
bool needsInitialisation(Sess_o *sess) { return sess->sessIsUninit(sess) || sess->sessIsTransErr(sess); }

// The record lives on the stack, so it and the pointers in it are good only during the callback.
// The answer is dropped: a status event informs the user and cannot change the course of a
// sign-on.
void statusEvent(Sess_o *sess, uint16_t status, const char *text = nullptr) {
  loginStatusRecord_t record = {};
  record.nodeName = nodeName(sess);
  record.status = status;
  record.text = text;
  (void)gsLoginCallback(LOGIN_EVENT_STATUS, &record);
}

// Event 6, status 14, with the password file's name.
void passwordFileNotWritten(Sess_o *sess) {
  // Starts as null so that a lookup that sets no name still gives the event an empty text instead
  // of a stray pointer.
  char *path = nullptr;
  pswdFGetPswdFileName(sess, &path);
  statusEvent(sess, LOGIN_STATUS_PASSWORD_FILE_NOT_WRITTEN, textOrEmpty(path));
}

// Marks the password file to be written and writes it; a failure is
// reported through event 6, status 14.
void writePasswordFile(Sess_o *sess) {
  pswdFIsetWritePswd(passwordFile(sess));
  if (pswdFCleanUp(sess) != 0) passwordFileNotWritten(sess);
}

// ---- CheckSession ------------------------------------------------------------------------

// Step 2: the server-defined options, fetched anew.
void fetchServerOptions(Sess_o *sess) {
  optionObject *object = optGetThreadOptionObjectP();
  // The old server options go first. Otherwise values from an earlier query would stay in force
  // when the server now defines none.
  if (object != nullptr) object->optTypeFreeOptions(object, SERVER_OPTION_SOURCES);
  int rc = optSendQuery(sess);
  // A server without matching options is a normal case and is only traced. Other failures are
  // logged, but neither stops CheckSession, because this function returns nothing.
  if (rc == RC_NOTHING_FOUND) {
    if (Trace[TR_CONFIG]) trPrintf(TRACE_SRC, "checkSession(): optSendQuery(): RC_ABORT_NO_MATCH\n");
  } else if (rc != 0) {
    trLogPrintf(TRACE_SRC, TR_CONFIG, "checkSession(): optSendQuery(): reasoncode = %d \n", rc);
  }
}

// ---- Logon --------------------------------------------------------------------------------

// Step 2: event 1, the password of PROMPT, the start-up values and the
// initialisation.
int startSession(Sess_o *sess, cliType_t kind) {
  clientOptions *options = sess->sessGetOptions(sess);
  // The callback edits this local copy of the password, while it gets the node name as the option
  // field itself. A changed node name therefore lands straight in the options.
  char password[PASSWORD_BUFFER_SIZE];
  copyText(password, sizeof password, options->curVerifier);
  // This combination starts with an empty password field, so the password from the options is not
  // offered in the dialog.
  if (sessionKind(sess) == SESS_KIND_ADMIN_GENERAL && kind == ctGUIAdmin) password[0] = '\0';
  // With generated passwords the user is not asked, and whatever the buffer holds afterwards is
  // not passed to the session.
  bool prompted = options->passwordAccess != OPT_PASSWORD_GENERATE;
  loginDialogRecord_t record = {};
  record.nodeName = options->machineName;
  record.nodeNameCapacity = LOGIN_NAME_CAPACITY;
  record.password = password;
  record.passwordCapacity = PASSWORD_BUFFER_CAPACITY;
  record.promptPassword = prompted ? 1 : 0;
  record.clientUse = sess->sessGetClientUseP(sess);
  int answer = gsLoginCallback(LOGIN_EVENT_LOGIN, &record);
  // The callback may have filled the buffer to the end, so the zero is set before the text is read
  // as a string.
  password[sizeof password - 1] = '\0';
  if (answer == LOGIN_ANSWER_CANCEL) {
    eraseText(password, sizeof password);
    return RC_ABORT_BY_USER;
  }
  options->machineName[sizeof options->machineName - 1] = '\0';
  // An empty answer leaves the session's password as it was instead of overwriting it with
  // nothing.
  if (prompted && password[0] != '\0') sess->sessSetPassword(sess, password);
  eraseText(password, sizeof password);
  // Has to follow the callback, since it reads the node name the user may just have changed, and
  // has to precede sessInit, which starts the session with these values.
  scFillStartUp(sess);
  return sess->sessInit(sess);
}

// Answer 53 of an administrative session: event 5 asks for another node
// name. True when the caller should try again.
bool askForAnotherNode(Sess_o *sess) {
  // The node name is edited in a copy and stored only when the user goes on. The password is
  // edited directly in the session's own buffer. The contact fields stay null and zero, unlike in
  // OpenRegistration.
  char node[NODE_BUFFER_SIZE];
  copyText(node, sizeof node, nodeName(sess));
  openRegistrationRecord_t record = {};
  record.nodeName = node;
  record.password = sess->sessGetPasswordAddr(sess);
  record.passwordCapacity = PASSWORD_BUFFER_CAPACITY;
  int answer = gsLoginCallback(LOGIN_EVENT_OPEN_REGISTRATION, &record);
  // Zero here means that the user gives up. In PasswordExpiredPrompt and NewPassword a zero answer
  // means the opposite: carry on.
  if (answer == 0) return false;
  node[sizeof node - 1] = '\0';
  sess->sessSetString(sess, SESS_KEY_NODE, node);
  return true;
}

// Answer 53 of a node session: open registration when the server allows it
// and the client kind may register.
int unregisteredNode(Sess_o *sess, cliType_t kind) {
  bool mayRegister = kind != ctCLAPI && kind != CLIENT_KIND_7 && kind != CLIENT_KIND_8;
  // Both conditions must hold. Otherwise the caller gets the server's answer back unchanged, and
  // no registration dialog appears.
  if (sess->sessGetUint8(sess, SESS_KEY_OPEN_REGISTRATION) == 1 && mayRegister) return OpenRegistration(sess);
  return RC_NODE_NOT_REGISTERED;
}

// Answer 137 with the password file: the file is deleted; a process that
// may reach the file itself tries once more (the password getter then asks).
int wrongStoredPassword(Sess_o *sess) {
  // The file must be gone before OpenSess runs again, or the rejected password could be read from
  // it a second time. signOnLoop has already cleared the copy in the session.
  psDeletePasswordFile(sess);
  // Without this right the process cannot obtain another password here, so it reports the wrong
  // password and ends the sign-on.
  if (psGetpswdA()) {
    int rc = OpenSess(sess);
    // A password rejected again is not kept for the next sign-on.
    if (rc == RC_AUTH_FAILURE) sess->sessClearPassword(sess);
    return rc;
  }
  statusEvent(sess, LOGIN_STATUS_WRONG_PASSWORD);
  return RC_AUTH_FAILURE;
}

// Step 5: OpenSess until a result is final.
int signOnLoop(Sess_o *sess, cliType_t kind) {
  // Raised once for each answer that leads to another try. Three wrong passwords in a row make it
  // 1, 2 and 3, and the third returns the failure, so OpenSess runs three times at most in this
  // loop.
  int tries = 0;
  for (;;) {
    int rc = OpenSess(sess);
    // PasswordExpired changes the password and opens the session again itself, so its result is
    // final and the loop does not go on.
    if (rc == RC_PASSWORD_EXPIRED) return PasswordExpired(sess);
    if (rc == RC_NODE_NOT_REGISTERED) {
      if (sessionKind(sess) <= SESS_KIND_SCHEDULED) return unregisteredNode(sess, kind);
      if (!askForAnotherNode(sess) || ++tries >= MAXIMUM_TRIES) return rc;
      continue;
    }
    if (rc != RC_AUTH_FAILURE) return rc;
    // GetPassword returns at once while the session still holds a password. Without the clearing,
    // the next try would send the rejected one again instead of asking.
    sess->sessClearPassword(sess);
    if (passwordFile(sess) != nullptr) return wrongStoredPassword(sess);
    statusEvent(sess, LOGIN_STATUS_WRONG_PASSWORD);
    // With the no-reprompt flag set, the first wrong password is final and the counter is not
    // touched.
    if (sess->sessGetBool(sess, SESS_KEY_NO_REPROMPT) || ++tries >= MAXIMUM_TRIES) return rc;
  }
}

// Step 7 on success: event 7.
void signedOnEvent(Sess_o *sess) {
  signedOnRecord_t record = {};
  record.signedOn = 1;
  record.serverName = sess->sessGetString(sess, SESS_KEY_SERVER_NAME);
  record.serverPlatform = sess->sessGetString(sess, SESS_KEY_SERVER_PLATFORM);
  sess->sessGetServerLevel(sess, &record.serverVersion, &record.serverRelease, &record.serverLevel,
                           &record.serverSublevel);
  record.compression = sess->sessGetUint8(sess, SESS_KEY_COMPRESSION);
  record.serverDate = sess->sessGetDate(sess, SESS_KEY_SERVER_DATE);
  record.authResultDate = sess->sessGetDate(sess, SESS_KEY_AUTH_RESULT_DATE);
  (void)gsLoginCallback(LOGIN_EVENT_SIGNED_ON, &record);
}

// ---- Password changes ------------------------------------------------------------------

// Step 3 of PasswordExpiredGenerate: a generated password replaces the
// stored one at the server and in the file.
int changeGeneratedPassword(Sess_o *sess) {
  char newPassword[PSWD_GENERATED_SIZE] = {};
  if (pswdFGeneratePswd(newPassword) != 0) return RC_UNEXPECTED_ERROR;
  // The current password is taken from the file first, since the change at the server comes while
  // the old one is still the valid one.
  int rc = pswdFGetPassword(sess);
  if (rc == 0) rc = cuUpdVerifier(sess, newPassword);
  if (rc == 0) {
    // Session and file take the new password only after the server has accepted it. If it were
    // stored earlier, a refused change would leave the file with a password the server does not
    // know.
    sess->sessSetPassword(sess, newPassword);
    pswdFIsetWritePswd(passwordFile(sess));
    pswdFIsetMailPswd(passwordFile(sess));
    pswdFCleanUp(sess);
  }
  eraseText(newPassword, sizeof newPassword);
  return rc;
}

// Step 7 of NewPassword after an accepted change.
void passwordChanged(Sess_o *sess, const char *newPassword) {
  sess->sessSetPassword(sess, newPassword);
  writePasswordFile(sess);
  statusEvent(sess, LOGIN_STATUS_PASSWORD_CHANGED);
  // An extra event that follows the ordinary one: the password was changed, but the server runs
  // without authentication.
  if (sess->sessGetUint8(sess, SESS_KEY_AUTHENTICATION) == AUTHENTICATION_OFF)
    statusEvent(sess, LOGIN_STATUS_PASSWORD_CHANGED_NO_AUTHENTICATION);
}

// Step 6 of NewPassword: an uninitialised session asks for passwords itself
// and is initialised.
int initialiseForChange(Sess_o *sess) {
  // A session that is already initialised keeps its own password getter and start-up values.
  if (!needsInitialisation(sess)) return 0;
  // The getter is set before the session is initialised and opened, so that a missing password can
  // be asked for during the sign-on.
  sess->sessGetPswd = GetPassword;
  scFillStartUp(sess);
  return sess->sessInit(sess);
}

// ---- Open registration ------------------------------------------------------------------

// Steps 4 and 5: registration in a session of kind 2, then the sign-on
// with the new password.
int registerNode(Sess_o *sess, const char *contact, uint8_t savedKind) {
  // The kind must be set before OpenSess: scAuthenticateTheSession returns early for it, because a
  // node that is not yet registered has no password at the server to check.
  setSessionKind(sess, SESS_KIND_OPEN_REGISTRATION);
  int rc = OpenSess(sess);
  if (rc == 0) rc = cuOpenReg(sess, sess->sessGetPasswordAddr(sess), contact);
  // The registration kind is still set on this path. OpenRegistration puts the saved one back.
  if (rc != 0) return rc;
  // The saved kind returns before the second OpenSess, so that this sign-on runs the normal
  // authentication with the newly registered password.
  setSessionKind(sess, savedKind);
  sess->sessClose(sess);
  writePasswordFile(sess);
  return OpenSess(sess);
}

// ---- Connection information ------------------------------------------------------------

struct ConnectionTexts {
  // loginStruct_t holds only pointers to these texts, so the structure has to outlive the
  // connection-information callback. ConnectionInfo allocates it and frees it afterwards.
  char level[NL_MSG_BUFFER_SIZE];
  char date[NL_MSG_BUFFER_SIZE];
  char backupDelete[NL_MSG_BUFFER_SIZE];
  char archiveDelete[NL_MSG_BUFFER_SIZE];
};

// Only the value 1 selects the first message. Zero and other values select the second.
void allowedText(char *text, uint8_t allowed) {
  if (allowed == 1)
    nlsprintf(text, NL_CHECKED(11373));
  else
    nlsprintf(text, NL_CHECKED(11374));
}

void fillServerTexts(Sess_o *sess, loginStruct_t *info, ConnectionTexts *texts) {
  uint16_t version = 0, release = 0, level = 0, sublevel = 0;
  sess->sessGetServerLevel(sess, &version, &release, &level, &sublevel);
  nlsprintf(texts->level, NL_CHECKED(11371, static_cast<int>(version), static_cast<int>(release),
                                     static_cast<int>(level), static_cast<int>(sublevel)));
  nfDate date = sess->sessGetDate(sess, SESS_KEY_AUTH_RESULT_DATE);
  char dateText[DATE_TEXT_SIZE] = "";
  char timeText[DATE_TEXT_SIZE] = "";
  dateFmt(&date, dateText, timeText);
  nlsprintf(texts->date, NL_CHECKED(11372, static_cast<const char *>(dateText), static_cast<const char *>(timeText)));
  allowedText(texts->backupDelete, sess->sessGetUint8(sess, SESS_KEY_BACKUP_DELETE));
  allowedText(texts->archiveDelete, sess->sessGetUint8(sess, SESS_KEY_ARCHIVE_DELETE));
  info->serverName = sess->sessGetString(sess, SESS_KEY_SERVER_NAME);
  info->serverPlatform = sess->sessGetString(sess, SESS_KEY_SERVER_PLATFORM);
  info->serverLevel = texts->level;
  info->lastAuthentication = texts->date;
  info->backupDelete = texts->backupDelete;
  info->archiveDelete = texts->archiveDelete;
}

// ---- Reconnection ----------------------------------------------------------------------

// Step 4: the wait before one attempt, with the time left shown every
// second. 140 when the wait ran out, else the callback's answer.
int waitBeforeAttempt(Sess_o *sess, TimerObj *timer, uint32_t seconds, sessReopenCallback_t callback,
                      void *argument) {
  kvStartTimer(timer, seconds);
  while (kvTimeRemaining(timer) > 0) {
    uint32_t hours = 0, minutes = 0, secondsLeft = 0;
    kvFormatTime(kvTimeRemaining(timer), &hours, &minutes, &secondsLeft);
    // The structure serves here as a carrier for a time span: only hour, minute and second are
    // filled, and the date part stays zero.
    nfDate left = {};
    left.hour = static_cast<unsigned char>(hours);
    left.minute = static_cast<unsigned char>(minutes);
    left.second = static_cast<unsigned char>(secondsLeft);
    char text[NUM_TIME_TEXT_SIZE] = "";
    numFormatNfTimeToString(&left, text);
    int answer = callback(sess, REOPEN_WAITING, argument, text);
    // Any other answer ends the wait at once, and reopenLoop passes it on without making the
    // attempt.
    if (answer != RC_CALLBACK_CONTINUE) return answer;
    psSuspendCPU(1);
  }
  return RC_CALLBACK_CONTINUE;
}

// One attempt after the wait. *reopened tells whether the session stands.
int reopenAttempt(Sess_o *sess, sessReopenCallback_t callback, void *argument, bool *reopened) {
  // The flag must tell this attempt's answer, not one of an earlier sign-on.
  sess->sessSetBool(sess, SESS_KEY_RESULT_19, bFalse);
  int rc = OpenSess(sess);
  // The flag *reopened stays false, and a negative code makes reopenLoop wait and try again.
  if (rc != 0) return rc;
  if (sess->sessGetBool(sess, SESS_KEY_RESULT_19)) {
    // Cleared once it has been read, so a later sign-on does not find it. The session did open,
    // but it is closed again below and does not count as reopened.
    sess->sessSetBool(sess, SESS_KEY_RESULT_19, bFalse);
    (void)callback(sess, REOPEN_RESULT_19, argument, "");
    sess->sessClose(sess);
    return RC_REOPENED_AFTER_RESULT_19;
  }
  // A failing hook makes the whole attempt fail: the counter is not raised and *reopened stays
  // false.
  if (sessionKind(sess) == SESS_KIND_SCHEDULED && sess->sessReopenHook != nullptr) rc = sess->sessReopenHook(sess);
  if (rc == 0) {
    sess->sessSetUint32(sess, SESS_KEY_REOPEN_COUNT, sess->sessGetUint32(sess, SESS_KEY_REOPEN_COUNT) + 1);
    *reopened = true;
  }
  return rc;
}

// Steps 3 to 4: attempts until one gives a final result or the duration
// runs out.
int reopenLoop(Sess_o *sess, sessReopenCallback_t callback, void *argument, TimerObj *durationTimer,
               TimerObj *attemptTimer, bool *reopened) {
  clientOptions *options = sess->sessGetOptions(sess);
  bool endless = options->commRestartDuration == REOPEN_ENDLESS_MINUTES;
  // Minutes become seconds, so a duration of 60 starts the timer with 3600. The timer also runs in
  // the endless case, but its end is then ignored.
  kvStartTimer(durationTimer, static_cast<uint32_t>(options->commRestartDuration) * 60);
  for (;;) {
    // The wait comes before the first attempt too, so a lost connection is not retried
    // immediately.
    int rc = waitBeforeAttempt(sess, attemptTimer, options->commRestartInterval, callback, argument);
    if (rc != RC_CALLBACK_CONTINUE) return rc;
    rc = reopenAttempt(sess, callback, argument, reopened);
    // Negative codes are worth another try. Zero and positive codes are final, whether they mean
    // success or a stop.
    if (rc >= 0) return rc;
    // The duration is tested only after an attempt, so at least one is made unless the callback
    // stops the wait. With a duration of 1 minute and an interval of 45 seconds, attempts start
    // after about 45 and 90 seconds, and the second is the last.
    if (!endless && kvTimeRemaining(durationTimer) <= 0) return rc;
  }
}

}  // namespace

// ---- The session check ------------------------------------------------------------------

int CheckSession(Sess_o *sess, kvBool_t fetch) {
  // 1.
  if (!IsConnected(sess)) {
    // Logon closes the session itself when it fails, so there is nothing to undo here.
    int rc = Logon(sess);
    if (rc != 0) return rc;
  }
  // 2.
  if (fetch && sess->sessTestFuncMap(sess, FUNC_LATER_LEVEL) && sessionKind(sess) <= SESS_KIND_SCHEDULED)
    fetchServerOptions(sess);
  // 3.
  optionObject *object = optGetThreadOptionObjectP();
  if (Trace[TR_CONFIG] && object != nullptr) object->optDisplay(object);
  // 4.
  if (fetch) {
    PolicyObject *policy = sess->sessGetPolicy(sess);
    int rc = policy->psqSendQuery(policy, sess, sess->sessGetString(sess, SESS_KEY_ACCESS_NODE));
    if (rc != 0) {
      // A session without its policy is not left open. The next operation starts again with a
      // sign-on.
      Logoff(sess);
      return rc;
    }
  }
  // 5.
  return 0;
}

kvBool_t IsConnected(Sess_o *sess) {
  // The local state is tested first, so no ping is sent for a session that never signed on. The
  // ping then finds a connection that was lost while the session still counts as signed on.
  if (!sess->sessIsSignedOn(sess)) return bFalse;
  return cuPing(sess) == 0 ? bTrue : bFalse;
}

int Logon(Sess_o *sess) {
  // 1.
  cliType_t kind = ctCLBackup;
  int rc = clientKind(&kind);
  if (rc != 0) return rc;
  // 2.
  if (needsInitialisation(sess)) {
    // Only a session that needs initialising goes through the login dialog. An initialised one
    // keeps its node name and password and goes straight to the sign-on.
    rc = startSession(sess, kind);
    if (rc != 0) return rc;
  }
  // 3.
  statusEvent(sess, LOGIN_STATUS_SIGNON_STARTS);
  // 4. to 6. The owner's rights are raised by the password-file operations
  // themselves, only around the file.
  rc = signOnLoop(sess, kind);
  if (Trace[TR_TRUSTED]) trPrintf(TRACE_SRC, "Eff uid after disable = %d, rc=%d. \n", static_cast<int>(geteuid()), rc);
  // 7.
  if (rc == 0)
    signedOnEvent(sess);
  else
    Logoff(sess);
  // 8.
  return rc;
}

int Logoff(Sess_o *sess) { return sess->sessClose(sess); }

int Disconnect(Sess_o *sess) { return sess->sessTerminate(sess); }

int OpenSess(Sess_o *sess) {
  int rc = sess->sessOpen(sess);
  if (rc != 0) return rc;
  // Goes through the session's own pointer, so the negotiation can differ between sessions.
  // Nothing is closed here on failure: the steps of the shown negotiation log off by themselves.
  rc = sess->NegotiateSession(sess);
  if (rc != 0) return rc;
  // Runs only after a successful negotiation. An access owner that is missing or empty falls back
  // to the session's owner, while one already set is kept.
  const char *accessOwner = sess->sessGetString(sess, SESS_KEY_ACCESS_OWNER);
  if (accessOwner == nullptr || accessOwner[0] == '\0')
    sess->sessSetString(sess, SESS_KEY_ACCESS_OWNER, sess->sessGetString(sess, SESS_KEY_OWNER));
  return 0;
}

// ---- The negotiation ------------------------------------------------------------------

int NegotiateSession(Sess_o *sess) {
  // The order is fixed, and the first failure skips the rest. Each step has by then logged its
  // error and closed the session, so the code is only passed on.
  int rc = scIdentifyTheSession(sess);
  if (rc == 0) rc = scSignOnTheSession(sess);
  if (rc == 0) rc = scAuthenticateTheSession(sess);
  return rc;
}

int scIdentifyTheSession(Sess_o *sess) {
  int rc = cuIdentify(sess);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20013, rc));
    Logoff(sess);
    return rc;
  }
  rc = cuIdentifyResp(sess);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20014, rc));
    Logoff(sess);
  }
  return rc;
}

// A failed answer of the sign-on: the connection is given up without SignOff.
int signOnAnswerFailed(Sess_o *sess, int rc) {
  trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20016, rc));
  // Set before Logoff, so that the close already finds the connection marked as failed.
  sess->sessSetUint8(sess, SESS_KEY_CONNECTION_ERROR, 1);
  Logoff(sess);
  return rc;
}

int scSignOnTheSession(Sess_o *sess) {
  // 1.
  if (!sess->sessTestFuncMap(sess, FUNC_LARGE_BUFFERS) && sess->sessGetBool(sess, SESS_KEY_LARGE_BUFFERS)) {
    // The session wanted large buffers, but the server's function map does not offer them. The
    // wish is withdrawn before the sign-on request is sent.
    if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20777));
    sess->sessSetBool(sess, SESS_KEY_LARGE_BUFFERS, bFalse);
  }
  // 2.
  pswdFAddserverName(sess);
  // 3.
  int rc = cuSignOn(sess);
  // A request that could not be sent only logs off. A failed answer goes through
  // signOnAnswerFailed, which also marks the connection.
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20015, rc));
    Logoff(sess);
    return rc;
  }
  // 4.
  if (sess->sessGetUint8(sess, SESS_KEY_SIGNON_KIND) == SIGN_ON_KIND_NODE &&
      sess->sessTestFuncMap(sess, FUNC_LATER_LEVEL)) {
    // This exchange is nested in the ordinary one: it is sent after cuSignOn, and its answer is
    // read before cuSignOnResp reads the ordinary answer.
    rc = cuSignOnEnhanced(sess);
    if (rc != 0) {
      trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20015, rc));
      Logoff(sess);
      return rc;
    }
    rc = cuSignOnEResp(sess);
    if (rc != 0) return signOnAnswerFailed(sess, rc);
  }
  // 5.
  rc = cuSignOnResp(sess);
  // Counts as success here, so the authentication still follows. reopenAttempt learns of the case
  // from the flag SESS_KEY_RESULT_19, not from this code.
  if (rc == RC_REOPENED_AFTER_RESULT_19) rc = 0;
  if (rc != 0) return signOnAnswerFailed(sess, rc);
  return 0;
}

int scAuthenticateTheSession(Sess_o *sess) {
  // 1.
  if (sessionKind(sess) == SESS_KIND_OPEN_REGISTRATION) return 0;
  uint8_t setting = sess->sessGetUint8(sess, SESS_KEY_AUTHENTICATION);
  if (setting == AUTHENTICATION_OFF) {
    // 2.
    if (Trace[TR_SESSION]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20017));
    // No session key is negotiated in this branch, so encryption is switched off with it. The
    // result in step 5 is still fetched.
    sess->sessSetUint8(sess, SESS_KEY_ENCRYPTION, 0);
  } else if (setting == AUTHENTICATION_ON) {
    // 3.
    const unsigned char noKey[SESS_KEY_SIZE] = {};
    // Overwrites the key before Authenticate runs, so that one from an earlier sign-on is not
    // still in place.
    sess->sessSetSessKey(sess, noKey);
    if (Trace[TR_VERBINFO]) trNlsPrintf(TRACE_SRC, NL_CHECKED(20018));
    int rc = Authenticate(sess);
    if (rc != 0) {
      // Fetches the result that is still outstanding on a marked connection. Its return value is
      // dropped so that the caller keeps seeing the authentication failure.
      if (rc == RC_AUTH_FAILURE && sess->sessGetUint8(sess, SESS_KEY_CONNECTION_ERROR)) (void)cuGetAuthResult(sess);
      trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20019, rc));
      Logoff(sess);
      return rc;
    }
  } else {
    // 4.
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20020, static_cast<int>(setting)));
    // An unknown setting ends the session instead of being taken for authentication switched off.
    Logoff(sess);
    return RC_PROTOCOL_ERROR;
  }
  // 5.
  int rc = cuGetAuthResult(sess);
  if (rc != 0) {
    trNlsLogPrintf(TRACE_SRC, TR_SESSION, NL_CHECKED(20021, rc));
    Logoff(sess);
  }
  return rc;
}

int scInitializeTheSession(Sess_o *sess) {
  // Opens the session without negotiating, unlike OpenSess. Only a session never initialised is
  // prepared here. The refused state, which needsInitialisation also covers, is not tested.
  if (sess->sessIsUninit(sess)) {
    scFillStartUp(sess);
    int rc = sess->sessInit(sess);
    if (rc != 0) return rc;
  }
  return sess->sessOpen(sess);
}

// ---- Passwords ------------------------------------------------------------------------

int GetPassword(Sess_o *sess) {
  char *password = sess->sessGetPasswordAddr(sess);
  // A password already present is used without asking. Code that wants a new prompt therefore has
  // to clear the session's password first, as signOnLoop does.
  if (password[0] != '\0') return 0;
  passwordRecord_t record = {};
  record.nodeName = nodeName(sess);
  // The callback writes straight into the session's buffer, so no copy has to be stored or erased
  // afterwards.
  record.password = password;
  record.capacity = PASSWORD_BUFFER_CAPACITY;
  record.clientUse = sess->sessGetClientUseP(sess);
  int answer = gsLoginCallback(LOGIN_EVENT_PASSWORD, &record);
  password[SESS_PASSWORD_CHARS] = '\0';
  return answer;
}

int PasswordExpired(Sess_o *sess) {
  // 1.
  int rc = passwordFile(sess) != nullptr ? sess->PasswordExpiredGenerate(sess) : PasswordExpiredPrompt(sess);
  // 2.
  if (rc != 0) {
    statusEvent(sess, LOGIN_STATUS_PASSWORD_CHANGE_FAILED);
    return rc;
  }
  // 3.
  statusEvent(sess, LOGIN_STATUS_PASSWORD_CHANGED);
  // The open session served only for the change. Both ways of changing have put the original kind
  // back by now, so the new session opens with it and with the new password.
  sess->sessClose(sess);
  return OpenSess(sess);
}

int PasswordExpiredGenerate(Sess_o *sess) {
  // 1.
  uint8_t savedKind = sessionKind(sess);
  // The change needs a session of its own kind. The saved kind returns at step 4 on success and
  // failure alike, because PasswordExpired opens the next session with it.
  setSessionKind(sess, SESS_KIND_NODE_UPDATE_VERIFIER);
  int rc = OpenSess(sess);
  if (rc != 0) {
    // 2.
    sess->sessClearPassword(sess);
    // The stored password did not even open the change session, so it is dropped from session and
    // file. When only the change itself fails, the file is kept.
    psDeletePasswordFile(sess);
  } else {
    // 3.
    rc = changeGeneratedPassword(sess);
  }
  // 4.
  setSessionKind(sess, savedKind);
  return rc;
}

int PasswordExpiredPrompt(Sess_o *sess) {
  // 1.
  cliType_t kind = ctCLBackup;
  int rc = clientKind(&kind);
  if (rc != 0) return rc;
  char newPassword[PASSWORD_BUFFER_SIZE] = {};
  passwordExpiredRecord_t record = {};
  // An API client gets the record with its fields zero, so it has no buffers to fill. Other kinds
  // must be allowed to reach the password before the prompt appears.
  if (kind != ctCLAPI) {
    if (!psGetpswdA()) {
      nlfprintf(stderr, NL_CHECKED(1831));
      return RC_AUTH_FAILURE;
    }
    record.nodeName = nodeName(sess);
    record.currentPassword = sess->sessGetPasswordAddr(sess);
    record.newPassword = newPassword;
    record.capacity = PASSWORD_BUFFER_CAPACITY;
  }
  // 2.
  int answer = gsLoginCallback(LOGIN_EVENT_PASSWORD_EXPIRED, &record);
  // Ended here as well because the user may have typed the current password into the session's
  // buffer.
  sess->sessGetPasswordAddr(sess)[SESS_PASSWORD_CHARS] = '\0';
  newPassword[SESS_PASSWORD_CHARS] = '\0';
  if (answer != 0) {
    eraseText(newPassword, sizeof newPassword);
    return answer;
  }
  // 3.
  uint8_t savedKind = sessionKind(sess);
  setSessionKind(sess, passwordChangeKind(savedKind));
  rc = OpenSess(sess);
  if (rc == 0) rc = cuUpdVerifier(sess, newPassword);
  // OpenSess above still needs the old password, so the new one replaces it only after the server
  // has accepted the change.
  if (rc == 0) sess->sessSetPassword(sess, newPassword);
  eraseText(newPassword, sizeof newPassword);
  // 4.
  setSessionKind(sess, savedKind);
  return rc;
}

int OpenRegistration(Sess_o *sess) {
  // 1.
  if (!psGetpswdA()) {
    statusEvent(sess, LOGIN_STATUS_NO_PASSWORD_ACCESS);
    return RC_NODE_NOT_REGISTERED;
  }
  // 2.
  char node[NODE_BUFFER_SIZE];
  // The callback gets a copy of the node name but the session's own password buffer, so the
  // password typed there is the one registerNode sends.
  copyText(node, sizeof node, nodeName(sess));
  char contact[CONTACT_BUFFER_SIZE] = {};
  openRegistrationRecord_t record = {};
  record.nodeName = node;
  record.password = sess->sessGetPasswordAddr(sess);
  record.passwordCapacity = PASSWORD_BUFFER_CAPACITY;
  record.contact = contact;
  record.contactCapacity = LOGIN_CONTACT_CAPACITY;
  int answer = gsLoginCallback(LOGIN_EVENT_OPEN_REGISTRATION, &record);
  sess->sessGetPasswordAddr(sess)[SESS_PASSWORD_CHARS] = '\0';
  // The buffer is one byte longer than the capacity, so this index is its last byte.
  contact[LOGIN_CONTACT_CAPACITY] = '\0';
  // 3.
  if (answer == LOGIN_ANSWER_CANCEL) {
    sess->sessClose(sess);
    sess->sessTerminate(sess);
    return RC_ABORT_BY_USER;
  }
  // 4. and 5.
  uint8_t savedKind = sessionKind(sess);
  int rc = registerNode(sess, contact, savedKind);
  if (rc == 0) return 0;
  // 6.
  statusEvent(sess, LOGIN_STATUS_REGISTRATION_FAILED);
  // registerNode may have failed before it put the kind back. Setting it again does no harm when
  // it had already done so.
  setSessionKind(sess, savedKind);
  sess->sessClose(sess);
  return rc;
}

int NewPassword(Sess_o *sess, const char *oldPassword, const char *newPassword) {
  // 1.
  cliType_t kind = ctCLBackup;
  int rc = clientKind(&kind);
  if (rc != 0) return rc;
  // 2.
  clientOptions *options = sess->sessGetOptions(sess);
  // Either the right to reach the password or a non-zero virtualMachine option is enough. With
  // neither, the change ends before any dialog.
  if (!psGetpswdA() && options->virtualMachine == 0) {
    statusEvent(sess, LOGIN_STATUS_MAY_NOT_CHANGE_PASSWORD);
    return RC_AUTH_FAILURE;
  }
  // 3.
  if (oldPassword != nullptr && oldPassword[0] != '\0')
    sess->sessSetPassword(sess, oldPassword);
  else
    sess->sessClearPassword(sess);
  // The caller's text is const and the callback may edit the new password, so it works on this
  // copy. Like all password buffers here, it is erased on each way out.
  char changed[PASSWORD_BUFFER_SIZE];
  copyText(changed, sizeof changed, newPassword);
  // 4.
  newPasswordRecord_t record = {};
  record.nodeName = nodeName(sess);
  record.oldPassword = sess->sessGetPasswordAddr(sess);
  record.newPassword = changed;
  record.capacity = PASSWORD_BUFFER_CAPACITY;
  int answer = gsLoginCallback(LOGIN_EVENT_NEW_PASSWORD, &record);
  sess->sessGetPasswordAddr(sess)[SESS_PASSWORD_CHARS] = '\0';
  changed[SESS_PASSWORD_CHARS] = '\0';
  if (answer != 0) {
    eraseText(changed, sizeof changed);
    return answer;
  }
  // 5.
  sess->sessClose(sess);
  // Saved after the old session is closed and before the kind is replaced. Later it also decides
  // whether a new sign-on follows.
  uint8_t savedKind = sessionKind(sess);
  setSessionKind(sess, passwordChangeKind(savedKind));
  // 6.
  rc = initialiseForChange(sess);
  if (rc != 0) {
    eraseText(changed, sizeof changed);
    // This return skips the common ending below, so the kind is restored here.
    setSessionKind(sess, savedKind);
    return rc;
  }
  // 7.
  rc = OpenSess(sess);
  if (rc == 0) rc = cuUpdVerifier(sess, changed);
  if (rc == 0) {
    passwordChanged(sess, changed);
  } else {
    // 8.
    sess->sessClearPassword(sess);
    statusEvent(sess, LOGIN_STATUS_PASSWORD_CHANGE_FAILED);
    // For these two client kinds the detailed reason is replaced by a plain authentication
    // failure. The others get the code as it came.
    if (kind == ctCLAPI || static_cast<int>(kind) == CLIENT_KIND_8) rc = RC_AUTH_FAILURE;
  }
  eraseText(changed, sizeof changed);
  // 9. A failed change stays the result even when the new sign-on works.
  sess->sessClose(sess);
  // The session had no kind before the change, so there is no sign-on to return to. It is taken
  // down, and the result of the change is returned.
  if (savedKind == 0) {
    sess->sessTerminate(sess);
    return rc;
  }
  // Must come before Logon, or the session would sign on again as a password-change session.
  setSessionKind(sess, savedKind);
  int signOn = Logon(sess);
  // If the change fails and the sign-on returns 0, the caller gets the change's code. If the
  // change works and the sign-on fails, the caller gets the sign-on's code.
  return rc != 0 ? rc : signOn;
}

// ---- Connection information and reconnection ----------------------------------------

void ConnectionInfo(Sess_o *sess) {
  loginStruct_t info = {};
  auto *texts = static_cast<ConnectionTexts *>(KVO_CALLOC(1, sizeof(ConnectionTexts)));
  // 1. and 2.
  if (sess->sessIsSignedOn(sess) && texts != nullptr) {
    fillServerTexts(sess, &info, texts);
  } else {
    // The literals replace the formatted texts, so the callback finds a string in each of these
    // fields without a server.
    info.serverName = "NOT CONNECTED";
    info.serverPlatform = info.serverLevel = info.lastAuthentication = "";
    info.backupDelete = info.archiveDelete = "";
  }
  // 3.
  info.nodeName = textOrEmpty(nodeName(sess));
  info.ownerName = sess->sessGetString(sess, SESS_KEY_OWNER);
  info.accessNode = sess->sessGetString(sess, SESS_KEY_ACCESS_NODE);
  info.accessOwner = sess->sessGetString(sess, SESS_KEY_ACCESS_OWNER);
  (void)gsLoginCallback(LOGIN_EVENT_CONNECTION_INFO, &info);
  // Only after the callback, because info points into this block.
  KVO_FREE(texts);
}

int ReopenSess(Sess_o *sess, sessReopenCallback_t callback, void *argument) {
  // 1.
  clientOptions *options = sess->sessGetOptions(sess);
  // A duration of zero switches reconnection off, and the callback is not even told.
  if (options->commRestartDuration == 0) return RC_RECONNECT_FAILED;
  // 2.
  int rc = callback(sess, REOPEN_STARTING, argument, "");
  // The callback can decline here, before the policy queries are disabled, so nothing has to be
  // undone.
  if (rc != RC_CALLBACK_CONTINUE) return rc;
  // 3.
  nlprintf(NL_CHECKED(1809));
  PolicyObject *policy = sess->sessGetPolicy(sess);
  // Policy queries stay off during the attempts. Each path from here reaches psqEnableQuery below,
  // and a return added in between would leave them off.
  policy->psqDisableQuery(policy);
  TimerObj *durationTimer = kvCreateTimer();
  TimerObj *attemptTimer = kvCreateTimer();
  bool reopened = false;
  // 4.
  if (durationTimer == nullptr || attemptTimer == nullptr)
    rc = RC_NO_MEMORY;
  else
    rc = reopenLoop(sess, callback, argument, durationTimer, attemptTimer, &reopened);
  // 5.
  kvDestroyTimer(durationTimer);
  kvDestroyTimer(attemptTimer);
  policy->psqEnableQuery(policy);
  // The flag decides, not rc: a callback that stops the wait can give a positive code although no
  // session was reopened.
  if (reopened) {
    (void)callback(sess, REOPEN_SUCCEEDED, argument, "");
    nlprintf(NL_CHECKED(1810));
  } else {
    (void)callback(sess, REOPEN_FAILED, argument, "");
    nlprintf(NL_CHECKED(1811));
  }
  // The various negative codes become one failure code. Zero and positive codes, such as the
  // callback's own answer, reach the caller unchanged.
  return rc < 0 ? RC_RECONNECT_FAILED : rc;
}

void scFillStartUp(Sess_o *sess) {
  // Hands the connection options to the session. It has to run before sessInit, and again after
  // the options change, because the session works from what it is given here.
  clientOptions *options = sess->sessGetOptions(sess);
  sess->sessFillSCBstartUp(sess, options->tcpServerAddr, static_cast<uint32_t>(options->tcpPortNum),
                           options->machineName, static_cast<uint16_t>(options->commMethod),
                           options->useExtendedDataVerb ? bTrue : bFalse, options->language);
}
