// The verbs of the sign-on dialogue and of the password change: one
// builder (cu plus the verb's name) and one parser (cu plus the answer's
// name) each.
//
// Texts travel in the variable area behind each verb's fixed part as
// 16-bit big-endian (offset, length) pairs, the offset counted from the
// start of that area; texts sent are converted into the server's code set
// (key 10), texts received into the client's. A received pair must lie
// inside the received verb (else 136), and a received text is cut to the
// field that keeps it. Parsers refuse a verb of another code with 136.
#pragma once

#include <cstdint>

struct Sess_o;

// Verb codes of this family.
enum {
  VERB_AUTH_RESULT = 17,
  VERB_SIGN_OFF = 20,
  VERB_SIGN_ON_AUTH = 22,
  VERB_PING = 24,
  VERB_SIGN_ON = 26,
  VERB_SIGN_ON_ENHANCED = 27,
  VERB_SIGN_ON_RESP = 28,
  VERB_IDENTIFY = 29,
  VERB_IDENTIFY_RESP = 30,
  VERB_SIGN_ON_E_RESP = 31,
  VERB_SIGN_ON_AS_ADMIN = 39,
  VERB_SIGN_ON_AS_ADMIN_RESP = 40,
  VERB_VER_UPD = 218,
  VERB_OPEN_REG = 221,
};

// Sizes of the fixed parts, header included.
enum {
  IDENTIFY_RESP_FIXED_SIZE = 45,
  SIGN_ON_FIXED_SIZE = 42,
  SIGN_ON_ENHANCED_FIXED_SIZE = 33,
  SIGN_ON_E_RESP_FIXED_SIZE = 29,
  SIGN_ON_RESP_FIXED_SIZE = 18,
  SIGN_ON_AUTH_FIXED_SIZE = 8,
  SIGN_ON_AS_ADMIN_FIXED_SIZE = 20,
  SIGN_ON_AS_ADMIN_RESP_FIXED_SIZE = 8,
  SIGN_ON_AS_ADMIN_NAME_MAX = 64,    // characters of the administrator name
  AUTH_RESULT_SIZE = 12,
  VER_UPD_FIXED_SIZE = 12,
  OPEN_REG_FIXED_SIZE = 12,
  SIGN_ON_AUTH_CHALLENGE_SIZE = 16,  // the client's first SignOnAuth and the server's answer
  SIGN_ON_AUTH_ANSWER_SIZE = 8,      // the client's second SignOnAuth
  SIGN_ON_AUTH_MAX_DATA = 64,        // what cuSignOnAuth sends at most
  OPEN_REG_CONTACT_MAX = 255,
};

// The identity of this client in SignOnEnhanced.
enum {
  CLIENT_VERSION = 3,
  CLIENT_RELEASE = 1,
  CLIENT_LEVEL = 0,
  CLIENT_SUBLEVEL = 8,
  CLIENT_TYPE_CODE = 1,
};

// Bits of the function maps the sign-on looks at.
enum {
  FUNC_LARGE_BUFFERS = 5,  // server: large buffers served
  FUNC_LATER_LEVEL = 6,    // server: SignOnEnhanced and server-defined options
  FUNC_CLIENT_LARGE_BUFFERS = 7,  // client: large buffers wanted
};

int cuIdentify(Sess_o *sess);
int cuIdentifyResp(Sess_o *sess);
int cuSignOn(Sess_o *sess);
int cuSignOnEnhanced(Sess_o *sess);
int cuSignOnEResp(Sess_o *sess);
// 0 for results 0 and 19 (19 also sets key 45), else the result plus 50.
int cuSignOnResp(Sess_o *sess);
// Sends one SignOnAuth with length data bytes (at most SIGN_ON_AUTH_MAX_DATA).
int cuSignOnAuth(Sess_o *sess, const unsigned char *data, uint16_t length);
// Receives one SignOnAuth. *length holds the capacity of buffer on entry
// and the data's length on return; data longer than the buffer give 136.
int cuGetSignOnAuth(Sess_o *sess, unsigned char *buffer, uint16_t *length);
// 0 when the server accepted the authentication, 137 when it did not.
int cuGetAuthResult(Sess_o *sess);
int cuPing(Sess_o *sess);
// Changes the node's password from the control block's one to newPassword
// (both upper-cased in place) inside a transaction: 0, 113 for a password
// of 0 or more than 64 characters, 102, the server's abort reason or a
// transport code.
int cuUpdVerifier(Sess_o *sess, char *newPassword);
// VerUpd with the texts as given (no conversion, no encryption) inside a
// transaction; 113 for a text of 0 or more than 64 bytes.
int cuSendVerUpdVerb(Sess_o *sess, const char *oldPassword, uint16_t oldLength, const char *newPassword,
                     uint16_t newLength);
// Registers the node with password (upper-cased in place) and contact
// inside a transaction: 0, 113, the server's abort reason or a transport
// code.
int cuOpenReg(Sess_o *sess, char *password, const char *contact);

// trLogVerb for a verb of this family: the secret bytes of SignOnAuth,
// VerUpd and OpenReg are blanked in a copy before it is dumped.
void signOnLogVerb(const unsigned char *verb);

// The authentication exchange on the DES object: 0, 137 (the server did not
// prove the password; the connection-error flag is set), 136, 102, the
// password getter's failure or a transport code.
int Authenticate(Sess_o *sess);

// The older administrator sign-on: SignOnAsAdmin with the administrator
// name (upper-cased) and the password (at most 64 characters), converted
// into the server's code set and enciphered under the session key with the
// fixed chaining value; the password is never traced. 113 for a name or
// password out of bounds. Nothing in this system signs on this way; the
// administrative client uses the sign-on kind 1.
int cuSignOnAsAdmin(Sess_o *sess, const char *administrator, const char *password, uint16_t passwordLength);
// Its answer: bytes 4-5 stored as key 49, byte 6 as key 16; a non-zero
// result at byte 7 gives the result plus 50.
int cuSignOnAsAdminResp(Sess_o *sess);
// One SignOnAsAdmin and its answer.
int scSignOnAsAdmin(Sess_o *sess, const char *administrator, const char *password, uint16_t passwordLength);
