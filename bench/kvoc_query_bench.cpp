// QUERY BACKUP of 1,000,000 versions from the stand-in (kvopeer on
// 127.0.0.1, its store on tmpfs, its transcript off), standard output to a
// file, beside the same answers received and parsed in this process with
// cuGetBackQryResp alone (sign-on, BeginTxn, BackQry, every answer,
// sign-off). The ratio receive / kvoc shows what formatting and writing
// the listing cost beyond receiving it; the goal is at least 0.5. Five
// runs each, best and median.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "backverbs.h"
#include "bench.h"
#include "benchpeer.h"
#include "fileio.h"
#include "filespec.h"
#include "kvocrun.h"
#include "kvtypes.h"
#include "qryresp.h"
#include "sendone.h"
#include "smalltree.h"
#include "txnverbs.h"

namespace {

constexpr unsigned FULL_COUNT = 1000000;
constexpr unsigned QUICK_COUNT = 2000;
constexpr int RUNS = 5;
constexpr double GOAL = 0.5;
constexpr const char *FILE_SPACE = "/bench";

// The versions received in this process: their number, or -1 on a failure.
long receiveAll(Sess_o *sess, uint32_t fsID) {
  fileSpec_t *spec = fmNewFileSpec(FILE_SPACE, "/dir", "/*");
  if (spec == nullptr) return -1;
  spec->fsID = fsID;
  int rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuBackQry(sess, "ALPHA", spec, 255, 0, 0, "", 1, 2, nullptr);
  fmDeleteFileSpec(spec);
  if (rc != 0) return -1;
  static char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE];
  Attrib attrib{};
  ServerAttrib server{};
  long count = 0;
  uint32_t answerFs = 0;
  while ((rc = cuGetBackQryResp(sess, &answerFs, hl, ll, &attrib, &server)) == 0) ++count;
  return rc == RC_END_OF_LIST ? count : -1;
}

double receiveSeconds(const BenchPeer &peer, long *count) {
  auto begin = std::chrono::steady_clock::now();
  uint32_t fsID = 0;
  Sess_o *sess = benchOpenSession(peer, FILE_SPACE, &fsID);
  if (sess == nullptr) return -1;
  *count = receiveAll(sess, fsID);
  sendCloseSession(sess);
  if (*count < 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_KvocQueryBackup(benchmark::State &state) {
  const unsigned versions = benchQuick ? QUICK_COUNT : FULL_COUNT;
  int runs = benchQuick ? 1 : RUNS;
  std::string label = "kvoc query backup, " + std::to_string(versions) + " versions";
  std::string work = benchWorkDirectory();
  std::string installation = work + "/kvoc-query";
  // Half of the versions stored through the programming interface, so that
  // both size columns are formatted.
  std::string extra = "generated-versions ALPHA /bench /dir/ f" + std::string(" 20260301101500 12 123456789 1 ") +
                      std::to_string(versions - versions / 2) + "\n" +
                      "generated-versions ALPHA /bench /dir/ g 20260302101500 2 200000000 1 " +
                      std::to_string(versions / 2) + "\n";
  uint16_t port = static_cast<uint16_t>(20003 + getpid() % 5000);
  BenchPeer peer = work.empty() ? BenchPeer{} : benchStartPeer(benchPassword(), FILE_SPACE, port, true, extra);
  std::string password = "-password=" + benchPassword();
  if (peer.port == 0 || !writeInstallation(installation, peer.port)) {
    benchStopPeer(peer);
    benchFailure(label + ": the stand-in cannot be started");
    state.SkipWithError("the stand-in cannot be started");
    return;
  }
  for (auto _ : state) {
    std::vector<double> receive, listing;
    std::string failure;
    for (int i = 0; i < runs && failure.empty(); ++i) {
      double received = -1, listed = -1;
      // Each round starts with the other of the two.
      for (int step = 0; step < 2 && failure.empty(); ++step) {
        if ((i + step) % 2 == 0) {
          long count = 0;
          received = receiveSeconds(peer, &count);
          if (received < 0 || count != static_cast<long>(versions)) failure = "the answers were not all received";
        } else {
          listed = kvocSeconds(installation, {"query", "backup", std::string(FILE_SPACE) + "/dir/*", password});
          if (listed < 0) failure = "kvoc query backup failed";
        }
      }
      if (failure.empty()) {
        receive.push_back(received);
        listing.push_back(listed);
      }
    }
    if (!failure.empty()) benchFailure(label + ": " + failure);
    BenchTimes r = benchTimes(receive), k = benchTimes(listing);
    double ratio = k.best > 0 ? r.best / k.best : 0;
    char line[400];
    std::snprintf(line, sizeof line,
                  "%s  cuGetBackQryResp alone best %6.2f s, median %6.2f; kvoc to a file best %6.2f, median %6.2f: "
                  "%.3f receive / kvoc (goal %.2f)%s",
                  label.c_str(), r.best, r.median, k.best, k.median, ratio, GOAL, ratio >= GOAL ? "" : " below the goal");
    benchSummary(line);
    double total = 0;
    for (double s : listing) total += s;
    state.SetIterationTime(total > 0 ? total : 1e-9);
  }
  benchStopPeer(peer);
  benchRemoveAll(installation);
}

BENCHMARK(BM_KvocQueryBackup)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
