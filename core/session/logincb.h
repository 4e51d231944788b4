// The login callback: how the sign-on talks to the user.
//
// The sign-on code never prompts or prints by itself. Whenever it needs a
// node name, a password or a decision, or has something to report, it calls
// gsLoginCallback with an event code and the record of that event. Every
// program supplies gsLoginCallback under that name: the command-line and
// administrative clients on the terminal, the graphical client with its
// dialogs, the trusted agent with a version that stops the program if it is
// ever reached.
//
// The caller zero-fills a record before it sets the fields. Buffers marked
// in/out may be written by the callback. A capacity counts the characters a
// buffer holds, its terminating zero not counted: a buffer of capacity 64
// has 65 bytes. The records live only inside one process, so they hold
// plain pointers.
#pragma once

#include <cstdint>
#include <type_traits>

#include "dates.h"

// Event codes.
enum : uint16_t {
  LOGIN_EVENT_LOGIN = 1,
  LOGIN_EVENT_PASSWORD_EXPIRED = 2,
  LOGIN_EVENT_PASSWORD = 3,
  LOGIN_EVENT_NEW_PASSWORD = 4,
  LOGIN_EVENT_OPEN_REGISTRATION = 5,
  LOGIN_EVENT_STATUS = 6,
  LOGIN_EVENT_SIGNED_ON = 7,
  LOGIN_EVENT_CONNECTION_INFO = 8,
};

// Answers. After events 2, 3 and 4 any other answer is the sign-on's
// result; after event 5 in an administrative session a non-zero answer
// means: try again with the node name returned. The answers to events 6, 7
// and 8 are ignored.
enum : int {
  LOGIN_ANSWER_CONTINUE = 0,
  LOGIN_ANSWER_CANCEL = 101,
};

// The capacities the sign-on passes.
enum : uint16_t {
  LOGIN_NAME_CAPACITY = 64,
  LOGIN_PASSWORD_CAPACITY = 64,
  LOGIN_CONTACT_CAPACITY = 255,
};

// Event 1, log in.
struct loginDialogRecord_t {
  char *nodeName;              // in/out
  uint16_t nodeNameCapacity;   // 64
  char *userId;                // in/out; NULL for node sign-ons
  uint16_t userIdCapacity;     // 0
  uint16_t reserved;           // 0
  char *password;              // in/out
  uint16_t passwordCapacity;   // 64
  int32_t promptPassword;      // 1 when PASSWORDACCESS is PROMPT
  void *clientUse;             // the session's client-use pointer
};

// Event 2, password expired.
struct passwordExpiredRecord_t {
  const char *nodeName;
  char *currentPassword;  // in/out
  char *newPassword;      // in/out
  uint16_t capacity;      // 64, for both buffers
};

// Event 3, password.
struct passwordRecord_t {
  const char *nodeName;
  char *password;      // in/out: the control block's password field
  uint16_t capacity;   // 64
  void *clientUse;     // the session's client-use pointer
};

// Event 4, new password.
struct newPasswordRecord_t {
  const char *nodeName;
  char *oldPassword;   // in/out
  char *newPassword;   // in/out
  uint16_t capacity;   // 64, for both buffers
};

// Event 5, open registration.
struct openRegistrationRecord_t {
  char *nodeName;              // in/out
  char *password;              // in/out
  uint16_t passwordCapacity;   // 64
  char *contact;               // in/out; NULL when only a node name is asked for
  uint16_t contactCapacity;    // 255, or 0 without a contact buffer
};

// Event 6, status.
struct loginStatusRecord_t {
  const char *nodeName;  // may be NULL
  uint16_t unused1;
  uint16_t status;       // LOGIN_STATUS_*
  uint16_t unused2;
  const char *text;      // status 14 only: the password file's name
};

// Status codes of event 6. The sign-on sends all but 11 and 12, which other
// callers may send and the console shows.
enum : uint16_t {
  LOGIN_STATUS_NO_PASSWORD_ACCESS = 1,  // open registration needs password-file access
  LOGIN_STATUS_REGISTRATION_FAILED = 2,
  LOGIN_STATUS_PASSWORD_CHANGE_FAILED = 4,
  LOGIN_STATUS_PASSWORD_CHANGED = 5,
  LOGIN_STATUS_PASSWORD_CHANGED_NO_AUTHENTICATION = 6,  // the server does not authenticate
  LOGIN_STATUS_SIGNON_STARTS = 7,
  LOGIN_STATUS_WRONG_PASSWORD = 10,
  LOGIN_STATUS_AGENT_NOT_ACCESSIBLE = 11,
  LOGIN_STATUS_PASSWORD_FILE_MISSING = 12,
  LOGIN_STATUS_MAY_NOT_CHANGE_PASSWORD = 13,
  LOGIN_STATUS_PASSWORD_FILE_NOT_WRITTEN = 14,
};

// Compression settings of event 7.
enum : uint8_t {
  LOGIN_COMPRESSION_ON = 1,
  LOGIN_COMPRESSION_OFF = 2,
  LOGIN_COMPRESSION_CLIENT = 3,
};

// Event 7, signed on.
struct signedOnRecord_t {
  int32_t signedOn;  // 1
  const char *serverName;
  const char *serverPlatform;
  uint16_t serverVersion;
  uint16_t serverRelease;
  uint16_t serverLevel;
  uint16_t serverSublevel;
  uint8_t compression;  // LOGIN_COMPRESSION_*
  nfDate serverDate;
  nfDate authResultDate;  // date and time of AuthResult
};

// Event 8, connection information: the record is a loginStruct_t.
struct loginStruct_t {
  const char *serverName;
  const char *serverPlatform;
  const char *serverLevel;
  const char *lastAuthentication;  // date and time of the last authentication
  const char *backupDelete;
  const char *archiveDelete;
  const char *nodeName;
  const char *ownerName;
  const char *accessNode;
  const char *accessOwner;
};

static_assert(std::is_standard_layout_v<signedOnRecord_t> && std::is_trivially_copyable_v<signedOnRecord_t>);
static_assert(sizeof(loginStruct_t) == 10 * sizeof(char *), "ten text pointers");

// Supplied by every program. Event code and the event's record; the answer
// as above.
int gsLoginCallback(uint16_t event, void *record);
