// Whether the program runs with other rights than its user's: set-user-id
// or set-group-id at entry.
//
// The identity code of the platform layer drops a set-uid or set-gid
// process to its real user and group at entry; from then on the live ids no
// longer show that the program was started with other rights. It records
// the fact here, before it drops, so that every later decision (which
// files and programs the environment may choose) is taken from the state at
// entry. Before anything is recorded the live ids decide.
#pragma once

// Records that the process started with an effective user or group other
// than its real one. The record stays for the life of the process.
void kvRecordOtherRightsAtEntry(void);

// True when the process started with other rights (as recorded) or runs
// with them now.
bool kvRunsWithOtherRights(void);
