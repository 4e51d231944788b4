// The administrative client's table printer on a 100,000-row, 4-column
// table record held in memory, formatted in comma mode and in table layout
// into a file, beside awk -F, printing the same rows with printf in the same
// run. Best of five each, in processor seconds (ours this thread's, awk's
// its process's), which the load of other processes moves least; "ratio" is
// awk's time over ours (goal 1 for comma mode).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "admresponse.h"
#include "admtable.h"
#include "bench.h"
#include "commobj.h"
#include "kvoadmc.h"
#include "mempool.h"
#include "nlmsg.h"
#include "nls.h"
#include "options.h"
#include "session.h"

extern char **environ;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int FULL_ROWS = 100000;
constexpr int QUICK_ROWS = 1000;
constexpr int RUNS = 5;
constexpr size_t VERB_DATA = 16000;  // response data per verb
constexpr double COMMA_GOAL = 1.0;

void putTwo(Bytes &bytes, size_t value) {
  bytes.push_back(static_cast<unsigned char>(value >> 8));
  bytes.push_back(static_cast<unsigned char>(value));
}

void putText(Bytes &bytes, const std::string &text) {
  putTwo(bytes, text.size());
  bytes.insert(bytes.end(), text.begin(), text.end());
}

void putCell(Bytes &bytes, uint8_t type, const unsigned char *data, size_t length) {
  bytes.insert(bytes.end(), {type, 0, 0, 0});
  putTwo(bytes, length);
  bytes.insert(bytes.end(), data, data + length);
}

