// kvoadmc signs on at an 80-by-24 terminal: the id and password prompts on
// standard error, the id and the password upper-cased, the expired
// password and its new one typed twice, the end of the terminal's input, a
// process group behind the foreground one, a terminal that cannot be read,
// the status events, the server described after the sign-on, and a table
// as the answer.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "admlogin.h"
#include "admsupport.h"
#include "logincb.h"
#include "nlmsg.h"
#include "pty_support.h"

namespace {

using kvoctest::holds;
using kvoctest::messagesIn;

int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

// A table of two columns and one row in the stand-in's answer.
const std::vector<std::string> nodeTable = {
    "admin-answer QUERY NODE", "admin-table Nodes", "admin-column 10 1 Node name", "admin-column 10 2 Files",
    "admin-row text ALPHA | unsigned 1234567", "admin-row text BETA, GAMMA | unsigned 5", "admin-end 0 0"};

std::vector<std::string> with(std::vector<std::string> lines, const std::vector<std::string> &more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

class AdmPrompts : public ::testing::Test {
 protected:
  std::unique_ptr<kvoctest::Peer> peer_;
  std::unique_ptr<admtest::AdminInstallation> installation_;

  void start(const std::vector<std::string> &lines) {
    peer_ = std::make_unique<kvoctest::Peer>(lines);
    installation_ = std::make_unique<admtest::AdminInstallation>(peer_->port());
  }

  // kvoadmc on an 80-by-24 pseudo-terminal, its standard output in the
  // file stdoutFile when one is given.
  std::unique_ptr<TerminalChild> onTerminal(const std::vector<std::string> &arguments,
                                            const std::string &stdoutFile = "") {
    auto environment = installation_->environment();
    return std::make_unique<TerminalChild>([environment, arguments, stdoutFile](int) -> int {
      struct winsize window = {24, 80, 0, 0};
      ioctl(0, TIOCSWINSZ, &window);
      if (!stdoutFile.empty()) {
        FILE *out = std::fopen(stdoutFile.c_str(), "w");
        if (out != nullptr) dup2(fileno(out), 1);
      }
      kvoctest::execProgram(environment, arguments);
    });
  }
};

TEST_F(AdmPrompts, AsksForTheIdAndPasswordAndDescribesTheServer) {
  start(with({"administrator ADMIN SECRET"}, nodeTable));
  auto terminal = onTerminal({});
  ASSERT_TRUE(terminal->waitFor("message 18020")) << terminal->output();
  terminal->type("admin\n");
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->waitFor("message 18023")) << terminal->output();
  terminal->type("query node\n");
  ASSERT_TRUE(terminal->waitFor("1,234,567")) << terminal->output();
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
  std::vector<unsigned> shown = messagesIn(terminal->output());
  for (unsigned number : {11109u, 11110u, 11111u, 11112u, 11113u}) EXPECT_TRUE(holds(shown, number)) << number;
  const std::string &out = terminal->output();
  // The table: its title, the headings over their dashes, the row.
  EXPECT_NE(out.find("Nodes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Node name " + std::string(5, ' ') + "     Files\n" + std::string(10, '-') + std::string(5, ' ') +
                     std::string(10, '-') + "\nALPHA     " + std::string(5, ' ') + " 1,234,567\n"),
            std::string::npos)
      << out;
}

TEST_F(AdmPrompts, LongIdKeepsItsFirst64Characters) {
  // Only an id of the first 64 characters signs on.
  start({"administrator " + std::string(64, 'A') + " SECRET"});
  auto terminal = onTerminal({});
  ASSERT_TRUE(terminal->waitFor("message 18020"));
  terminal->type(std::string(70, 'a') + "\n");
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->waitFor("message 18023")) << terminal->output();
  terminal->type("quit\n");
  terminal->finish();
  EXPECT_TRUE(holds(messagesIn(terminal->output()), 11109)) << terminal->output();
}

