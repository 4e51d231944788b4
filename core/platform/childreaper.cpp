/*
 * Reaps registered child processes by pid, using a fixed table of slots shared by the SIGCHLD
 * handler and ordinary calls. Registration fills a free slot; later the handler or an explicit
 * collect polls that pid, frees the slot and runs the callback. The functions called outside the
 * handler block SIGCHLD in their own thread while they use the table, then restore the mask they
 * saved.
 */
#include <signal.h>

#include "childreaper.h"

#include <pthread.h>
#include <sys/wait.h>

#include <cerrno>

namespace {

// One registered child. pid 0 marks a free slot; the handler frees a slot by
// writing 0 after reaping.
struct childReaperSlot {
  volatile sig_atomic_t pid;
  childReaperCallback_t callback;
  void *context;
};

enum { CHILD_REAPER_SLOTS = 16 };
childReaperSlot childReaperSlots[CHILD_REAPER_SLOTS];

// Reaps the slot's child when it has ended; 1 when it was reaped.
int reapSlot(childReaperSlot *slot) {
  pid_t pid = slot->pid;
  if (pid <= 0) return 0;
  int status = 0;
  // waitpid gives 0 while the child still runs and -1 on failure; neither equals a positive pid,
  // so the slot stays registered.
  if (waitpid(pid, &status, WNOHANG) != pid) return 0;
  childReaperCallback_t callback = slot->callback;
  void *context = slot->context;
  // Callback and context were copied out first, because a slot with pid 0 may be taken again, even
  // by the callback itself.
  slot->pid = 0;
  if (callback != nullptr) callback(pid, status, context);
  return 1;
}

childReaperSlot *findSlot(pid_t pid) {
  for (childReaperSlot &slot : childReaperSlots)
    if (slot.pid == pid) return &slot;
  return nullptr;
}

}  // namespace

void childReaperBlock(sigset_t *saved) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &blocked, saved);
}

void childReaperRestore(const sigset_t *saved) { pthread_sigmask(SIG_SETMASK, saved, nullptr); }

int childReaperInstall(void) {
  struct sigaction current;
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return -1;
  // A handler already in place, or SIG_IGN, is kept, and the result is still 0.
  if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) return 0;
  struct sigaction action = {};
  action.sa_handler = kvoDeadChild;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGCHLD, &action, nullptr);
}

int childReaperRegister(pid_t pid, childReaperCallback_t callback, void *context) {
  if (pid <= 0) return -1;
  sigset_t saved;
  childReaperBlock(&saved);
  childReaperSlot *slot = findSlot(0);
  if (slot != nullptr) {
    slot->callback = callback;
    slot->context = context;
    slot->pid = pid;  // last: the handler only looks at slots with a pid
  }
  childReaperRestore(&saved);
  return slot != nullptr ? 0 : -1;
}

void childReaperUnregister(pid_t pid) {
  if (pid <= 0) return;
  sigset_t saved;
  childReaperBlock(&saved);
  childReaperSlot *slot = findSlot(pid);
  if (slot != nullptr) slot->pid = 0;
  childReaperRestore(&saved);
}

int childReaperCollect(pid_t pid) {
  if (pid <= 0) return 0;
  sigset_t saved;
  childReaperBlock(&saved);
  childReaperSlot *slot = findSlot(pid);
  int reaped = slot != nullptr ? reapSlot(slot) : 0;
  childReaperRestore(&saved);
  return reaped;
}

void kvoDeadChild(int) {
  // waitpid can change errno, which the interrupted code may be about to read.
  int savedErrno = errno;
  for (childReaperSlot &slot : childReaperSlots) reapSlot(&slot);
  errno = savedErrno;
}
