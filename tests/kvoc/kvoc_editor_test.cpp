// The program kvoc with its line editor on a pseudo-terminal: the lone ESC,
// a closed terminal, the history without password lines, and the HELP
// command with the staged help file.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kvoc_support.h"
#include "pty_support.h"

using namespace kvoctest;

namespace {

using Clock = std::chrono::steady_clock;

const std::string PROMPT = "message 11001";
const std::string UP = "\x1b[A";

long millisecondsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class KvocEditor : public ::testing::Test {
 protected:
  KvocEditor() {
    std::filesystem::create_directories(installation_.dir().file("en_US"));
    std::filesystem::copy_file(KVO_STAGE_DIR "/en_US/kvoc.hlp", installation_.dir().file("en_US/kvoc.hlp"));
  }

  // kvoc in the loop on a terminal of its own.
  std::unique_ptr<TerminalChild> start(const std::vector<std::string> &arguments) {
    std::map<std::string, std::string> environment = installation_.environment();
    environment["TERM"] = "xterm";
    environment["LANG"] = "en_US.UTF-8";
    return std::make_unique<TerminalChild>([environment, arguments](int) -> int {
      execProgram(environment, arguments);
    });
  }

  // Waits for the prompt and for the editor's raw mode.
  static bool atPrompt(TerminalChild &child) { return child.waitFor(PROMPT, 10000) && child.waitForEcho(false); }

  Peer peer_{{"node ALPHA SECRET1", "authentication on"}};
  Installation installation_{peer_.port()};
};

TEST_F(KvocEditor, LoneEscapeAsksToLeaveAndYesEndsTheLoop) {
  auto child = start({"loop"});
  ASSERT_TRUE(child->started());
  ASSERT_TRUE(atPrompt(*child));
  auto typed = Clock::now();
  child->type("\x1b");
  ASSERT_TRUE(child->waitFor("message 11325", 5000)) << child->output();
  EXPECT_GE(millisecondsSince(typed), 700);
  child->type("y\n");
  ASSERT_TRUE(child->waitFor("message 11326", 5000));
  int status = child->finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KvocEditor, ClosingTheTerminalAtThePromptEndsWith255WithinASecond) {
  auto child = start({"loop"});
  ASSERT_TRUE(child->started());
  ASSERT_TRUE(atPrompt(*child));
  auto closed = Clock::now();
  child->hangUp();
  int status = child->finish(5000);
  EXPECT_LT(millisecondsSince(closed), 1000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST_F(KvocEditor, SetPasswordLineIsNotBroughtBackByUp) {
  auto child = start({"loop", "-password=SECRET1"});
  ASSERT_TRUE(child->started());
  ASSERT_TRUE(atPrompt(*child));
  child->type("lo\n");
  ASSERT_TRUE(atPrompt(*child));
  child->type("set password secret1 newpass1\n");
  ASSERT_TRUE(atPrompt(*child)) << child->output();
  // Up brings back the line before the password line: "lo" again.
  ASSERT_TRUE(child->typeAndSettle(UP));
  child->type("\n");
  ASSERT_TRUE(atPrompt(*child));
  child->type("quit\n");
  int status = child->finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(count(messagesIn(child->output()), 1141), 2u) << child->output();
  // The password was changed once: the line did not run again.
  EXPECT_EQ(count(messagesIn(child->output()), 11085), 0u) << child->output();
  EXPECT_EQ(peer_.server().nodes().find("ALPHA")->password, "NEWPASS1");
}

TEST_F(KvocEditor, HelpShowsTheIndexAndASecondHelpOpensNoFileAgain) {
  auto child = start({"loop"});
  ASSERT_TRUE(child->started());
  ASSERT_TRUE(atPrompt(*child));
  child->type("help\n");
  ASSERT_TRUE(child->waitFor("message 11162", 5000)) << child->output();
  ASSERT_TRUE(child->waitFor("             0 - Using the command-line client", 5000));
  child->type("0\n");
  ASSERT_TRUE(child->waitFor("message 11163", 5000)) << child->output();
  child->type("q\nq\n");
  ASSERT_TRUE(atPrompt(*child));
  // The file is kept open: removing it changes nothing for the next HELP.
  std::filesystem::remove(installation_.dir().file("en_US/kvoc.hlp"));
  child->type("?\n");
  ASSERT_TRUE(child->waitFor("message 11162", 5000)) << child->output();
  child->type("q\n");
  ASSERT_TRUE(atPrompt(*child));
  child->type("quit\n");
  int status = child->finish();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Numbers shown = messagesIn(child->output());
  EXPECT_EQ(count(shown, 1110), 0u) << child->output();
  EXPECT_EQ(count(shown, 1111), 0u);
}

}  // namespace
