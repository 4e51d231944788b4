// QUERY DEVELOPERS: the marquee on its own with a scripted keyboard (the
// window, the shifting text, the delays that '+' and '-' set, what ends
// it), then kvoc on a pseudo-terminal (the speed keys, the speed held for
// the next QUERY DEVELOPERS, the window erased, the echo back on) and with
// its input from a pipe (the texts listed once).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "developers.h"
#include "kvoc_support.h"
#include "pty_support.h"

using namespace kvoctest;

namespace {

const std::string wipe = "\b \b";
std::string wipes(size_t count) {
  std::string text;
  for (size_t each = 0; each < count; ++each) text += wipe;
  return text;
}
const std::string windowWipe = wipes(41);

// ---- The marquee with a scripted keyboard --------------------------------------------

// The keys by poll (the first poll follows the first character), the
// delays asked for, and a stop requested at a poll.
struct Script {
  std::map<size_t, char> keys;
  size_t stopAt = 0;
  size_t polls = 0;
  std::vector<uint32_t> delays;
};
Script *script = nullptr;

int scriptedKey(char *key) {
  auto found = script->keys.find(++script->polls);
  if (found == script->keys.end()) return 0;
  *key = found->second;
  return 1;
}
void recordedDelay(uint32_t milliseconds) { script->delays.push_back(milliseconds); }
int scriptedStop(void) { return script->stopAt != 0 && script->polls >= script->stopAt ? 1 : 0; }

const MarqueeHooks scripted = {scriptedKey, recordedDelay, scriptedStop};

std::string runScripted(Script &keys, uint32_t *delay) {
  script = &keys;
  Redirected streams("");
  RunMarquee(&scripted, delay);
  streams.restore();
  script = nullptr;
  return streams.out();
}

// What the marquee drew, taken apart: the title line up to the window, the
// characters entered in order, and what followed the last frame.
struct Drawing {
  std::string title;
  size_t cursorColumn = 0;  // where the first character went
  std::string entered;
  size_t frames = 0;        // window redrawn this often
  bool framesShift = true;  // each frame is the one before moved left by one
  std::string ending;
};

Drawing takeApart(const std::string &out) {
  Drawing drawing;
  size_t titleEnd = out.find('\b');
  drawing.title = out.substr(0, titleEnd);
  size_t at = titleEnd;
  // The cursor: one back without wiping, then the window wiped.
  size_t column = drawing.title.size() - drawing.title.rfind('\n') - 1;
  if (out.compare(at, 1, "\b") == 0) --column, ++at;
  while (out.compare(at, wipe.size(), wipe) == 0) --column, at += wipe.size();
  drawing.cursorColumn = column;
  // Filling: characters up to the first wipe.
  std::string window;
  while (at < out.size() && out[at] != '\b') window += out[at++];
  drawing.entered = window;
  // Frames: a wiped window and the window again.
  while (out.compare(at, windowWipe.size(), windowWipe) == 0 && at + windowWipe.size() + 41 <= out.size() &&
         out.find('\b', at + windowWipe.size()) >= at + windowWipe.size() + 41) {
    std::string frame = out.substr(at + windowWipe.size(), 41);
    if (window.size() != 41 || frame.compare(0, 40, window, 1, 40) != 0) drawing.framesShift = false;
    drawing.entered += frame.back();
    window = frame;
    ++drawing.frames;
    at += windowWipe.size() + 41;
  }
  drawing.ending = out.substr(at);
  return drawing;
}

TEST(Marquee, TitleAndWindow) {
  Script keys;
  keys.keys[100] = 'x';
  uint32_t delay = MARQUEE_START_DELAY;
  Drawing drawing = takeApart(runScripted(keys, &delay));
  ASSERT_EQ(drawing.title.substr(0, 2), "\n\n");
  EXPECT_EQ(drawing.title.size() - 2, 77u) << drawing.title;
  // The window is columns 35 to 75: 41 characters fill it, then it shifts.
  EXPECT_EQ(drawing.cursorColumn, 35u);
  EXPECT_EQ(drawing.entered.size(), 100u);
  EXPECT_EQ(drawing.frames, 100u - 41u);
  EXPECT_TRUE(drawing.framesShift);
  // Ended: the window wiped, and the closing line below the title.
  EXPECT_EQ(drawing.ending.substr(0, windowWipe.size() + 1), windowWipe + "\n") << drawing.ending;
  EXPECT_GT(drawing.ending.size(), windowWipe.size() + 2);
  EXPECT_EQ(drawing.ending.back(), '\n');
}

// The texts come round again after the empty one: the characters entered
// repeat with the length of the whole table.
TEST(Marquee, TableStartsAgain) {
  Script keys;
  keys.keys[6000] = 'q';
  uint32_t delay = 0;
  Drawing drawing = takeApart(runScripted(keys, &delay));
  ASSERT_EQ(drawing.entered.size(), 6000u);
  const std::string &entered = drawing.entered;
  size_t period = entered.find(entered.substr(0, 60), 1);
  ASSERT_NE(period, std::string::npos);
  EXPECT_GT(period, 29u * 10u) << "every text is shown before the first comes again";
  ASSERT_LT(2 * period, entered.size());
  EXPECT_EQ(entered.substr(period, period), entered.substr(0, period));
}

struct DelayCase {
  const char *name;
  uint32_t start;
  std::map<size_t, char> keys;  // the last one ends the marquee
  // The delays of the frames, each as (number of frames, delay).
  std::vector<std::pair<size_t, uint32_t>> delays;
  uint32_t left;
};

class MarqueeDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(MarqueeDelay, KeysChangeTheWait) {
  const DelayCase &c = GetParam();
  Script keys;
  keys.keys = c.keys;
  uint32_t delay = c.start;
  runScripted(keys, &delay);
  std::vector<uint32_t> expected;
  for (const auto &[frames, value] : c.delays) expected.insert(expected.end(), frames, value);
  EXPECT_EQ(keys.delays, expected);
  EXPECT_EQ(delay, c.left);
}

// Characters 1 to 41 fill the window without a wait; from the 42nd each
// character is a frame with its wait. A key is read after each character.
INSTANTIATE_TEST_SUITE_P(
    Table, MarqueeDelay,
    ::testing::Values(
        DelayCase{"AnyOtherKeyEnds", 300, {{45, 'a'}}, {{4, 300}}, 300},
        DelayCase{"EndsWhileTheWindowFills", 300, {{3, ' '}}, {}, 300},
        DelayCase{"PlusShortensMinusLengthens", 300, {{50, '+'}, {55, '+'}, {60, '-'}, {70, 'q'}},
                  {{9, 300}, {5, 280}, {5, 260}, {10, 280}}, 280},
        DelayCase{"PlusStopsAtZero", 40, {{42, '+'}, {43, '+'}, {44, '+'}, {45, '+'}, {46, '-'}, {48, 'x'}},
                  {{1, 40}, {1, 20}, {3, 0}, {2, 20}}, 20},
        DelayCase{"PlusWhileTheWindowFills", 300, {{1, '+'}, {2, '+'}, {43, '\n'}}, {{2, 260}}, 260},
        DelayCase{"MinusWhileTheWindowFills", 0, {{1, '-'}, {2, '-'}, {3, '-'}, {42, 'x'}}, {{1, 60}}, 60}),
    [](const ::testing::TestParamInfo<DelayCase> &info) { return std::string(info.param.name); });

// A requested stop (an interrupt) ends the marquee as a key does: the
// window is wiped and the closing line shown.
TEST(Marquee, StopRequestEndsIt) {
  Script keys;
  keys.stopAt = 50;
  uint32_t delay = 0;
  Drawing drawing = takeApart(runScripted(keys, &delay));
  EXPECT_EQ(drawing.entered.size(), 50u);
  EXPECT_EQ(drawing.ending.substr(0, windowWipe.size() + 1), windowWipe + "\n") << drawing.ending;
}

// Ended before the window was full: only what it holds is wiped.
TEST(Marquee, PartlyFilledWindowIsWiped) {
  Script keys;
  keys.keys[7] = 'x';
  uint32_t delay = 300;
  Drawing drawing = takeApart(runScripted(keys, &delay));
  EXPECT_EQ(drawing.entered.size(), 7u);
  EXPECT_EQ(drawing.frames, 0u);
  // The seven characters, then seven wipes and no more.
  EXPECT_EQ(drawing.ending.substr(0, 7 * wipe.size() + 1), wipes(7) + "\n") << drawing.ending;
}

// ---- kvoc at a terminal -------------------------------------------------------------

class DevelopersOnTerminal : public ::testing::Test {
 protected:
  Peer peer_{configuration()};
  Installation installation_{peer_.port()};