void putFour(Bytes &bytes, uint8_t type, uint32_t value) {
  const unsigned char data[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                 static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  putCell(bytes, type, data, sizeof data);
}

void putString(Bytes &bytes, const std::string &text) {
  putCell(bytes, CELL_STRING, reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

// The table record after its type byte: node, sessions, change, platform.
// The numbers stay below a thousand, so no value holds a comma and awk
// splits every row as the printer wrote it.
Bytes tableRecord(int rows) {
  Bytes bytes;
  putTwo(bytes, 4);
  putText(bytes, "Nodes");
  const struct {
    uint16_t width;
    uint8_t alignment;
    const char *heading;
  } columns[] = {{12, ALIGN_LEFT, "Node Name"}, {10, ALIGN_RIGHT, "Sessions"}, {10, ALIGN_RIGHT, "Change"},
                 {20, ALIGN_LEFT, "Platform"}};
  for (const auto &column : columns) {
    putTwo(bytes, column.width);
    bytes.push_back(column.alignment);
    putText(bytes, column.heading);
  }
  static const char *const platforms[] = {"Linux86", "AIX", "WinNT", "Solaris SPARC"};
  char name[16];
  for (int row = 0; row < rows; ++row) {
    std::snprintf(name, sizeof name, "NODE%06d", row);
    putString(bytes, name);
    putFour(bytes, CELL_UNSIGNED, static_cast<uint32_t>(row % 1000));
    putFour(bytes, CELL_INTEGER, static_cast<uint32_t>(row % 1999 - 999));
    putString(bytes, platforms[row % 4]);
  }
  bytes.insert(bytes.end(), {CELL_TABLE_END, 0, 0, 0, 0, 0});
  return bytes;
}

// The record cut into AdmCmdResp verbs, as the server sends it.
std::vector<Bytes> responseVerbs(const Bytes &record) {
  std::vector<Bytes> verbs;
  for (size_t at = 0; at < record.size(); at += VERB_DATA) {
    size_t piece = std::min(VERB_DATA, record.size() - at);
    Bytes verb(piece + 4);
    verb[0] = static_cast<unsigned char>(verb.size() >> 8);
    verb[1] = static_cast<unsigned char>(verb.size());
    verb[2] = 241;
    verb[3] = 0xA5;
    std::memcpy(verb.data() + 4, record.data() + at, piece);
    verbs.push_back(std::move(verb));
  }
  return verbs;
}

// What the session's receive hands out next.
const std::vector<Bytes> *pendingVerbs = nullptr;
size_t nextVerb = 0;

int memoryReceive(Sess_o *, unsigned char *buffer, uint32_t bufferSize) {
  if (pendingVerbs == nullptr || nextVerb >= pendingVerbs->size()) return -50;
  const Bytes &verb = (*pendingVerbs)[nextVerb++];
  if (verb.size() > bufferSize) return -50;
  std::memcpy(buffer, verb.data(), verb.size());
  return 0;
}

double threadSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The table printed into the file as the one-shot client with its output
// file prints it: the seconds it took, or a negative value on failure.
double printTable(Sess_o *sess, const std::vector<Bytes> &verbs, const std::string &path, bool comma) {
  pendingVerbs = &verbs;
  nextVerb = 0;
  ResetResponseReader();
  mode = ADM_MODE_ONESHOT;
  quietmode = 1;
  commadelim = comma ? 1 : 0;
  tabdelim = 0;
  displayMode = 1;
  double start = threadSeconds();
  outlist = std::fopen(path.c_str(), "w");
  if (outlist == nullptr) return -1;
  fileout = 1;
  admFormatState state = {nullptr, nullptr, nullptr, '-', displayMode};
  int width = 79, lineCounter = 0, cancel = 0;
  admTablePrinting printing = {sess, 21, &width, 0, &lineCounter, &cancel, false};
  int rc = PrintTableRecord(&state, &printing);
  fileout = 0;
  std::fclose(outlist);
  outlist = nullptr;
  double seconds = threadSeconds() - start;
  commadelim = 0;
  pendingVerbs = nullptr;
  return rc == 0 ? seconds : -1;
}

// awk printing every row of input with printf into output: its seconds, or
// a negative value when it could not run.
double awkSeconds(const std::string &input, const std::string &output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = "awk", separator = "-F,", script = "{printf \"%s,%s,%s,%s\\n\", $1, $2, $3, $4}";
  char *args[] = {program.data(), separator.data(), script.data(), nullptr};
  pid_t pid;
  int status = -1;
  struct rusage usage {};
  if (posix_spawnp(&pid, "awk", &actions, nullptr, args, environ) == 0) wait4(pid, &status, 0, &usage);
  double seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  posix_spawn_file_actions_destroy(&actions);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string readFile(const std::string &path) {
  std::string text;
  if (FILE *file = std::fopen(path.c_str(), "r")) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    std::fclose(file);
  }
  return text;
}

// The message repository and a session that receives from memory, for the
// length of one benchmark.
class Printer {
 public:
  Printer() {
    mpPoolInit();
    savedNls_ = nls;
    options_ = std::make_unique<clientOptions>();
    options_->commMethod = COMM_METHOD_TCPIP;
    loaded_ = newNlsGlobalObject(nullptr) != nullptr && nlinit(KVO_STAGE_DIR "/kvcameng.txt", 10, nullptr) == 0;
    sess_ = new_SessionObject(options_.get());
    if (sess_ != nullptr) sess_->sessRecvVerb = memoryReceive;
  }
  ~Printer() {
    if (sess_ != nullptr) delete_SessionObject(sess_);
    nlterm();
    destroyNlsGlobalObject();
    std::memset(getNlsGlobalObjectHandle(), 0, sizeof(NlsGlobalObject));
    nls = savedNls_;
    mpDestroyAll();
  }
  Printer(const Printer &) = delete;
  Printer &operator=(const Printer &) = delete;
  Sess_o *session() const { return loaded_ ? sess_ : nullptr; }

 private:
  NlsInfoObject savedNls_;
  std::unique_ptr<clientOptions> options_;
  Sess_o *sess_ = nullptr;
  bool loaded_ = false;
};

void BM_AdmTable(benchmark::State &state, bool comma) {
  const int rows = benchQuick ? QUICK_ROWS : FULL_ROWS;
  const int runs = benchQuick ? 1 : RUNS;
  const char *name = comma ? "comma" : "table";
  Printer printer;
  char directory[] = "/tmp/kvo-admtable-XXXXXX";
  if (printer.session() == nullptr || mkdtemp(directory) == nullptr) {
    state.SkipWithError("no session");
    benchFailure(std::string("admin table ") + name + ": the printer could not be set up");
    return;
  }
  const std::string base = directory;
  const std::string ourFile = base + "/ours", csvFile = base + "/rows.csv", awkFile = base + "/awk";
  const std::vector<Bytes> verbs = responseVerbs(tableRecord(rows));
  // awk's input: the same rows as comma mode prints them.
  bool ready = printTable(printer.session(), verbs, csvFile, true) >= 0;
  double ours = 1e30, theirs = 1e30;
  for (auto _ : state) {
    for (int run = 0; ready && run < runs; ++run) {
      double mine = printTable(printer.session(), verbs, ourFile, comma);
      double reference = awkSeconds(csvFile, awkFile);
      ready = mine >= 0 && reference >= 0;
      ours = std::min(ours, mine);
      theirs = std::min(theirs, reference);
    }
    state.SetIterationTime(ours);
  }
  // Comma mode writes the very lines awk copies.
  if (ready && comma && readFile(ourFile) != readFile(awkFile)) ready = false;
  std::remove(ourFile.c_str());
  std::remove(csvFile.c_str());
  std::remove(awkFile.c_str());
  rmdir(directory);
  if (!ready) {
    state.SkipWithError("a run failed");
    benchFailure(std::string("admin table ") + name + ": a run failed or the rows differ from awk's");
    return;
  }
  double ratio = ours > 0 ? theirs / ours : 0;
  state.counters["ratio"] = ratio;
  state.counters["rows_per_s"] = rows / ours;
  state.SetItemsProcessed(static_cast<int64_t>(rows));
  char line[200];
  std::snprintf(line, sizeof line, "admin table %-5s %d rows %5.2fx the rate of awk -F, printf%s", name, rows, ratio,
                comma ? (ratio >= COMMA_GOAL ? "  (goal 1.0x)" : "  (goal 1.0x)  below the goal") : "");
  benchSummary(line);
}

const bool registered = [] {
  for (bool comma : {true, false})
    benchmark::RegisterBenchmark(comma ? "BM_AdmTable/comma" : "BM_AdmTable/table", BM_AdmTable, comma)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
