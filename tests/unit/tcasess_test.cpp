// The client side of the agent transport inside one process: the control
// area and the option values it takes over, its release with the session,
// the program-path checks and the answers without an agent.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "policy.h"
#include "session.h"
#include "session_support.h"
#include "sysinfo.h"
#include "tcaobj.h"

namespace {

namespace fs = std::filesystem;

class AgentArea : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    savedObject_ = optionObjectP;
    object_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(object_, nullptr);
    optionObjectP = object_;
    values_ = object_->options;
    values_->optionObject = object_;
    values_->commMethod = COMM_METHOD_TCPIP;
    strcpy(values_->language, "AMENG");
    strcpy(values_->error_log, "/var/log/kvoerror.log");
    strcpy(values_->kv_dir, "/opt/kvo/");
    privateData_ = object_->privateData;
    sess_ = new_SessionObject(values_);
    ASSERT_NE(sess_, nullptr);
  }
  void TearDown() override {
    if (sess_ != nullptr) delete_SessionObject(sess_);
    delete_optionObject(object_);
    optionObjectP = savedObject_;
    SessionTestBase::TearDown();
  }

  optionObject *savedObject_ = nullptr;
  optionObject *object_ = nullptr;
  clientOptions *values_ = nullptr;
  optPrivate *privateData_ = nullptr;
  Sess_o *sess_ = nullptr;
};

TEST_F(AgentArea, TakesOverTheOptionValuesAndGivesThemBack) {
  ASSERT_EQ(NewTcaObj(sess_), 0);
  TcaObj *area = tcaAreaOf(sess_);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->clientPid, getpid());
  EXPECT_EQ(area->semaphoreId, -1);
  EXPECT_STREQ(area->language, "AMENG");
  EXPECT_STREQ(area->errorLogName, "/var/log/kvoerror.log");
  EXPECT_STREQ(area->installDirectory, "/opt/kvo/");
  // The session, the option object and the policy read the values in the pool.
  EXPECT_EQ(sess_->sessGetOptions(sess_), &area->options);
  EXPECT_EQ(object_->options, &area->options);
  EXPECT_EQ(object_->privateData, &area->optionPrivate);
  EXPECT_EQ(sess_->scb->optionValues, sessPoolOffset(sess_, &area->options));
  // A value changed meanwhile survives the session.
  object_->options->tcpPortNum = 1234;
  delete_SessionObject(sess_);
  sess_ = nullptr;
  EXPECT_EQ(object_->options, values_);
  EXPECT_EQ(object_->privateData, privateData_);
  EXPECT_EQ(values_->tcpPortNum, 1234);
}

