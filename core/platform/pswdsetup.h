// The agent decision and the password-file object of a session.
//
// The password file lies in a root-owned directory unless the user names
// one (PASSWORDDIR). A process that runs as an ordinary user from a program
// file without the set-user-id bit cannot reach that directory itself: it
// needs the trusted agent, which reads and writes the file for it.
#pragma once

#include <cstddef>

#include "pswdfile.h"
#include "sysinfo.h"

struct clientOptions;

// The directory for root, for a process that needs the agent and for a
// set-user-id program owned by root.
constexpr char PSWD_SYSTEM_DIRECTORY[] = "/etc/zemo/";

// 1 when the password file must be reached through the trusted agent: the
// real user is not root and the program file has no set-user-id bit.
int psNeedsAgent(const psExtP *extP);

// The password file's path into path (size bytes): the directory by the
// precedence rule, a "/", and SERVERNAME (empty: the path ends in "/" and
// is completed before sign-on). programDirectory may be NULL. 0, or
// RC_NAME_TOO_LONG when it does not fit.
int psPasswordFilePath(const clientOptions *options, const psExtP *extP, const char *programDirectory,
                       char *path, size_t size);

// Builds the session's password-file object in the pool and decides
// whether the agent is needed (the object's needs-agent flag); NULL
// without memory or when the key cannot be derived.
pswdFI *psSetUpPswdFI(Sess_o *session, int poolHandle);

