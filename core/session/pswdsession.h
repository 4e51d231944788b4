// The password-file object of a session and the operations that reach it
// through the session (the file's layout and its reading, writing and
// mailing are in pswdfile.h).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "pswdfile.h"

struct Sess_o;

// ---- The object --------------------------------------------------------------

// The object in the session's pool (poolHandle), with a copy of the path
// (path length + 13 bytes) and of the mail command when it is not empty;
// NULL without memory or without a path.
pswdFI *pswdFIconstructor(Sess_o *session, int poolHandle, const char *path, const char *mailCommand,
                          const uint8_t key[PSWD_KEY_SIZE], int needsAgent, int changeOwner,
                          uint32_t ownerUid, uint32_t ownerGid);

// ---- Session operations ---------------------------------------------------------

// 0 and the path's address in *path (NULL without an object).
int pswdFGetPswdFileName(Sess_o *session, char **path);
// Completes a path ending in "/" with the hashed server name and ".PWD".
int pswdFAddserverName(Sess_o *session);
// The stored password into the session: 0, or the error of reading and of
// the fallback.
int pswdFGetPassword(Sess_o *session);
// After a sign-on exchange: writes and mails as flagged, then clears a
// password that came from the file. The result of writing, else 0.
int pswdFCleanUp(Sess_o *session);
// 0; 168 when the file cannot be opened; 102 without memory.
int psReadPswdFile(Sess_o *session);
// 0, or -1 on failure.
int psWritePswdFile(Sess_o *session);
// The result of unlink; -1 without a path.
int psDeletePasswordFile(Sess_o *session);
// Mails the session's password in the background; the mailing process's
// id, or -1 when it could not be started.
pid_t psMailPswd(Sess_o *session);