TEST_F(AgentArea, TheSemaphoresGoWithTheSession) {
  ASSERT_EQ(NewTcaObj(sess_), 0);
  int id = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
  ASSERT_NE(id, -1);
  tcaAreaOf(sess_)->semaphoreId = id;
  delete_SessionObject(sess_);
  sess_ = nullptr;
  EXPECT_EQ(semctl(id, 0, GETVAL), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(AgentArea, WithoutAnAgentEveryRequestAnswers294) {
  ASSERT_EQ(NewTcaObj(sess_), 0);
  psPtrsInitTCA(sess_);
  EXPECT_EQ(WakeUpTCAandWait(nullptr), 294);
  EXPECT_EQ(TcaSessOpen(sess_), 294);
  EXPECT_EQ(TcaSessNegotiate(sess_), 294);
  EXPECT_EQ(TcaSessReopen(sess_), 294);
  // Close without an agent leaves the session uninitialised, with the
  // connection-error flag; terminate has nothing to end.
  sess_->scb->state = sSignedOn;
  EXPECT_EQ(TcaSessClose(sess_), 0);
  EXPECT_EQ(sess_->scb->state, sUninit);
  EXPECT_EQ(sess_->scb->connectionError, 1);
  EXPECT_EQ(TcaSessTerminate(sess_), 0);
  // Initialising is refused in a state other than uninitialised or error.
  sess_->scb->state = sOpened;
  EXPECT_EQ(TcaSessInit(sess_), 136);
  sess_->scb->state = sUninit;
  // Restored before deletion: the ordinary slots are not the agent's.
  sessPtrsInit(sess_);
}

TEST_F(AgentArea, ProgramPathChecks) {
  std::string dir = fs::temp_directory_path() / ("tcapath-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string program = dir + "/kvotca";
  std::ofstream(program) << "#!/bin/sh\n";
  strcpy(values_->kv_dir, dir.c_str());  // no trailing "/": one is added
  cliType_t savedKind;
  object_->optGetClientType(object_, &savedKind);
  ASSERT_EQ(object_->optSetClientType(object_, ctCLAPI), 0);
  struct {
    const char *what;
    mode_t mode;
    uid_t owner;
    bool present;
    int rc;
  } const cases[] = {
      {"missing", 04755, 0, false, 160},
      {"without the set-user-id bit", 0755, 0, true, 138},
      {"set-user-id of another owner", 04755, 1, true, 138},
      {"set-user-id root", 04755, 0, true, 0},
  };
  for (const auto &c : cases) {
    if (c.present) {
      if (!fs::exists(program)) std::ofstream(program) << "#!/bin/sh\n";
      if (geteuid() == 0) {
        ASSERT_EQ(chown(program.c_str(), c.owner, 0), 0);
      }
      ASSERT_EQ(chmod(program.c_str(), c.mode), 0);
    } else {
      fs::remove(program);
    }
    if (geteuid() != 0 && c.present && c.owner == 0) continue;  // cannot be made here
    char path[4096];
    EXPECT_EQ(GetProgramPath(sess_, "kvotca", path, sizeof path), c.rc) << c.what;
    EXPECT_EQ(std::string(path), program) << c.what;
  }
  object_->optSetClientType(object_, savedKind);
  fs::remove_all(dir);
}

// ---- The watch on the other side's turn counter ----------------------------------------

using WatchClock = std::chrono::steady_clock;

long elapsedMicroseconds(WatchClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::microseconds>(WatchClock::now() - since).count();
}

TEST(AgentTurnWatch, EndsAtTheTurnTheStopOrTheBound) {
  struct Case {
    const char *name;
    uint32_t startAt;     // the counter when the watch starts; it watches for a change from 7
    int bumpAfterMicros;  // a thread moves the counter after this long, -1 never
    bool stopped;         // the stop flag set from the start
    long boundNanos;
    bool expected;
    long leastMicros;
  };
  // The bound of a watch that should see the turn is far above what a
  // loaded machine may add to a thread's start.
  const Case cases[] = {
      {"already moved", 8, -1, false, 1000000000, true, 0},
      {"moves during the watch", 7, 1000, false, 1000000000, true, 1000},
      {"never moves", 7, -1, false, 2000000, false, 2000},
      {"stopped", 7, -1, true, 1000000000, false, 0},
  };
  for (const Case &c : cases) {
    uint32_t turn = c.startAt;
    volatile int stop = c.stopped ? 1 : 0;
    tcaTurnWatch watch = {};
    std::thread bumper;
    auto start = WatchClock::now();
    if (c.bumpAfterMicros >= 0)
      bumper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(c.bumpAfterMicros));
        __atomic_store_n(&turn, 8u, __ATOMIC_RELEASE);
      });
    bool moved = tcaWatchTurn(&watch, &turn, 7, &stop, c.boundNanos);
    long took = elapsedMicroseconds(start);
    if (bumper.joinable()) bumper.join();
    EXPECT_EQ(moved, c.expected) << c.name;
    EXPECT_GE(took, c.leastMicros) << c.name;
    // Ends at the turn or the bound, not long after (a loaded machine may
    // add some); at a stop at once.
    long most = c.stopped ? 1000 : (c.expected ? 500000 : c.boundNanos / 1000 + 200000);
    EXPECT_LE(took, most) << c.name;
  }
}

