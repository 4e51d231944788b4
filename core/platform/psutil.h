// Small platform services: signal installation, the keyboard poll and
// short sleeps.
#pragma once

#include <cstdint>

typedef void (*psSignalHandler_t)(int signal);

// Installs the handler (or SIG_IGN / SIG_DFL) for the signal with an empty
// mask and no flags, so that interrupted calls are not restarted; gives the
// result of sigaction.
int pkInstallSignalHandler(int signal, psSignalHandler_t handler);

// The same with SA_NOCLDSTOP: a stopped or continued child raises no SIGCHLD.
int install_sig_handler(int signal, psSignalHandler_t handler);

// 1 when a key was waiting at the terminal of descriptor 0, its byte then in
// *key; else 0. Only while this process leads the terminal's foreground
// process group; the terminal's settings are changed for the one read and
// put back before it returns.
int psKeyhit(char *key);

// Waits for one key, polling once a second, and gives its byte.
int psGetkey(void);

void psSuspendCPU(uint32_t seconds);
void psDelay(uint32_t milliseconds);