TEST_F(AdmPrompts, ExpiredPasswordIsChangedAfterTwoAgreeingEntries) {
  start({"administrator ADMIN SECRET expired"});
  auto terminal = onTerminal({"-id=admin"});
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11345", "new1\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11346", "new2\n"));
  ASSERT_TRUE(terminal->waitFor("message 11311"));
  ASSERT_TRUE(terminal->answerPassword("message 11345", "\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11346", "\n"));
  ASSERT_TRUE(terminal->waitFor("message 1051"));
  ASSERT_TRUE(terminal->answerPassword("message 11345", "fresh\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11346", "fresh\n"));
  ASSERT_TRUE(terminal->waitFor("message 18023")) << terminal->output();
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
  std::vector<unsigned> shown = messagesIn(terminal->output());
  EXPECT_TRUE(holds(shown, 11344));
  EXPECT_FALSE(holds(shown, 18020)) << "the id switch gave the id";
}

TEST_F(AdmPrompts, EndOfInputAtTheNewPasswordEndsTheQuestions) {
  start({"administrator ADMIN SECRET expired"});
  auto terminal = onTerminal({"-id=admin"});
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->answerPassword("message 11345", "\x04"));
  int status = terminal->finish();
  EXPECT_NE(exitStatus(status), -1) << "the program ended by itself: " << terminal->output();
  std::string out = terminal->output();
  EXPECT_EQ(out.find("message 11346"), std::string::npos) << out;
  EXPECT_NE(out.find("173"), std::string::npos) << out;
}

// An empty password answers 137: the sign-on counts it as a wrong one,
// says so and asks again.
TEST_F(AdmPrompts, EmptyPasswordIsRefusedAndAskedAgain) {
  start({"administrator ADMIN SECRET"});
  auto terminal = onTerminal({"-id=admin"});
  ASSERT_TRUE(terminal->answerPassword("message 18021", "\n"));
  ASSERT_TRUE(terminal->waitFor("message 1051")) << terminal->output();
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  ASSERT_TRUE(terminal->waitFor("message 18023")) << terminal->output();
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
}

TEST_F(AdmPrompts, PromptsReachTheTerminalWhileStandardOutputIsRedirected) {
  start({"administrator ADMIN SECRET"});
  kvoctest::TempDir dir;
  auto terminal = onTerminal({}, dir.file("stdout"));
  ASSERT_TRUE(terminal->waitFor("message 18020")) << terminal->output();
  terminal->type("admin\n");
  ASSERT_TRUE(terminal->answerPassword("message 18021", "secret\n"));
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
  EXPECT_EQ(terminal->output().find("message 11109"), std::string::npos) << "the description goes to standard output";
  FILE *file = std::fopen(dir.file("stdout").c_str(), "r");
  ASSERT_NE(file, nullptr);
  char buffer[4096] = {};
  size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  EXPECT_NE(std::string(buffer, got).find("message 11109"), std::string::npos);
}

// Started in a process group of its own behind the terminal's foreground
// group, the client cannot ask: 137, and no password prompt is shown.
TEST_F(AdmPrompts, BackgroundProcessGroupIsNotAsked) {
  start({"administrator ADMIN SECRET"});
  auto environment = installation_->environment();
  TerminalChild terminal([environment](int) -> int {
    pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      kvoctest::execProgram(environment, {"-id=admin"});
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 100;
    return exitStatus(status);
  });
  int status = exitStatus(terminal.finish());
  const std::string &out = terminal.output();
  EXPECT_EQ(out.find("message 18021"), std::string::npos) << out;
  EXPECT_EQ(status, 137) << out;
}

