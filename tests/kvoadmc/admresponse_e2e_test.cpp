// kvoadmc printing the stand-in's answers: a listing longer than the
// terminal pauses after a screenful and can be cut short while the next
// command's answer comes in full; an interrupt during the pause; an answer
// whose connection ends halfway; console and mount sessions print the
// stream to its end record without pausing and send no command.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "admsupport.h"
#include "pty_support.h"

namespace {

using kvoctest::holds;
using kvoctest::messagesIn;

// A program ended by a signal gives -1, which cannot be mistaken for an exit status of 0.
int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

int countOf(const std::string &text, const std::string &what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The stand-in's answers: a listing of 30 lines, a short answer, and the
// console and mount streams of 30 lines each.
std::vector<std::string> answers() {
  // An answer reaches from its admin-answer line to admin-end, whose second number is the count
  // the client reports: 30 for the long listing. The admin-cut line acts on the answer before it,
  // so "query cut" loses its connection partway. The two streams have no command pattern, as no
  // command asks for them.
  std::vector<std::string> lines = {"node ADMIN SECRET", "admin-answer QUERY LONG"};
  for (int i = 1; i <= 30; ++i) lines.push_back("admin-text row " + std::to_string(i) + "~");
  lines.insert(lines.end(), {"admin-end 0 30", "admin-answer QUERY SHORT", "admin-text short answer~",
                             "admin-end 0 0", "admin-answer QUERY CUT", "admin-text partial answer~",
                             "admin-end 0 0", "admin-cut 10", "console-stream"});
  for (int i = 1; i <= 30; ++i) lines.push_back("admin-text console " + std::to_string(i) + "~");
  lines.insert(lines.end(), {"admin-end 0 0", "mount-stream"});
  for (int i = 1; i <= 30; ++i) lines.push_back("admin-terminal-text mount " + std::to_string(i) + "~");
  lines.push_back("admin-end 0 0");
  return lines;
}

class AdmResponse : public ::testing::Test {
 protected:
  kvoctest::Peer peer_{answers()};
  admtest::AdminInstallation installation_{peer_.port()};

  // The lambda holds copies of the environment and the arguments, so it does not depend on this
  // call's locals.
  std::unique_ptr<TerminalChild> onTerminal(const std::vector<std::string> &arguments) {
    auto environment = installation_.environment();
    return std::make_unique<TerminalChild>([environment, arguments](int) -> int {
      // The pause depends on the height of the terminal, so the size is fixed at 24 lines of 80
      // columns before the program starts. A listing then stops after 22 rows.
      struct winsize window = {24, 80, 0, 0};
      ioctl(0, TIOCSWINSZ, &window);
      kvoctest::execProgram(environment, arguments);
    });
  }
  size_t commandsSent() { return peer_.server().adminCommands().size(); }
};

TEST_F(AdmResponse, PauseAfterAScreenfulAndCancel) {
  auto terminal = onTerminal({"-id=admin", "-pa=secret"});
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  // The prompt text alone is not enough: the test also waits until the terminal's echo is off, so
  // that the keys are typed once the program has prepared the terminal for reading its line.
  ASSERT_TRUE(terminal->waitForEcho(false));
  terminal->type("query long\r");
  ASSERT_TRUE(terminal->waitFor("message 18025")) << terminal->output();
  // 22 of the 30 rows are out and 8 are held back; a different window size would change this
  // number.
  EXPECT_EQ(countOf(terminal->output(), "row "), 22) << terminal->output();
  ASSERT_TRUE(terminal->typeAndSettle("c\n"));
  ASSERT_TRUE(terminal->waitFor("message 18027")) << terminal->output();
  ASSERT_TRUE(terminal->waitFor("message 18023")) << terminal->output();
  ASSERT_TRUE(terminal->waitForEcho(false));
  // The rest of the cancelled listing must not be taken for the answer to this command.
  terminal->type("query short\r");
  ASSERT_TRUE(terminal->waitFor("short answer")) << terminal->output();
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  terminal->type("quit\r");
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
  std::string shown = terminal->output();
  // Nothing more of the cancelled listing: not its rows, not its count.
  EXPECT_EQ(countOf(shown, "row "), 22) << shown;
  EXPECT_FALSE(holds(messagesIn(shown), 8003)) << shown;
  // The short answer brings no pause, and the cancelled listing does not ask again.
  EXPECT_EQ(countOf(shown, "message 18025"), 1) << shown;
}

TEST_F(AdmResponse, PauseAnsweredWithEnterShowsTheRest) {
  auto terminal = onTerminal({"-id=admin", "-pa=secret"});
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  terminal->type("query long\r");
  ASSERT_TRUE(terminal->waitFor("message 18025")) << terminal->output();
  ASSERT_TRUE(terminal->typeAndSettle("\n"));
  // After Enter the remaining 8 rows fit on one screen, so the listing runs to its count, the 30
  // from admin-end, without a second pause.
  ASSERT_TRUE(terminal->waitFor("message 8003|30")) << terminal->output();
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  terminal->type("quit\r");
  EXPECT_EQ(exitStatus(terminal->finish()), 0);
  EXPECT_EQ(countOf(terminal->output(), "row "), 30);
  EXPECT_FALSE(holds(messagesIn(terminal->output()), 18027));
}

// An interrupt at the pause ends the whole program, where "c" drops just the listing. The closing
// message reports 0, the exit status is 0 too, and the 8 rows held back stay unseen.
TEST_F(AdmResponse, InterruptDuringThePause) {
  auto terminal = onTerminal({"-id=admin", "-pa=secret"});
  ASSERT_TRUE(terminal->waitFor("message 18023"));
  ASSERT_TRUE(terminal->waitForEcho(false));
  terminal->type("query long\r");
  ASSERT_TRUE(terminal->waitFor("message 18025")) << terminal->output();
  kill(terminal->pid(), SIGINT);
  EXPECT_TRUE(terminal->waitFor("message 8035")) << terminal->output();
  EXPECT_TRUE(terminal->waitFor("message 8002|0")) << terminal->output();
  EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
  EXPECT_EQ(countOf(terminal->output(), "row "), 22);
}

// The connection ends inside the answer: a one-shot command shows the
// failure and ends with its code; the command loop signs on again and
// the next command is answered.
TEST_F(AdmResponse, AnswerCutHalfway) {
  kvoctest::Outcome oneShot = installation_.run({"-id=admin", "-pa=secret", "query", "cut"}, "");
  std::vector<unsigned> shown = messagesIn(oneShot.out);
  EXPECT_TRUE(holds(shown, 8001)) << oneShot.out;
  EXPECT_TRUE(holds(shown, 8064)) << oneShot.out;
  EXPECT_TRUE(holds(shown, 8002)) << oneShot.out;
  EXPECT_NE(oneShot.status, 0) << oneShot.out;
  // The text that arrived before the connection ended is not printed; the user sees the failure
  // messages instead.
  EXPECT_EQ(oneShot.out.find("partial answer"), std::string::npos) << oneShot.out;

  kvoctest::Outcome loop = installation_.run({"-id=admin", "-pa=secret"}, "query cut\nquery short\nquit\n");
  shown = messagesIn(loop.out);
  EXPECT_TRUE(holds(shown, 8064)) << loop.out;
  EXPECT_NE(loop.out.find("short answer"), std::string::npos) << loop.out;
  // The status stays nonzero although "query short" succeeded and "quit" ended the loop, as the
  // failure of the first command is kept.
  EXPECT_NE(loop.status, 0) << loop.out;
}

// 30 lines are more than the 24 of the window, so a listing of this length would pause in the
// command loop. Nothing is typed here: the program has to end by itself at the end record, with
// neither the pause message 18025 nor the prompt 18023.
TEST_F(AdmResponse, ConsoleAndMountModesPrintTheStreamWithoutPausing) {
  struct Case {
    const char *modeSwitch;
    const char *line;
  } cases[] = {{"-consolemode", "console "}, {"-mountmode", "mount "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.modeSwitch);
    auto terminal = onTerminal({"-id=admin", "-pa=secret", c.modeSwitch});
    EXPECT_EQ(exitStatus(terminal->finish()), 0) << terminal->output();
    std::string shown = terminal->output();
    EXPECT_EQ(countOf(shown, c.line), 30) << shown;
    // The newline after 30 shows that the last line came out complete.
    EXPECT_NE(shown.find(std::string(c.line) + "30\n"), std::string::npos) << shown;
    EXPECT_FALSE(holds(messagesIn(shown), 18025)) << shown;
    EXPECT_FALSE(holds(messagesIn(shown), 18023)) << shown;
  }
  // Counted after the loop, so the zero covers both modes.
  EXPECT_EQ(commandsSent(), 0u);
}

}  // namespace
