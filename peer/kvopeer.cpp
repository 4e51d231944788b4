// kvopeer: the storage server stand-in as a program.
//
//   kvopeer [--port N] [--fault RULE]... [--transcript FILE] [--max-verb N]
//
// Listens on 127.0.0.1 (port 0 or no --port: a free port), prints the port
// on a line of its own on standard output and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server.h"

namespace {

peer::Server *running = nullptr;

extern "C" void stopOnSignal(int) {
  if (running) running->stop();
}

int usage(const char *message) {
  std::fprintf(stderr, "kvopeer: %s\nusage: kvopeer [--port N] [--fault RULE]... [--transcript FILE] [--max-verb N]\n",
               message);
  return 2;
}

bool parseCount(const char *text, unsigned long maximum, unsigned long &value) {
  char *end = nullptr;
  if (*text < '0' || *text > '9') return false;
  value = std::strtoul(text, &end, 10);
  return *end == '\0' && value <= maximum;
}

}  // namespace

int main(int argc, char **argv) {
  peer::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return usage(("missing value after " + option).c_str());
    const char *value = argv[++i];
    unsigned long number = 0;
    if (option == "--port") {
      if (!parseCount(value, 65535, number)) return usage("bad port");
      options.port = static_cast<uint16_t>(number);
    } else if (option == "--max-verb") {
      if (!parseCount(value, UINT32_MAX, number) || number < peer::extendedHeaderSize)
        return usage("bad maximum verb length");
      options.maximumVerbLength = number;
    } else if (option == "--transcript") {
      options.transcriptPath = value;
    } else if (option == "--fault") {
      peer::FaultRule rule;
      std::string error;
      if (!peer::parseFaultRule(value, rule, error)) return usage(error.c_str());
      options.faults.push_back(rule);
    } else {
      return usage(("unknown option " + option).c_str());
    }
  }

  peer::Server server(options);
  if (int rc = server.start(); rc != 0) {
    std::fprintf(stderr, "kvopeer: cannot listen: %s\n", std::strerror(rc));
    return 1;
  }
  running = &server;
  std::signal(SIGINT, stopOnSignal);
  std::signal(SIGTERM, stopOnSignal);
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  server.run();
  running = nullptr;
  return 0;
}
