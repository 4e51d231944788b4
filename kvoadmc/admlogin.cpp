// The administrative client's sign-on dialogue.
//
// Every buffer of a login record holds its capacity in characters and a
// terminating zero. Password work buffers are cleared before they go out of
// scope.
#include "admlogin.h"

#include <cstdio>
#include <cstring>

#include "conlogin.h"
#include "dates.h"
#include "kvtypes.h"
#include "logincb.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "strutil.h"

namespace {

// Event 1: the administrator id, asked for only when the id switch gave
// none. Of a longer line the first capacity characters are kept and the
// rest of the line is read and dropped.
int DoLoginDialog(loginDialogRecord_t *record) {
  if (!utIsEmptyString(record->nodeName)) return 0;
  nlfprintf(stderr, NL_CHECKED(18020));
  consoleReadInputLine(record->nodeName, record->nodeNameCapacity + 1);
  StrUpper(record->nodeName);
  std::fputs("\n", stderr);
  return 0;
}

// Event 3: one password without echo, upper-cased.
int DoPassword(char *password, uint16_t capacity) {
  int rc = consoleBeginPassword(password, capacity);
  if (rc != 0) return rc;
  nlfprintf(stderr, NL_CHECKED(18021));
  return consoleReadPassword(password, capacity, stdout);
}

// Event 2: the current password, then a new one.
int DoPasswordExpDialog(passwordExpiredRecord_t *record) {
  nlfprintf(stderr, NL_CHECKED(11344));
  int result = DoPassword(record->currentPassword, record->capacity);
  if (result != 0) return result;
  return consoleGetNewPassword(record->newPassword, record->capacity, NL_CHECKED(11345));
}

// Event 4: the old password unless given, then the new one unless given.
int DoNewPassword(newPasswordRecord_t *record) {
  if (utIsEmptyString(record->oldPassword)) {
    int result = DoPassword(record->oldPassword, record->capacity);
    if (result != 0) return result;
  }
  if (!utIsEmptyString(record->newPassword)) return 0;
  return consoleGetNewPassword(record->newPassword, record->capacity, NL_CHECKED(11345));
}

// Event 5: this client offers no open registration.
int DoOpenRegDialog(openRegistrationRecord_t *) { return 0; }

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
    case LOGIN_STATUS_WRONG_PASSWORD: nlfprintf(stderr, NL_CHECKED(1051)); break;
    case LOGIN_STATUS_AGENT_NOT_ACCESSIBLE: nlfprintf(stderr, NL_CHECKED(1502)); break;
    case LOGIN_STATUS_PASSWORD_FILE_MISSING: nlfprintf(stderr, NL_CHECKED(1503)); break;
    default: break;
  }
}

// Event 7: the server the administrator is signed on to.
int DoLoginSuccessful(const signedOnRecord_t *record) {
  if (record->signedOn != 1) return 0;
  nlfprintf(stdout, NL_CHECKED(11109));
  nlfprintf(stdout, NL_CHECKED(11110, record->serverName, record->serverPlatform));
  nlfprintf(stdout, NL_CHECKED(11111, record->serverVersion, record->serverRelease, record->serverLevel,
                               record->serverSublevel));
  char dateText[DATE_TEXT_SIZE];
  char timeText[DATE_TEXT_SIZE];
  dateFmt(&record->serverDate, dateText, timeText);
  nlfprintf(stdout, NL_CHECKED(11112, dateText, timeText));
  dateFmt(&record->authResultDate, dateText, timeText);
  nlfprintf(stdout, NL_CHECKED(11113, dateText, timeText));
  return 0;
}

}  // namespace

int admcLoginCallback(uint16_t event, void *record) {
  switch (event) {
    case LOGIN_EVENT_LOGIN: return DoLoginDialog(static_cast<loginDialogRecord_t *>(record));
    case LOGIN_EVENT_PASSWORD_EXPIRED: return DoPasswordExpDialog(static_cast<passwordExpiredRecord_t *>(record));
    case LOGIN_EVENT_PASSWORD: {
      auto *password = static_cast<passwordRecord_t *>(record);
      return DoPassword(password->password, password->capacity);
    }
    case LOGIN_EVENT_NEW_PASSWORD: return DoNewPassword(static_cast<newPasswordRecord_t *>(record));
    case LOGIN_EVENT_OPEN_REGISTRATION: return DoOpenRegDialog(static_cast<openRegistrationRecord_t *>(record));
    case LOGIN_EVENT_STATUS: ShowLoginStatus(static_cast<loginStatusRecord_t *>(record)); return 0;
    case LOGIN_EVENT_SIGNED_ON: return DoLoginSuccessful(static_cast<signedOnRecord_t *>(record));
    default: return 0;
  }
}
