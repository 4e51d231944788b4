// The sign-on sequence: the session check every operation starts with, the
// sign-on dialogue with the login callback, the password change, the
// connection information and the reconnection of a lost session.
#pragma once

#include <cstdint>

#include "kvtypes.h"

struct Sess_o;

// Codes of the reopen callback.
enum {
  REOPEN_STARTING = 1,    // empty text
  REOPEN_WAITING = 2,     // the time left before the next attempt, "hh:mm:ss"
  REOPEN_RESULT_19 = 3,   // reopened, but the server answered with result 19
  REOPEN_SUCCEEDED = 4,
  REOPEN_FAILED = 5,
};

// A COMMRESTARTDURATION of this many minutes tries without end.
enum { REOPEN_ENDLESS_MINUTES = 9999 };

// The reopen callback: session, code, the caller's argument and a short
// text; answers 140 to go on, anything else to stop with that answer.
typedef int (*sessReopenCallback_t)(Sess_o *sess, int code, void *argument, const char *text);

int CheckSession(Sess_o *sess, kvBool_t fetch);
kvBool_t IsConnected(Sess_o *sess);
int Logon(Sess_o *sess);
int Logoff(Sess_o *sess);
int Disconnect(Sess_o *sess);
int OpenSess(Sess_o *sess);
int scIdentifyTheSession(Sess_o *sess);
int scSignOnTheSession(Sess_o *sess);
int scAuthenticateTheSession(Sess_o *sess);
int scInitializeTheSession(Sess_o *sess);
int PasswordExpired(Sess_o *sess);
int PasswordExpiredPrompt(Sess_o *sess);
int OpenRegistration(Sess_o *sess);
int NewPassword(Sess_o *sess, const char *oldPassword, const char *newPassword);
void ConnectionInfo(Sess_o *sess);
// The control block's start-up values from the options (slot 56).
void scFillStartUp(Sess_o *sess);
int ReopenSess(Sess_o *sess, sessReopenCallback_t callback, void *argument);
// GetPassword, NegotiateSession and PasswordExpiredGenerate are declared
// with the session (session.h): they fill its slots.
