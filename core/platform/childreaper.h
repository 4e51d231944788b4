// The one SIGCHLD handler of the process. It reaps only the children that
// were registered with it, each by its own process id, so that the status of
// one child (the stat program, the agent) is never taken by code waiting for
// another.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Run inside the signal handler once the registered child has been reaped:
// it must only set flags (async-signal-safe work only).
typedef void (*childReaperCallback_t)(pid_t pid, int status, void *context);

// Installs kvoDeadChild for SIGCHLD (empty mask, restart flag) when SIGCHLD
// still has its default action; gives 0, or -1 when sigaction fails.
int childReaperInstall(void);

// Registers a child; its callback runs once the child has been reaped.
// Gives 0, or -1 when every slot is taken. Call it with SIGCHLD blocked
// between fork and registration (childReaperBlock) so that an early end is
// not missed.
int childReaperRegister(pid_t pid, childReaperCallback_t callback, void *context);

// Forgets a child without reaping it; an unknown pid does nothing.
void childReaperUnregister(pid_t pid);

// Reaps a registered child now if it has ended (waitpid with WNOHANG) and
// runs its callback; gives 1 when it was reaped, else 0. A child that has not
// ended stays registered and is reaped by the handler later.
int childReaperCollect(pid_t pid);

// Blocks SIGCHLD for the calling thread, keeping the previous mask in *saved;
// childReaperRestore puts it back.
void childReaperBlock(sigset_t *saved);
void childReaperRestore(const sigset_t *saved);

// The SIGCHLD handler: waitpid(pid, WNOHANG) for each registered pid.
void kvoDeadChild(int signal);
