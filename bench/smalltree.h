// Trees of many small files and of mixed sizes for the benchmarks that back
// up and restore them, the session they run on against the stand-in, and
// the outside programs they are measured beside.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "benchpeer.h"

struct Sess_o;

// Under root: directories d000, d001, ... of perDirectory files each, count
// files in all, of 1 to 4096 bytes (the same bytes on every call). The
// relative names of everything made, parents before their contents.
std::vector<std::string> benchSmallTree(const std::string &root, unsigned count, unsigned perDirectory);

// A tree of about size bytes under root: a quarter in four large files, a
// quarter in 1 MB files, a quarter in 64 KB files and a quarter in 4 KB
// files, with bytes that do not compress. The relative names ("" for root
// itself), parents first; empty when it cannot be made.
std::vector<std::string> benchMixedTree(const std::string &root, uint64_t size);

// The bytes of the regular files among the names (relative to root).
uint64_t benchTreeBytes(const std::string &root, const std::vector<std::string> &names);

// Whether the program is found on the PATH.
bool benchHave(const char *program);

// rm -rf of the path: whether it succeeded.
bool benchRemoveAll(const std::string &path);

// tar cf - of tree (below directory) piped into nc, sending to a local nc -l
// that discards: seconds, or -1.
double benchTarNcSeconds(const std::string &directory, const std::string &tree);

// Seconds of the command (argv) run to its end with standard output to
// /dev/null, or -1 when it could not run or failed.
double benchRunSeconds(const std::vector<std::string> &arguments);

// The processor seconds (user and system) the process has used so far.
double benchProcessSeconds(pid_t pid);

// Peak resident set of this process in bytes (VmHWM), and its reset to the
// current size so that the next reading covers what follows only.
uint64_t benchPeakResident();
void benchResetPeakResident();

// A session signed on to the stand-in as ALPHA (with benchPassword()), and
// the id of the file space fileSpace; nullptr when it could not sign on.
// NFSTIMEOUT is nfsTimeout; with fetchPolicy the node's policy set is
// fetched at sign-on (the incremental driver binds by it). The
// memory pools and the option object are made here and destroyed by
// sendCloseSession (sendone.h).
Sess_o *benchOpenSession(const BenchPeer &peer, const std::string &fileSpace, uint32_t *fsID,
                         bool fetchPolicy = false, int nfsTimeout = 0);

// An incremental backup of the whole file space through the driver, as the
// command-line client runs it: the file space registered, its start date
// set, baIncremental, and its completion date set. Seconds, or -1 on a
// failure; objects, when given, gets the number of objects examined.
double benchIncremental(Sess_o *sess, const std::string &fileSpace, unsigned long *objects = nullptr);

// Backs the names (relative to base, parents first) up through the
// transaction list: seconds, or -1 on a failure.
double benchBackUpNames(Sess_o *sess, uint32_t fsID, const std::string &base, const std::vector<std::string> &names);

// "best X, median Y" of the seconds (failed runs, -1, left out): the best and
// the median, 0 both when every run failed.
struct BenchTimes {
  double best = 0;
  double median = 0;
};
BenchTimes benchTimes(std::vector<double> seconds);
