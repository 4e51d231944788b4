// The console login callback of the command-line clients.
//
// Every buffer of a login record holds its capacity in characters and a
// terminating zero, so a reader is given capacity + 1 bytes. Password work
// buffers are cleared before they go out of scope.

#include "conlogin.h"

#include <cstdio>
#include <cstring>

#include "dates.h"
#include "kvtypes.h"
#include "logincb.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "options.h"
#include "readpassword.h"
#include "strutil.h"
#include "sysinfo.h"
#include "termutil.h"

namespace {

// Room for a confirmation: 64 characters and the zero.
constexpr int CONFIRMATION_SIZE = LOGIN_PASSWORD_CAPACITY + 1;

// Event 1: the node name, asked for only when none is given.
int DoLoginDialog(loginDialogRecord_t *record) {
  if (!utIsEmptyString(record->nodeName)) {
    nlfprintf(stdout, NL_CHECKED(11084, record->nodeName));
    return 0;
  }
  nlfprintf(stderr, NL_CHECKED(11083));
  consoleReadInputLine(record->nodeName, record->nodeNameCapacity + 1);
  StrUpper(record->nodeName);
  std::fputs("\n", stderr);
  return 0;
}

// Event 3: one password without echo. 137 when this process may not prompt
// or nothing was typed, 173 when the terminal cannot be read.
int DoPassword(const char *nodeName, char *password, uint16_t capacity) {
  int rc = consoleBeginPassword(password, capacity);
  if (rc != 0) return rc;
  nlfprintf(stderr, NL_CHECKED(11085, nodeName));
  return consoleReadPassword(password, capacity, stderr);
}

// Event 2: the current password, then a new one.
int DoPasswordExpDialog(passwordExpiredRecord_t *record) {
  nlfprintf(stderr, NL_CHECKED(11344));
  const clientOptions *options = optGetThreadOptionP();
  if (options != nullptr && options->passwordAccess == OPT_PASSWORD_GENERATE &&
      !options->virtualMachine)
    nlfprintf(stderr, NL_CHECKED(1835, options->serverName));
  int result = DoPassword(record->nodeName, record->currentPassword, record->capacity);
  if (result != 0) return result;
  return consoleGetNewPassword(record->newPassword, record->capacity, NL_CHECKED(11345));
}

// Event 4: the old password unless given, then the new one unless given.
int DoNewPassword(newPasswordRecord_t *record) {
  if (utIsEmptyString(record->oldPassword)) {
    int result = DoPassword(record->nodeName, record->oldPassword, record->capacity);
    if (result != 0) return result;
  }
  if (!utIsEmptyString(record->newPassword)) return 0;
  return consoleGetNewPassword(record->newPassword, record->capacity, NL_CHECKED(11345));
}

// Event 5: the password of the node to register and, when asked for, the
// contact information.
int DoOpenRegDialog(openRegistrationRecord_t *record) {
  nlfprintf(stderr, NL_CHECKED(11329, record->nodeName));
  int result = consoleGetNewPassword(record->password, record->passwordCapacity, NL_CHECKED(11086));
  if (result != 0) return result;
  if (record->contact != nullptr) {
    nlfprintf(stderr, NL_CHECKED(11087));
    consoleReadInputLine(record->contact, record->contactCapacity + 1);
  }
  return 0;
}

// Event 6.
void ShowLoginStatus(const loginStatusRecord_t *record) {
  switch (record->status) {
    case LOGIN_STATUS_NO_PASSWORD_ACCESS:
      nlfprintf(stderr, NL_CHECKED(1801));
      nlfprintf(stderr, NL_CHECKED(1507));
      break;
    case LOGIN_STATUS_REGISTRATION_FAILED: nlfprintf(stderr, NL_CHECKED(1801)); break;
    case LOGIN_STATUS_PASSWORD_CHANGE_FAILED: nlfprintf(stderr, NL_CHECKED(11312)); break;
    case LOGIN_STATUS_PASSWORD_CHANGED: nlfprintf(stderr, NL_CHECKED(11313)); break;
    case LOGIN_STATUS_PASSWORD_CHANGED_NO_AUTHENTICATION: nlfprintf(stderr, NL_CHECKED(1144)); break;
    case LOGIN_STATUS_WRONG_PASSWORD:
      // A background process was never asked, so it has nothing to be told.
      if (psCanPrompt() == RC_OK) nlfprintf(stderr, NL_CHECKED(1051));
      break;
    case LOGIN_STATUS_AGENT_NOT_ACCESSIBLE: nlfprintf(stderr, NL_CHECKED(1502)); break;
    case LOGIN_STATUS_PASSWORD_FILE_MISSING: nlfprintf(stderr, NL_CHECKED(1503)); break;
    case LOGIN_STATUS_MAY_NOT_CHANGE_PASSWORD: nlfprintf(stderr, NL_CHECKED(1507)); break;
    case LOGIN_STATUS_PASSWORD_FILE_NOT_WRITTEN: nlfprintf(stderr, NL_CHECKED(1834, record->text)); break;
    default: break;
  }
}

// Event 7: what the server said at sign-on.
int DoLoginSuccessful(const signedOnRecord_t *record) {
  if (record->signedOn != 1) return 0;
  nlfprintf(stdout, NL_CHECKED(11109));
  nlfprintf(stdout, NL_CHECKED(11110, record->serverName, record->serverPlatform));
  nlfprintf(stdout, NL_CHECKED(11111, record->serverVersion, record->serverRelease,
                               record->serverLevel, record->serverSublevel));
  if (record->compression == LOGIN_COMPRESSION_ON)
    nlfprintf(stdout, NL_CHECKED(11114));
  else if (record->compression == LOGIN_COMPRESSION_OFF)
    nlfprintf(stdout, NL_CHECKED(11115));
  char dateText[DATE_TEXT_SIZE];
  char timeText[DATE_TEXT_SIZE];
  dateFmt(&record->serverDate, dateText, timeText);
  nlfprintf(stdout, NL_CHECKED(11112, dateText, timeText));
  dateFmt(&record->authResultDate, dateText, timeText);
  nlfprintf(stdout, NL_CHECKED(11113, dateText, timeText));
  return 0;
}

// Event 8.
void DoConnectionInfo(const loginStruct_t *info) {
  nlfprintf(stdout, NL_CHECKED(11370));
  nlfprintf(stdout, NL_CHECKED(11360, info->serverName));
  nlfprintf(stdout, NL_CHECKED(11361, info->serverPlatform));
  nlfprintf(stdout, NL_CHECKED(11362, info->serverLevel));
  nlfprintf(stdout, NL_CHECKED(11365, info->lastAuthentication));
  nlfprintf(stdout, NL_CHECKED(11363, info->backupDelete));
  nlfprintf(stdout, NL_CHECKED(11364, info->archiveDelete));
  nlfprintf(stdout, NL_CHECKED(11281));
  nlfprintf(stdout, NL_CHECKED(11366, info->nodeName));
  const char *owner = utIsEmptyString(info->ownerName) ? "root" : info->ownerName;
  nlfprintf(stdout, NL_CHECKED(11368, owner));
  nlfprintf(stdout, NL_CHECKED(11281));
}

}  // namespace