  std::unique_ptr<TerminalChild> onTerminal(const std::vector<std::string> &arguments) {
    return kvoctest::onTerminal(installation_, arguments);
  }

  // The frames the terminal shows in the time given.
  static size_t framesWithin(TerminalChild &terminal, int milliseconds) {
    size_t before = terminal.output().size();
    terminal.waitFor("\x01 never shown", milliseconds);
    std::string shown = terminal.output().substr(before);
    size_t frames = 0;
    for (size_t at = shown.find(windowWipe); at != std::string::npos; at = shown.find(windowWipe, at + windowWipe.size()))
      ++frames;
    return frames;
  }

  // Reads until a period of the time given shows at least that many frames.
  static bool runsFast(TerminalChild &terminal, size_t frames, int timeoutMilliseconds) {
    for (int waited = 0; waited < timeoutMilliseconds; waited += 200)
      if (framesWithin(terminal, 200) >= frames) return true;
    return false;
  }
};

const char titleWords[] = "Made by many hands";
const char closingLine[] = "Thank you all.";

int exitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

TEST_F(DevelopersOnTerminal, SpeedKeysAndTheSpeedHeldForTheNextOne) {
  auto terminal = onTerminal({"loop", "-password=SECRET1"});
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  terminal->type("query developers\n");
  ASSERT_TRUE(terminal->waitFor(titleWords));
  // At first a frame every 300 ms.
  EXPECT_LE(framesWithin(*terminal, 1000), 5u);
  // Fifteen '+' take the wait to 0; five more leave it there.
  terminal->type(std::string(20, '+'));
  ASSERT_TRUE(runsFast(*terminal, 20, 6000));
  EXPECT_GE(framesWithin(*terminal, 200), 20u) << "the wait stays at 0";
  terminal->type("x");
  ASSERT_TRUE(terminal->waitFor(closingLine));
  // The window wiped before the closing line, and no key echoed into it.
  const std::string &shown = terminal->output();
  size_t closing = shown.rfind(closingLine);
  ASSERT_GE(closing, windowWipe.size() + 1);
  EXPECT_EQ(shown.substr(closing - windowWipe.size() - 1, windowWipe.size() + 1), windowWipe + "\n");
  EXPECT_EQ(shown.find('+'), std::string::npos);

  // The next QUERY DEVELOPERS runs at the speed the last one ended with.
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  terminal->type("query developers\n");
  ASSERT_TRUE(terminal->waitFor(titleWords));
  EXPECT_TRUE(runsFast(*terminal, 20, 2000));
  // Five '-' make it 100 ms: at most ten frames a second.
  terminal->type("-----");
  framesWithin(*terminal, 500);
  EXPECT_LE(framesWithin(*terminal, 1000), 11u);
  terminal->type("q");
  ASSERT_TRUE(terminal->waitFor(closingLine));
  ASSERT_TRUE(terminal->waitFor("message 11001"));
  terminal->type("quit\n");
  EXPECT_EQ(exitStatus(terminal->finish()), 0);
  EXPECT_TRUE(terminal->echoIsOn());
}

// An interrupt during the marquee ends the program as at any other
// point, with the terminal's echo back on.
TEST_F(DevelopersOnTerminal, InterruptEndsItWithTheEchoBack) {
  auto terminal = onTerminal({"query", "developers", "-password=SECRET1"});
  ASSERT_TRUE(terminal->waitFor(titleWords));
  framesWithin(*terminal, 400);
  kill(terminal->pid(), SIGINT);
  EXPECT_TRUE(terminal->waitFor("message 11159"));
  EXPECT_EQ(exitStatus(terminal->finish()), 255);
  EXPECT_TRUE(terminal->echoIsOn());
}

// ---- kvoc without a keyboard --------------------------------------------------------

// From a pipe no key can end a marquee: the texts are listed once, one a
// line, and the command ends.
TEST(DevelopersFromAPipe, TextsListedOnce) {
  Peer peer(configuration());
  Installation installation(peer.port());
  Outcome outcome = installation.run({"query", "developers", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out.find('\b'), std::string::npos);
  size_t title = outcome.out.find(titleWords);
  size_t closing = outcome.out.find(closingLine);
  ASSERT_NE(title, std::string::npos) << outcome.out;
  ASSERT_NE(closing, std::string::npos) << outcome.out;
  std::string between = outcome.out.substr(title, closing - title);
  size_t lines = 0;
  for (char c : between) lines += c == '\n';
  EXPECT_EQ(lines, 30u) << between;
}

}  // namespace