// After a watch in vain the next hand-overs go unwatched (false at once),
// 1, then 2, 4 ... up to 64 of them; a watch that sees the turn starts the
// doubling over.
TEST(AgentTurnWatch, WatchesInVainAreFollowedByHandOversWithoutWatching) {
  constexpr long BOUND = 50000000;  // 50 ms: a call that lasts that long watched
  uint32_t still = 7, moved = 8;
  tcaTurnWatch watch = {};
  // Whether a call watched (lasted the bound) or was skipped (returned at
  // once; half the bound leaves room for a loaded machine).
  auto watched = [&](uint32_t *turn) {
    auto start = WatchClock::now();
    bool seen = tcaWatchTurn(&watch, turn, 7, nullptr, BOUND);
    long took = elapsedMicroseconds(start);
    return seen || took >= BOUND / 2000;
  };
  auto skippedAfterAMiss = [&] {
    int n = 0;
    while (!watched(&still)) ++n;
    return n;
  };
  ASSERT_TRUE(watched(&still));  // the first call watches, in vain
  std::vector<int> skipped;
  for (int miss = 0; miss < 8; ++miss) skipped.push_back(skippedAfterAMiss());
  EXPECT_EQ(skipped, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 64}));
  // Skipped calls do not look at the counter even when it has moved.
  EXPECT_FALSE(tcaWatchTurn(&watch, &moved, 7, nullptr, BOUND));
  while (!tcaWatchTurn(&watch, &moved, 7, nullptr, BOUND)) {
  }
  ASSERT_TRUE(watched(&still));
  EXPECT_EQ(skippedAfterAMiss(), 1);
  // A seen turn that was not the hand-over counts as a watch in vain.
  while (!tcaWatchTurn(&watch, &moved, 7, nullptr, BOUND)) {
  }
  tcaTurnWatchMissed(&watch);
  EXPECT_FALSE(tcaWatchTurn(&watch, &moved, 7, nullptr, BOUND));
  EXPECT_TRUE(tcaWatchTurn(&watch, &moved, 7, nullptr, BOUND));
}

// ---- Whether watching can pay ----------------------------------------------------------

// Each look is given the thread's involuntary context switches; the gate
// opens only after a look without a rise, and each look with one keeps it
// closed for twice as many looks as the one before (1, 2, 4 ... 16).
TEST(AgentTurnGate, OpensOnlyWhileTheThreadIsNotPreempted) {
  struct Case {
    const char *name;
    std::vector<long> counts;  // at each look
    std::string expected;      // 'o' open, '-' closed, after each look
  };
  const Case cases[] = {
      {"the first look has nothing to compare", {5}, "-"},
      {"no rise opens and keeps open", {5, 5, 5, 5}, "-ooo"},
      {"a rise closes for one look more", {5, 5, 6, 6, 6}, "-o--o"},
      {"rises in a row double the closed looks", {0, 0, 1, 2, 2, 2, 2, 2, 2, 2}, "-o----oooo"},
      {"a rise right after reopening doubles again", {0, 0, 1, 1, 1, 2, 2, 2, 2}, "-o--o---o"},
      {"a stretch watched without a rise starts over", {0, 0, 1, 1, 1, 1, 2, 2, 2}, "-o--oo--o"},
      {"the count unknown closes", {5, 5, -1, -1}, "-o--"},
      {"the closed looks stop at sixteen",
       {0, 1, 2, 3, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
       "-----------------------oo"},
  };
  for (const Case &c : cases) {
    tcaTurnGate gate = {};
    std::string seen;
    for (long count : c.counts) seen += tcaTurnGateLook(&gate, count) ? 'o' : '-';
    EXPECT_EQ(seen, c.expected) << c.name;
  }
}

// A thread that shares its one processor with a busy one is preempted
// again and again: its gate stays closed, at the looks and between them.
TEST(AgentTurnGate, StaysClosedWhileAnotherThreadWantsTheProcessor) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  std::atomic<bool> stop{false};
  auto pin = [&] { return sched_setaffinity(0, sizeof one, &one) == 0; };
  bool busyPinned = false, pinned = false;
  std::thread busy([&] {
    busyPinned = pin();
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  int opened = 0;
  std::thread handOvers([&] {
    pinned = pin();
    tcaTurnGate gate = {};
    // Each hand-over busy for a while, as a watch would be.
    for (uint32_t i = 0; i < 4 * TCA_TURN_GATE_HAND_OVERS; ++i) {
      if (tcaTurnWatchPays(&gate)) ++opened;
      auto until = WatchClock::now() + std::chrono::microseconds(500);
      while (WatchClock::now() < until) {
      }
    }
  });
  handOvers.join();
  stop = true;
  busy.join();
  ASSERT_TRUE(busyPinned && pinned);
  EXPECT_EQ(opened, 0);
}

}  // namespace