void consoleReadInputLine(char *buffer, int size) {
  if (clUtReadLine(stdin, buffer, size) != 0) return;
  char *newline = std::strchr(buffer, '\n');
  if (newline != nullptr) *newline = '\0';
}

int consoleBeginPassword(char *password, uint16_t capacity) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (psCanPrompt() != RC_OK) return RC_CANNOT_PROMPT;
  std::memset(password, 0, static_cast<size_t>(capacity) + 1);
  return 0;
}

int consoleReadPassword(char *password, uint16_t capacity, FILE *failureStream) {
  int readResult = clUtReadPassword(password, static_cast<uint16_t>(capacity + 1));
  std::fputs("\n\n", stderr);
  if (readResult != 0) {
    // A noted interrupt ends the program at its next safe point: the
    // terminal was readable.
    if (clUtInterruptNoted()) return RC_TERMINAL_UNREADABLE;
    std::fputs("\n", stdout);
    nlfprintf(failureStream, NL_CHECKED(1839));
    return RC_TERMINAL_UNREADABLE;
  }
  if (password[0] == '\0') return RC_CANNOT_PROMPT;
  return 0;
}


int consoleGetNewPassword(char *password, uint16_t capacity, unsigned promptMessage) {
  char confirmation[CONFIRMATION_SIZE];
  for (;;) {
    // Nothing of an earlier, rejected entry stays behind the new one.
    std::memset(password, 0, static_cast<size_t>(capacity) + 1);
    std::memset(confirmation, 0, sizeof confirmation);
    nlfprintf(stderr, promptMessage);
    int ended = 0;
    int readResult = clUtReadPasswordLine(password, static_cast<uint16_t>(capacity + 1), &ended);
    if (readResult == 0 && !ended) {
      std::fputs("\n", stderr);
      nlfprintf(stderr, NL_CHECKED(11346));
      readResult = clUtReadPasswordLine(confirmation, sizeof confirmation, &ended);
      std::fputs("\n", stderr);
    }
    if (readResult != 0 || ended) {
      std::memset(password, 0, static_cast<size_t>(capacity) + 1);
      std::memset(confirmation, 0, sizeof confirmation);
      return RC_TERMINAL_UNREADABLE;
    }
    bool agree = std::strcmp(password, confirmation) == 0;
    bool empty = password[0] == '\0';
    std::memset(confirmation, 0, sizeof confirmation);
    if (agree && !empty) return 0;
    if (agree)
      nlfprintf(stderr, NL_CHECKED(1051));
    else
      nlfprintf(stderr, NL_CHECKED(11311));
  }
}

int consoleLoginCallback(uint16_t event, void *record) {
  switch (event) {
    case LOGIN_EVENT_LOGIN: return DoLoginDialog(static_cast<loginDialogRecord_t *>(record));
    case LOGIN_EVENT_PASSWORD_EXPIRED:
      return DoPasswordExpDialog(static_cast<passwordExpiredRecord_t *>(record));
    case LOGIN_EVENT_PASSWORD: {
      passwordRecord_t *password = static_cast<passwordRecord_t *>(record);
      return DoPassword(password->nodeName, password->password, password->capacity);
    }
    case LOGIN_EVENT_NEW_PASSWORD: return DoNewPassword(static_cast<newPasswordRecord_t *>(record));
    case LOGIN_EVENT_OPEN_REGISTRATION:
      return DoOpenRegDialog(static_cast<openRegistrationRecord_t *>(record));
    case LOGIN_EVENT_STATUS: ShowLoginStatus(static_cast<loginStatusRecord_t *>(record)); return 0;
    case LOGIN_EVENT_SIGNED_ON: return DoLoginSuccessful(static_cast<signedOnRecord_t *>(record));
    case LOGIN_EVENT_CONNECTION_INFO: DoConnectionInfo(static_cast<loginStruct_t *>(record)); return 0;
    default: return 0;
  }
}