// The controlling terminal cannot be opened as a terminal (a plain file
// bound over /dev/tty in a mount name space of the child's own): 1839 on
// standard output and the sign-on ends with 173.
TEST_F(AdmPrompts, UnreadableTerminalShows1839AndEnds) {
  start({"administrator ADMIN SECRET"});
  kvoctest::TempDir dir;
  const std::string stdoutFile = dir.file("stdout"), plainFile = dir.file("plain");
  kvoctest::writeFile(plainFile, "");
  auto environment = installation_->environment();
  TerminalChild terminal([environment, stdoutFile, plainFile](int report) -> int {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(plainFile.c_str(), "/dev/tty", nullptr, MS_BIND, nullptr) != 0) {
      (void)!write(report, "no name space", 13);
      return 0;
    }
    FILE *out = std::fopen(stdoutFile.c_str(), "w");
    if (out != nullptr) dup2(fileno(out), 1);
    kvoctest::execProgram(environment, {"-id=admin"});
  });
  int status = exitStatus(terminal.finish());
  if (terminal.reports() == "no name space") GTEST_SKIP() << "no mount name space for the test";
  std::string shown = kvoctest::readFile(stdoutFile);
  EXPECT_TRUE(holds(messagesIn(shown), 1839)) << shown << terminal.output();
  EXPECT_EQ(status, 173) << shown << terminal.output();
  EXPECT_NE((shown + terminal.output()).find("173"), std::string::npos) << shown << terminal.output();
}

// The sign-on's status events: which sub-codes show which messages on
// standard error, and which show nothing.
TEST_F(AdmPrompts, StatusEventsShowTheirMessages) {
  start({});
  const std::string repository = installation_->dir().file("kvcameng.txt");
  TerminalChild terminal([repository](int) -> int {
    if (newNlsGlobalObject(nullptr) == nullptr || nlinit(repository.c_str(), 10, nullptr) != 0) return 1;
    for (uint16_t code = 1; code <= 12; ++code) {
      std::fprintf(stderr, "status %u\n", code);
      loginStatusRecord_t record = {};
      record.status = code;
      admcLoginCallback(LOGIN_EVENT_STATUS, &record);
    }
    std::fprintf(stderr, "status end\n");
    std::fflush(stderr);
    return 0;
  });
  ASSERT_EQ(exitStatus(terminal.finish()), 0) << terminal.output();
  const std::string &out = terminal.output();
  const struct {
    unsigned code;
    std::vector<unsigned> messages;
  } cases[] = {
      {1, {1801, 1507}}, {2, {1801}}, {3, {}},     {4, {11312}}, {5, {11313}}, {6, {1144}},
      {7, {}},           {8, {}},     {9, {}},     {10, {1051}}, {11, {1502}}, {12, {1503}},
  };
  for (const auto &c : cases) {
    size_t from = out.find("status " + std::to_string(c.code) + "\n");
    size_t to = out.find("status ", from + 1);
    ASSERT_NE(from, std::string::npos) << out;
    EXPECT_EQ(messagesIn(out.substr(from, to - from)), c.messages) << "sub-code " << c.code << ": " << out;
  }
}

// As a user would: one-shot commands print the table, or write its values
// separated by commas into the output file.
TEST_F(AdmPrompts, OneShotCommandsPrintTheTableOrWriteItsValues) {
  start(with({"administrator ADMIN SECRET"}, nodeTable));
  kvoctest::Outcome shown = installation_->run({"-id=admin", "-password=secret", "query", "node"});
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("Nodes\nmessage 11281\nNode name " + std::string(5, ' ') + "     Files\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("BETA,     " + std::string(5, ' ') + "         5\n GAMMA"), std::string::npos) << shown.out;

  kvoctest::TempDir dir;
  kvoctest::Outcome written = installation_->run(
      {"-id=admin", "-password=secret", "-commadelimited", "-outfile=" + dir.file("nodes.csv"), "query", "node"});
  EXPECT_EQ(written.status, 0) << written.out;
  FILE *file = std::fopen(dir.file("nodes.csv").c_str(), "r");
  ASSERT_NE(file, nullptr);
  char buffer[4096] = {};
  std::string csv(buffer, std::fread(buffer, 1, sizeof buffer - 1, file));
  std::fclose(file);
  EXPECT_NE(csv.find("ALPHA,\"1,234,567\"\n\"BETA, GAMMA\",5\n"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("Nodes"), std::string::npos) << csv;
  EXPECT_EQ(written.out.find("ALPHA"), std::string::npos) << "nothing of the answer on the terminal: " << written.out;
}

}  // namespace
