/*
 * Makes reproducible file trees, backs them up over a benchmark session and measures time,
 * processor use and memory. The tree builders return names relative to their root, which
 * benchTreeBytes and benchBackUpNames join to a base directory again. benchOpenSession must come
 * before either backup function, since both need its session and benchBackUpNames also reads the
 * limits in optionObjectP. Outside programs run as child processes or through the shell, and timed
 * runs report -1 on failure.
 */
#include "smalltree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "backobj.h"
#include "commobj.h"
#include "fileio.h"
#include "filespec.h"
#include "fsregister.h"
#include "fsregistration.h"
#include "fsverbs.h"
#include "incremental.h"
#include "mempool.h"
#include "optclient.h"
#include "options.h"
#include "policy.h"
#include "sendone.h"
#include "session.h"
#include "signon.h"
#include "txnlist.h"

// Root must not exist yet, because mkdir and O_EXCL refuse whatever is already there. perDirectory
// must be nonzero, as it divides the index. An empty result means a failure, or a count of 0.
std::vector<std::string> benchSmallTree(const std::string &root, unsigned count, unsigned perDirectory) {
  std::vector<std::string> names;
  if (mkdir(root.c_str(), 0755) != 0) return {};
  std::vector<char> bytes(4096);
  uint32_t seed = 12345;
  for (char &byte : bytes) {
    // A fixed seed and unsigned wraparound give the same bytes on every run. The byte is taken
    // from bits 16 to 23, as the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 16);
  }
  char name[64];
  for (unsigned i = 0; i < count; ++i) {
    if (i % perDirectory == 0) {
      std::snprintf(name, sizeof name, "/d%03u", i / perDirectory);
      if (mkdir((root + name).c_str(), 0755) != 0) return {};
      names.emplace_back(name);
    }
    std::snprintf(name, sizeof name, "/d%03u/f%05u", i / perDirectory, i);
    int fd = open((root + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return {};
    // The multiplier scatters the sizes over 1 to 4096, so no file is empty: i = 0 gives 1 byte, i
    // = 1 gives 2482 and i = 2 gives 867.
    size_t size = 1 + (i * 2654435761u) % bytes.size();
    // Writes the last size bytes of the buffer, so files of different sizes start at different
    // places in it.
    bool written = write(fd, bytes.data() + (bytes.size() - size), size) == static_cast<ssize_t>(size);
    if (close(fd) != 0 || !written) return {};
    names.emplace_back(name);
  }
  return names;
}

// Fills each of the four kinds up to size / 4. With 64 MB that is 4 files of 4 MB, 16 of 1 MB, 256
// of 64 KB and 4096 of 4 KB. The size must be at least 16, since a file size of 0 would never
// advance the total.
std::vector<std::string> benchMixedTree(const std::string &root, uint64_t size) {
  std::vector<std::string> names = {""};
  if (mkdir(root.c_str(), 0755) != 0) return {};
  std::vector<unsigned char> block(1 << 20);
  std::mt19937_64 random(11);
  for (size_t i = 0; i < block.size(); i += 8) {
    uint64_t word = random();
    // Taking the word apart by shifts, low byte first, gives the same block on any byte order.
    for (int b = 0; b < 8; ++b) block[i + b] = static_cast<unsigned char>(word >> (8 * b));
  }
  const uint64_t fileSizes[] = {size / 16, 1 << 20, 64 << 10, 4 << 10};
  unsigned made = 0;
  for (unsigned kind = 0; kind < 4; ++kind) {
    std::string directory = "/s" + std::to_string(kind);
    if (mkdir((root + directory).c_str(), 0755) != 0) return {};
    names.push_back(directory);
    for (uint64_t total = 0; total + fileSizes[kind] <= size / 4; total += fileSizes[kind]) {
      std::string name = directory + "/f" + std::to_string(made);
      int fd = open((root + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) return {};
      bool ok = true;
      for (uint64_t written = 0; ok && written < fileSizes[kind];) {
        // Each file starts at another offset of the block.
        size_t offset = (made * 4099u + written) % block.size();
        // A piece stops at the end of the block and the next one goes on from offset 0. File 1, if
        // 1 MB long, starts at 4099, writes 1044477 bytes and then the remaining 4099.
        size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size() - offset, fileSizes[kind] - written));
        ok = write(fd, block.data() + offset, piece) == static_cast<ssize_t>(piece);
        written += piece;
      }
      if (close(fd) != 0 || !ok) return {};
      names.push_back(name);
      ++made;
    }
  }
  return names;
}

uint64_t benchTreeBytes(const std::string &root, const std::vector<std::string> &names) {
  uint64_t total = 0;
  for (const std::string &name : names) {
    struct stat status {};
    // lstat does not follow symbolic links, so a link adds nothing. Names that cannot be looked up
    // are left out silently.
    if (lstat((root + name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) total += status.st_size;
  }
  return total;
}

namespace {

// Keeps the shell from splitting or expanding the text, provided that it holds no single quote
// itself.
std::string quoted(const std::string &text) { return "'" + text + "'"; }

}  // namespace

bool benchHave(const char *program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool benchRemoveAll(const std::string &path) { return std::system(("rm -rf " + quoted(path)).c_str()) == 0; }

double benchTarNcSeconds(const std::string &directory, const std::string &tree) {
  uint16_t port = 0;
  // The listener starts first because the command line needs its port.
  pid_t listener = benchStartDiscardingListener(&port);
  if (listener < 0) return -1;
  // The shell's exit status for a pipeline is that of its last command, here nc.
  double seconds = benchRunSeconds({"sh", "-c",
                                    "tar cf - -C " + quoted(directory) + " " + quoted(tree) + " | nc -N 127.0.0.1 " +
                                        std::to_string(port)});
  int status = 0;
  // Reaps the listener after the time has been taken, so its exit is not measured.
  waitpid(listener, &status, 0);
  return seconds;
}

// The time includes starting the process. A child ended by a signal counts as a failure, like a
// nonzero exit status.
double benchRunSeconds(const std::vector<std::string> &arguments) {
  auto begin = std::chrono::steady_clock::now();
  pid_t child = benchSpawn(arguments, nullptr, "/dev/null", nullptr);
  if (child < 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double benchProcessSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces: fields count from ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long user = 0, system = 0;
  // Skips the state and ten more fields to reach the user and system times. Suppressed fields do
  // not count in sscanf's result, so 2 means both were read.
  if (std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
    return 0;
  // Both times are in clock ticks: 250 ticks at 100 a second make 2.5 seconds.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

uint64_t benchPeakResident() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

// When the reset does not work, later readings still include the earlier peak.
void benchResetPeakResident() {
  int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  if (write(fd, "5", 1) != 1) std::fprintf(stderr, "bench: the peak resident set cannot be reset\n");
  close(fd);
}

Sess_o *benchOpenSession(const BenchPeer &peer, const std::string &fileSpace, uint32_t *fsID, bool fetchPolicy,
                         int nfsTimeout) {
  Sess_o *sess = sendOpenSession([&](clientOptions *values) {
    values->commMethod = COMM_METHOD_TCPIP;
    values->passwordAccess = OPT_PASSWORD_PROMPT;
    values->tcpPortNum = peer.port;
    values->useExtendedDataVerb = bTrue;
    // Only an unset limit is replaced, with 26214400 bytes; benchBackUpNames later passes this
    // value to its transaction list.
    if (values->maxTxnByteLimit == 0) values->maxTxnByteLimit = 25600 * 1024;
    std::strcpy(values->tcpServerAddr, "127.0.0.1");
    std::strcpy(values->machineName, "ALPHA");
    values->NFStimeout = nfsTimeout;
  }, fetchPolicy);
  if (sess != nullptr && cuFSQry(sess, nullptr, fileSpace.c_str()) == 0) {
    *fsID = 0;
    // Drains the responses as backUp in sendone.cpp does, keeping the first nonzero id. An id
    // still 0 afterwards means the file space was not found, and the session is closed.
    while (cuGetFSQryResp(sess, nullptr, *fsID == 0 ? fsID : nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr) == 0) {
    }
    if (*fsID != 0) return sess;
  }
  sendCloseSession(sess);
  return nullptr;
}

double benchBackUpNames(Sess_o *sess, uint32_t fsID, const std::string &base, const std::vector<std::string> &names) {
  clientOptions *values = optionObjectP->options;
  TxnList *list = tlNewTransaction(sess, nullptr, 0, nullptr);
  double seconds = -1;
  if (list != nullptr &&
      tlInitialzeEx(list, static_cast<uint32_t>(values->maxTxnByteLimit), sess->sessGetUint16(sess, SESS_KEY_MAX_TXN_OBJECTS),
                    static_cast<uint8_t>(values->msgMode)) != nullptr &&
      tlInit(list) == 0) {
    pmBackupCopyGroup group{};
    group.id = 1;
    group.serialization = 4;
    // Each attrib holds only a pointer to mc, so mc and group stay in scope until tlEnd has
    // returned.
    pmMgmtClass mc{};
    mc.id = 1;
    mc.backupGroup = &group;
    auto begin = std::chrono::steady_clock::now();
    bool ok = true;
    for (const std::string &name : names) {
      size_t cut = name.rfind('/');
      // "/d000/f00000" splits into the directory "/d000" and the name "/f00000", while "/d000"
      // gives an empty directory and the name "/d000".
      fileSpec_t *spec = fmNewFileSpec(base.c_str(), name.substr(0, cut).c_str(), name.c_str() + cut);
      spec->fsID = fsID;
      Attrib attrib{};
      if (fioGetAttrib(spec, &attrib, 0) != 0) {
        fmDeleteFileSpec(spec);
        ok = false;
        break;
      }
      attrib.managementClass = &mc;
      attrib.classId = 1;
      attrib.copyGroupId = 1;
      attrib.flags = static_cast<uint8_t>(attrib.flags | 1);
      // The record's own type word, as a walk takes it from its listing:
      // no second look-up of the name.
      uint32_t kind = (attrib.type & FIO_KIND_MASK) == FIO_KIND_DIRECTORY ? TXN_KIND_DIRECTORY : TXN_KIND_FILE;
      // The list keeps a copy of what it queues.
      ok = tlBackObj(list, kind, spec, &attrib) == 0;
      fmDeleteFileSpec(spec);
      if (!ok) break;
    }
    // A failure in the loop skips tlEnd, and the list is then deleted with the result still -1.
    if (ok && tlEnd(list) == 0) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  tlDeleteTransaction(list);
  return seconds;
}

BenchTimes benchTimes(std::vector<double> seconds) {
  std::vector<double> good;
  for (double s : seconds)
    if (s > 0) good.push_back(s);
  if (good.empty()) return {};
  std::sort(good.begin(), good.end());
  // An even count takes the upper of the two middle values: runs of 3, 1, -1, 2 and 4 seconds give
  // best 1 and median 3.
  return {good.front(), good[good.size() / 2]};
}

namespace {

// Counts the objects examined; every other report goes on.
int countExamined(int code, void *, void *data) {
  if (code == BA_CB_EXAMINED) ++*static_cast<unsigned long *>(data);
  return static_cast<int>(RC_CALLBACK_CONTINUE);
}

}  // namespace

// Each step runs only if the one before returned 0, so the completion date is not set after a
// failed backup. The seconds cover the registration and both date updates as well as the backup.
double benchIncremental(Sess_o *sess, const std::string &fileSpace, unsigned long *objects) {
  auto begin = std::chrono::steady_clock::now();
  fileSpec_t *spec = fmNewFileSpec(fileSpace.c_str(), "", "");
  if (spec == nullptr) return -1;
  unsigned long examined = 0;
  int rc = registerFileSpace(sess, fileSpace.c_str(), spec);
  if (rc == 0) rc = fsIncrDateUpdate(sess, spec->fsID, fileSpace.c_str(), FS_DATE_BACKUP_START, nullptr);
  if (rc == 0) {
    BackupObj *object = baNewBackupObj(sess, countExamined, &examined);
    if (object == nullptr) {
      rc = -1;
    } else {
      BackupSpec backup = baInitDefaultSpec(spec, BA_INCREMENTAL);
      backup.wholeFs = 1;
      backup.matchAll = 1;
      backup.hasWildcards = 1;
      backup.subdirs = 1;
      backup.doRoot = 1;
      backup.inventoryMode = 1;
      rc = baIncremental(object, &backup);
      baDeleteBackupObj(object);
    }
  }
  if (rc == 0) rc = fsIncrDateUpdate(sess, spec->fsID, fileSpace.c_str(), FS_DATE_BACKUP_COMPLETE, nullptr);
  fmDeleteFileSpec(spec);
  // The count is handed over even when a step failed, and is then what was examined up to that
  // point.
  if (objects != nullptr) *objects = examined;
  if (rc != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}
