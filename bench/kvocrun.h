// Running the command-line client in the benchmarks: its installation for
// the stand-in and one timed run of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A client installation for the stand-in on port: the message repository,
// a system options file with the server's address and the transfer options
// the in-process runs use, and an empty user options file.
bool writeInstallation(const std::string &directory, uint16_t port);

// kvoc with the arguments in the installation, standard input from
// /dev/null, standard output and error to files there: seconds from its
// start to its end, or -1 when it did not end with status 0.
double kvocSeconds(const std::string &installation, const std::vector<std::string> &arguments);
