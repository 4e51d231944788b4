// kvopeer: the storage server stand-in as a program.
//
//   kvopeer [--config FILE] [--store DIR] [--port N] [--fault RULE]...
//           [--transcript FILE] [--max-verb N] [--node NAME:PASSWORD[:expired]]...
//           [--open-registration] [--authentication on|off] [--function-map HEX]
//           [--node-policy FILE]
//
// Options apply in their order, so one given after --config overrides the
// file's setting (config.h lists the file's settings).
//
// Listens on 127.0.0.1 (port 0 or no --port: a free port), prints the port
// on a line of its own on standard output and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "server.h"

namespace {

peer::Server *running = nullptr;

extern "C" void stopOnSignal(int) {
  if (running) running->stop();
}

int usage(const char *message) {
  std::fprintf(stderr,
               "kvopeer: %s\nusage: kvopeer [--config FILE] [--store DIR] [--port N] [--fault RULE]...\n"
               "               [--transcript FILE] [--max-verb N] [--node NAME:PASSWORD[:expired]]...\n"
               "               [--open-registration] [--authentication on|off] [--function-map HEX]\n"
               "               [--node-policy FILE]\n",
               message);
  return 2;
}

bool parseCount(const char *text, unsigned long maximum, unsigned long &value) {
  char *end = nullptr;
  if (*text < '0' || *text > '9') return false;
  value = std::strtoul(text, &end, 10);
  return *end == '\0' && value <= maximum;
}

// NAME:PASSWORD or NAME:PASSWORD:expired. The password is wiped from the
// argument afterwards, so the process list no longer shows it.
bool parseNode(char *text, peer::Node &node) {
  std::string value = text;
  size_t first = value.find(':');
  if (first == std::string::npos || first == 0) return false;
  size_t second = value.find(':', first + 1);
  node.name = value.substr(0, first);
  node.password = value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  node.expired = second != std::string::npos;
  if (node.expired && value.substr(second + 1) != "expired") return false;
  if (node.password.empty() || node.password.size() > peer::layouts::passwordMaximum) return false;
  std::memset(text + first + 1, '*', node.password.size());
  return true;
}

// 32 hexadecimal digits, the 16 bytes of the map in order.
bool parseFunctionMap(const std::string &text, peer::FunctionMap &map) {
  if (text.size() != 2 * map.size() || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  for (size_t i = 0; i < map.size(); ++i)
    map[i] = static_cast<unsigned char>(std::strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16));
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  peer::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--open-registration") {
      options.openRegistration = true;
      continue;
    }
    if (i + 1 >= argc) return usage(("missing value after " + option).c_str());
    char *value = argv[++i];
    unsigned long number = 0;
    if (option == "--config") {
      std::string error;
      if (!peer::loadConfiguration(value, options, error)) return usage(error.c_str());
    } else if (option == "--store") {
      options.storeDirectory = value;
    } else if (option == "--port") {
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
    } else if (option == "--node") {
      peer::Node node;
      if (!parseNode(value, node)) return usage("a node is NAME:PASSWORD or NAME:PASSWORD:expired");
      options.nodes.push_back(node);
    } else if (option == "--authentication") {
      if (std::strcmp(value, "on") != 0 && std::strcmp(value, "off") != 0)
        return usage("authentication is on or off");
      options.authentication = std::strcmp(value, "on") == 0;
    } else if (option == "--function-map") {
      if (!parseFunctionMap(value, options.identity.functionMap))
        return usage("a function map is 32 hexadecimal digits");
    } else if (option == "--node-policy") {
      // A file of node policy rows only; they are configuration rows too.
      std::string error;
      if (!peer::loadConfiguration(value, options, error)) return usage(error.c_str());
    } else {
      return usage(("unknown option " + option).c_str());
    }
  }

  peer::Server server(options);
  if (int rc = server.start(); rc != 0) {
    std::fprintf(stderr, "kvopeer: cannot start: %s\n", std::strerror(rc));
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
