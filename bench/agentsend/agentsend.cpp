// The client of the agent benchmark: one file through tlBackObj and tlEnd,
// on a direct session or through the trusted agent. It is run as an
// ordinary user from the directory that holds the set-user-id agent, the
// repository and the root-owned system options file.
//
//   agentsend direct PORT large|normal FILE ERRORLOG   the password on standard input
//   agentsend agent SERVER large|normal FILE ERRORLOG  the agent reads the password file
//
// Prints "seconds S" (-1 on a failure), then the processor seconds of this
// process ("client-cpu") and of its children, the agent ("agent-cpu").
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commobj.h"
#include "coreinit.h"
#include "logincb.h"
#include "nlmsg.h"
#include "options.h"
#include "sendone.h"
#include "sysinfo.h"

void SwitchProcess(void) {}

namespace {

char password[128];

double cpuSeconds(int who) {
  struct rusage usage {};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool readPassword() {
  if (std::fgets(password, sizeof password, stdin) == nullptr) return false;
  password[std::strcspn(password, "\n")] = '\0';
  return password[0] != '\0';
}

}  // namespace

// A direct session signs on with the password read at start.
int gsLoginCallback(uint16_t event, void *record) {
  if (event == LOGIN_EVENT_PASSWORD && record != nullptr) {
    auto *entry = static_cast<passwordRecord_t *>(record);
    std::snprintf(entry->password, entry->capacity + 1u, "%s", password);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 6 || kvCoreInit() != 0) return 2;
  psInitialization(argv);
  const std::string mode = argv[1], where = argv[2];
  const bool large = std::strcmp(argv[3], "large") == 0;
  if (mode != "direct" && mode != "agent") return 2;
  if (mode == "direct" && !readPassword()) return 2;
  static char repository[4096];
  std::snprintf(repository, sizeof repository, "%skvcameng.txt", kvGetSystemInfo()->programDirectory);
  nlinit(repository, 10, argv[5]);
  double seconds = sendOneFile(argv[4], [&](clientOptions *values) {
    values->commMethod = COMM_METHOD_TCPIP;
    values->useExtendedDataVerb = large ? bTrue : bFalse;
    std::snprintf(values->error_log, sizeof values->error_log, "%s", argv[5]);
    if (mode == "direct") {
      values->passwordAccess = OPT_PASSWORD_PROMPT;
      values->tcpPortNum = std::atoi(where.c_str());
      std::strcpy(values->tcpServerAddr, "127.0.0.1");
      std::strcpy(values->machineName, "ALPHA");
    } else {
      // Server, port and node come from the agent's system options file.
      values->passwordAccess = OPT_PASSWORD_GENERATE;
      std::snprintf(values->serverName, sizeof values->serverName, "%s", where.c_str());
    }
  });
  explicit_bzero(password, sizeof password);
  std::printf("seconds %.6f\nclient-cpu %.6f\nagent-cpu %.6f\n", seconds, cpuSeconds(RUSAGE_SELF),
              cpuSeconds(RUSAGE_CHILDREN));
  return seconds > 0 ? 0 : 1;
}
