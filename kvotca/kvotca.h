// The trusted communication agent: a set-user-id root program that a client
// run by an ordinary user starts as its child, so that the session can use
// the root-owned password file.
//
// The shared segment is the client's, and the client may be hostile: the
// agent copies every value it takes from the segment once, checks it, and
// follows no pointer and calls nothing found there. Its session runs on
// private copies (control block, communication object, verb buffer,
// password-file object) in the agent's own memory; the segment is only the
// mailbox through which requests, results and verbs pass. The password
// never reaches the segment, and every privileged value (server, node,
// password file, mail command, repository) comes from root-owned files.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <cstddef>
#include <cstdint>

#include "session.h"
#include "tcaobj.h"

// The segment as the agent has checked it at start: the attach address, its
// size and the checked offsets of what the agent touches.
struct tcaSegment {
  int shmId;
  unsigned char *base;
  size_t size;
  uint64_t scbOffset;
  uint64_t areaOffset;
  uint64_t verbBufferOffset;
  uint32_t verbBufferSize;
  int semaphoreId;
  uid_t realUid;
  pid_t parentAtStart;
};

// The turn counters as the agent keeps them: its own count of hand-overs
// (the area's copy is only written), the client's counter as it stood
// when the agent last released the client, and how its watches went.
struct tcaTurns {
  uint32_t answers;
  uint32_t handed;
  tcaTurnWatch watch;
  tcaTurnGate gate;
};

// The root-owned configuration of the installation directory.
struct tcaConfig {
  char installDirectory[OPT_PATH_SIZE];  // with a trailing "/"
  int configRc;                          // 0, or the code every sign-on request answers
};

// ---- Start (tcastart.cpp) ----------------------------------------------------

// Set by SIGALRM (the watch's alarm and the parent-death signal).
extern volatile sig_atomic_t tcaAlarmRang;
void CheckForClient(int signal);

// The process's first steps: descriptors 0 to 2, umask, environment, dump
// settings, signal mask and parent-death settings. Ends the process with status 1 when the parent
// has already gone.
void tcaHardenProcess(tcaSegment *segment);
// The environment: PATH and IFS only, fixed. The program starts over once
// with it (the same arguments), so the kernel's copy holds nothing else.
void tcaCleanEnvironment(char **argv);
// Steps 2 to 5: interface text, argument count, effective user, build
// stamps. Returns only when all pass; *bypass tells whether the bypass
// words were given.
void tcaCheckArguments(int argc, char **argv, bool *bypass);
// A file-size limit handed down by the caller would cut the password file
// short: its new content would never replace the old one, although the
// server already holds the new password (and without SIGXFSZ ignored the
// agent would die in the middle of the write). True when the limit is
// lifted; false when it cannot be, and the agent must not serve.
bool tcaLiftFileSizeLimit(void);
// Steps 7 to 9: the segment's and the semaphore set's status, the attach
// and the offsets; *area receives the one copy of the control area the
// agent reads its settings from. Ends with status 138 or 200 on failure.
void tcaAttachSegment(char **argv, tcaSegment *segment, TcaObj *area);
// Closes every descriptor from 3 up except keep (-1: none).
void tcaCloseDescriptors(int keep);
// The trace descriptor of the area when it may be used: above 2, open and a
// regular file; else -1.
int tcaTraceDescriptor(const TcaObj *area);
// The installation directory from /proc/self/exe (root-owned, not writable
// by group or others); false when it cannot be used.
bool tcaInstallDirectory(char *directory, size_t size);
// The repository path for a LANGUAGE text: a plain language name that has a
// repository file, else the default language's.
void tcaRepositoryPath(const char *directory, const char *language, char *path, size_t size);
// True for a root-owned regular file that neither group nor others may write.
bool tcaRootOwnedFile(const char *path);

// ---- Serving (tcaserve.cpp) ----------------------------------------------------

// Builds the agent's own session from the root-owned system options file
// and the checked values of the segment; NULL without memory.
Sess_o *tcaNewSession(const tcaSegment *segment, const TcaObj *area, tcaConfig *config);
void tcaDeleteSession(Sess_o *sess);
// Serves requests until request 4 has been served; ends the process with
// status 1 when the client has gone, 298 when the semaphores are gone.
void tcaServe(Sess_o *sess, const tcaSegment *segment, const tcaConfig *config, tcaTurns *turns);
// From here on the agent runs as the real user and takes root's rights
// only around the password file (the set-uid record says so), so that every
// other file it opens (error log, trace) is opened with the user's rights.
// Ends with status 138 when the rights cannot be given up.
void tcaRecordAgentRights(const tcaSegment *segment);
// Sets the parent-death signal again and notes a parent already gone.
void tcaWatchParent(const tcaSegment *segment);
// Step 19 and 21: the agent's semaphore to 1, then the client's to 0; then
// the agent's turn counter bumped.
void tcaWakeUpClient(const tcaSegment *segment, tcaTurns *turns);
// Sets the area's result field.
void tcaStoreResult(const tcaSegment *segment, int32_t result);
