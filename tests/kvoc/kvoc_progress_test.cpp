// The backup progress of INCREMENTAL on an 80-by-24 pseudo-terminal: the
// percentage written in place during a long send, the stop key, and an
// interrupt in the middle of a send.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvoc_support.h"
#include "pty_support.h"

using namespace kvoctest;

namespace {

constexpr size_t largeFileBytes = 64u * 1024 * 1024;

// The stand-in with a policy set, slowed down on the Data verbs of the large
// file: every 100th Data verb waits, so that the send lasts some seconds.
std::vector<std::string> slowConfiguration(int delayedVerbs, int delayMilliseconds) {
  std::vector<std::string> lines = {"node ALPHA SECRET1",
                                    "node ALPHA",
                                    "policy-set STANDARD 1 2",
                                    "class STANDARD 1",
                                    "backup-group STANDARD 11 0 2 1 30 60 2 1 BACKUPPOOL"};
  for (int index = 1; index <= delayedVerbs; ++index)
    lines.push_back("fault " + std::to_string(index * 100) + ":7:delay=" + std::to_string(delayMilliseconds));
  return lines;
}

// A directory in the working directory of the test (not on a tmpfs) with one
// large file.
class LargeTree {
 public:
  LargeTree() {
    std::ofstream file(path() + "/large.bin", std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for (size_t index = 0; index < block.size(); ++index) block[index] = static_cast<char>(index * 7919 % 251);
    for (size_t written = 0; written < largeFileBytes; written += block.size()) file.write(block.data(), block.size());
  }
  const std::string &path() const { return dir_.path(); }

 private:
  LocalDir dir_{"kvoc-large"};
};

int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

class Progress : public ::testing::Test {
 protected:
  std::vector<std::string> arguments() const {
    return {"incremental", tree_.path() + "/", "-subdir=yes", "-password=SECRET1"};
  }
  LargeTree tree_;
};

// Every spinner picture written in place is followed by as many backspaces.
TEST_F(Progress, PercentageInPlaceNeverAtOneHundred) {
  Peer peer(slowConfiguration(20, 400));
  Installation installation(peer.port());
  auto terminal = onTerminal(installation, arguments());
  EXPECT_EQ(exitStatus(terminal->finish(30000)), 0) << terminal->output();
  const std::string &out = terminal->output();
  size_t pictures = 0;
  EXPECT_EQ(percentageFault(out, &pictures), "");
  EXPECT_GE(pictures, 1u) << out;
  EXPECT_NE(out.find("[-  ]"), std::string::npos);
  EXPECT_TRUE(holds(messagesIn(out), 14964)) << out;
}

struct StopKeyCase {
  const char *name;
  const char *secondKey;
  int status;
  bool stopped;
};

class StopKey : public Progress, public ::testing::WithParamInterface<StopKeyCase> {};

// Q, then the question: Q again stops the backup, any other key goes on.
TEST_P(StopKey, SecondKeyDecides) {
  const StopKeyCase &c = GetParam();
  Peer peer(slowConfiguration(20, 600));
  Installation installation(peer.port());
  auto terminal = onTerminal(installation, arguments());
  ASSERT_TRUE(terminal->waitFor("large.bin", 10000)) << terminal->output();
  terminal->type("Q");
  ASSERT_TRUE(terminal->waitFor("message 11350", 10000)) << terminal->output();
  terminal->type(c.secondKey);
  EXPECT_EQ(exitStatus(terminal->finish(30000)), c.status) << terminal->output();
  std::vector<unsigned> shown = messagesIn(terminal->output());
  EXPECT_EQ(holds(shown, 1074), c.stopped) << terminal->output();
  EXPECT_EQ(holds(shown, 11145), !c.stopped) << terminal->output();
}

INSTANTIATE_TEST_SUITE_P(Table, StopKey,
                         ::testing::Values(StopKeyCase{"QuitAgain", "Q", 4, true},
                                           StopKeyCase{"LowerCaseQuit", "q", 4, true},
                                           StopKeyCase{"OtherKeyGoesOn", "x", 0, false}),
                         [](const ::testing::TestParamInfo<StopKeyCase> &info) { return std::string(info.param.name); });

struct InterruptCase {
  const char *name;
  const char *keysBefore;  // typed (and answered by 11350) before Ctrl-C
};

class Interrupt : public Progress, public ::testing::WithParamInterface<InterruptCase> {};

// Ctrl-C during the send, and while the stop key waits for its second key:
// the interrupt notice, the summary so far, 255, and the terminal's own
// modes back, without a further key.
TEST_P(Interrupt, NoticeSummaryAndStatus) {
  Peer peer(slowConfiguration(20, 400));
  Installation installation(peer.port());
  auto terminal = onTerminal(installation, arguments());
  ASSERT_TRUE(terminal->waitFor("large.bin", 10000)) << terminal->output();
  if (GetParam().keysBefore[0] != '\0') {
    terminal->type(GetParam().keysBefore);
    ASSERT_TRUE(terminal->waitFor("message 11350", 10000)) << terminal->output();
  }
  terminal->type("\x03");
  int status = terminal->finish(15000);
  EXPECT_EQ(exitStatus(status), 255) << terminal->output();
  std::vector<unsigned> shown = messagesIn(terminal->output());
  EXPECT_TRUE(holds(shown, 11159)) << terminal->output();
  EXPECT_TRUE(holds(shown, 14952)) << terminal->output();
  EXPECT_TRUE(terminal->echoIsOn());
}

INSTANTIATE_TEST_SUITE_P(Table, Interrupt,
                         ::testing::Values(InterruptCase{"DuringTheSend", ""},
                                           InterruptCase{"WhileTheStopKeyWaits", "Q"}),
                         [](const ::testing::TestParamInfo<InterruptCase> &info) { return std::string(info.param.name); });

}  // namespace
