// The line editor on a pseudo-terminal: keys and key tables as the
// terminal types send them, the history, wrapping rows, the interrupt and
// suspend characters, a terminal that goes away, and plain lines when
// standard input is a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keytables.h"
#include "lineedit.h"
#include "pty_support.h"
#include "support.h"
#include "terminal.h"

namespace {

// Edit is given only the length of the prompt, not its text, so PROMPT_LENGTH must change together
// with this string.
const char PROMPT[] = "kvo> ";
constexpr int PROMPT_LENGTH = 5;

// Keys as the xterm table knows them.
const std::string LEFT = "\x1b[D";
const std::string RIGHT = "\x1b[C";
const std::string UP = "\x1b[A";
const std::string DOWN = "\x1b[B";
const std::string INSERT = "\x1b[2~";
const std::string F3 = "\x1b[13~";

// Joins the keys into one string, so that they are typed as one group and settled once.
std::string repeat(const std::string &keys, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += keys;
  return all;
}

// A line as a report shows it: bytes outside the printable range as \xHH.
std::string shown(const char *line) {
  // Keeps a missing line apart from an empty one, which is reported as nothing before the newline.
  if (line == nullptr) return "<none>";
  std::string text;
  for (const char *at = line; *at != '\0'; ++at) {
    // Without the cast, a byte of 0x80 or above would be negative where char is signed and would
    // print as more than two hex digits.
    unsigned char character = static_cast<unsigned char>(*at);
    if (character >= 0x20 && character < 0x7F) {
      text += *at;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", character);
      text += escaped;
    }
  }
  return text;
}

// Compares the flag words and the control characters; line speeds are not looked at.
bool sameModes(const struct termios &a, const struct termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// What a test may vary about the child. The callbacks are plain function pointers, so the
// functions given here can't capture anything and keep their state in globals, as alarmCame does.
struct Session {
  const char *term = "xterm";  // none: TERM unset
  int capacity = 256;
  int (*stopRequested)(void) = nullptr;
  void (*prepare)(void) = nullptr;  // runs in the child before the editor starts
};

// The child: edits lines at the prompt until the editor gives none or
// count lines are read, reporting each line and whether the terminal's
// modes and the SIGINT action are as before.
int editLines(int reports, const Session &session, int count) {
  if (session.term != nullptr) {
    // The environment is set before StartEditor, so that the editor finds this terminal type
    // whenever it looks.
    setenv("TERM", session.term, 1);
  } else {
    unsetenv("TERM");
  }
  setenv("LANG", "C", 1);
  // Runs before the first snapshot of the modes below, so that what it changes, such as a disabled
  // interrupt character, counts as the state Edit has to restore.
  if (session.prepare != nullptr) session.prepare();
  edEditor *editor = nullptr;
  if (StartEditor(&editor, 0) != 0) return 1;
  editor->stopRequested = session.stopRequested;
  std::vector<char> buffer(static_cast<size_t>(session.capacity));
  for (int i = 0; i < count; ++i) {
    struct termios before, after;
    // Taken anew for each line while the editor is not reading, which checks that modes are put
    // back after every Edit and not just at the end.
    tcgetattr(STDIN_FILENO, &before);
    struct sigaction actionBefore, actionAfter;
    sigaction(SIGINT, nullptr, &actionBefore);
    std::fputs(PROMPT, stdout);
    // The parent waits for the prompt before it types, so the text has to be out before Edit
    // blocks.
    std::fflush(stdout);
    char *line = Edit(editor, buffer.data(), session.capacity, PROMPT_LENGTH);
    // A terminal that has gone away has no modes left to compare.
    bool readable = tcgetattr(STDIN_FILENO, &after) == 0;
    sigaction(SIGINT, nullptr, &actionAfter);
    // Only the handler of the SIGINT action is compared, not its mask or flags.
    bool restored = (!readable || sameModes(before, after)) && actionBefore.sa_handler == actionAfter.sa_handler;
    // The tests compare reports exactly, so the added "[not restored]" makes any of them fail when
    // modes or handler are left changed.
    report(reports, shown(line) + (restored ? "" : " [not restored]") + "\n");
    // The missing line has been reported by now; the editor is still ended below.
    if (line == nullptr) break;
  }
  EndEditor(editor);
  return 0;
}

// Types each line's key groups once the editor waits in raw mode; each
// group is settled before the next comes.
void typeLines(TerminalChild &child, const std::vector<std::vector<std::string>> &lines) {
  for (const auto &groups : lines) {
    // The prompt comes out while the terminal is still in its own modes. Waiting for echo to go
    // off as well keeps control bytes such as 0x04 from being handled by the terminal instead of
    // the editor. A failed ASSERT leaves only this function, so runSession still goes on to finish
    // the child.
    ASSERT_TRUE(child.waitFor(PROMPT));
    ASSERT_TRUE(child.waitForEcho(false));
    for (const std::string &group : groups) ASSERT_TRUE(child.typeAndSettle(group));
  }
}

// The reports are what editLines says about each line, the output is what appeared on the
// terminal, and the status is to be read with WIFEXITED and its relatives.
struct EditRun {
  std::string reports;
  std::string output;
  int status;
};

// The number of lines is also the number of Edit calls, so the child ends by itself after the last
// one. Each inner list must therefore contain something that ends its line, such as a newline, F3
// or the quit byte.
EditRun runSession(const Session &session, const std::vector<std::vector<std::string>> &lines) {
  TerminalChild child([&](int reports) { return editLines(reports, session, static_cast<int>(lines.size())); });
  EXPECT_TRUE(child.started());
  typeLines(child, lines);
  int status = child.finish();
  return {child.reports(), child.output(), status};
}

// ---- Keys ------------------------------------------------------------------------

struct KeyCase {
  const char *name;
  const char *term;
  int capacity;
  std::vector<std::string> groups;
  std::string line;
  bool bell;
};

class EditKeysTest : public ::testing::TestWithParam<KeyCase> {};

const std::string SEVEN = "abcdefg";

// New text overwrites unless insert is on, so one typed X marks where the cursor stands. After
// "abcdefg" and seven LEFT, tab goes to index 5 and X replaces f: "abcdeXg". In "ab cd ef" two
// 0x0C go back to index 6 and then 3, X replaces c, 0x12 moves on to index 6 and Y replaces e. A
// capacity of 10 takes eight characters; further ones beep and are dropped.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditKeysTest,
    ::testing::Values(
        KeyCase{"overwrite", "xterm", 256, {"a", LEFT, "b", "\n"}, "b", false},
        KeyCase{"insert", "xterm", 256, {"a", LEFT, INSERT, "b", "\n"}, "ba", false},
        KeyCase{"insert_twice_overwrites_again", "xterm", 256, {"ab", LEFT, INSERT, INSERT, "X", "\n"}, "aX", false},
        KeyCase{"backspace_at_end", "xterm", 256, {"abc", "\b", "\n"}, "ab", false},
        KeyCase{"backspace_in_middle", "xterm", 256, {"abc", LEFT, "\b", "\n"}, "ac", false},
        KeyCase{"backspace_at_start", "xterm", 256, {"abc", LEFT + LEFT + LEFT, "\b", "\n"}, "abc", false},
        KeyCase{"xterm_7f_deletes_at_cursor", "xterm", 256, {"abc", LEFT, LEFT, "\x7f", "\n"}, "ac", false},
        KeyCase{"ctrl_d_cuts_at_cursor", "xterm", 256, {"abcdef", repeat(LEFT, 3), "\x04", "\n"}, "abc", false},
        KeyCase{"xterm_tab_moves_right_by_five", "xterm", 256, {SEVEN, repeat(LEFT, 7), "\t", "X\n"}, "abcdeXg",
                false},
        KeyCase{"tab_stops_at_end", "xterm", 256, {"abc", repeat(LEFT, 3), "\t", "X\n"}, "abcX", false},
        KeyCase{"left_stops_at_start", "xterm", 256, {"ab", repeat(LEFT, 4), "X\n"}, "Xb", false},
        KeyCase{"right_stops_at_end", "xterm", 256, {"ab", LEFT, repeat(RIGHT, 3), "X\n"}, "abX", false},
        KeyCase{"words_left_and_right", "xterm", 256, {"ab cd ef", "\x0c", "\x0c", "X", "\x12", "Y\n"}, "ab Xd Yf",
                false},
        KeyCase{"word_left_stops_at_start", "xterm", 256, {"  ab", "\x0c", "\x0c", "X\n"}, "X ab", false},
        KeyCase{"word_right_stops_at_end", "xterm", 256, {"ab", LEFT + LEFT, "\x12", "\x12", "X\n"}, "abX", false},
        KeyCase{"f3_leaves", "xterm", 256, {"abc", F3}, "\\x1B", false},
        KeyCase{"vt100_f1_does_nothing", "vt100", 256, {"ab", "\x1bOP", "c\n"}, "abc", false},
        KeyCase{"vt100_has_no_tab_left", "vt100", 256, {"ab", "\x1b[Z", "c\n"}, "abc", true},
        KeyCase{"vt100_home", "vt100", 256, {"abc", "\x1b[H", "X\n"}, "Xbc", false},
        KeyCase{"ansi_term_insert", "ansi-term", 256, {"a", "\x1b[D", "\x1b[L", "b\n"}, "ba", false},
        KeyCase{"ansi_term_end", "ansi-term", 256, {"abc", "\x1b[H", "\x1b[F", "X\n"}, "abcX", false},
        KeyCase{"dtterm_tab_left", "dtterm", 256, {SEVEN, "\x1b[Z", "X\n"}, "abXdefg", false},
        KeyCase{"dtterm_delete", "dtterm", 256, {"abc", "\x1b[D", "\x1b[3~", "\n"}, "ab", false},
        KeyCase{"ulkterm_delete_and_home", "ulkterm", 256, {"abc", "\x1b[H", "\x1b[P", "X\n"}, "Xc", false},
        KeyCase{"iris_ansi_ctrl_delete", "iris-ansi", 256, {"abc", "\x1b[D", "\x1b[142q", "\n"}, "ab", false},
        KeyCase{"link220_home_and_delete", "link220", 256, {"abc", "\x1b[2~", "\x1b[4~", "\n"}, "bc", false},
        KeyCase{"unknown_term_uses_xterm", "no-such-terminal", 256, {"abc", LEFT, LEFT, "\x7f", "\n"}, "ac", false},
        KeyCase{"no_term_uses_xterm", nullptr, 256, {"abc", LEFT, LEFT, "\x7f", "\n"}, "ac", false},
        KeyCase{"unknown_sequence_drops_waiting_bytes", "xterm", 256, {"ab", "\x1b[Xcd", "e\n"}, "abe", true},
        KeyCase{"carriage_return_ends_the_line", "xterm", 256, {"ab\r"}, "ab", false},
        KeyCase{"full_buffer_beeps", "xterm", 10, {"abcdefghijkl\n"}, "abcdefgh", true},
        KeyCase{"full_buffer_refuses_insert", "xterm", 10, {"abcdefgh", LEFT, INSERT, "X\n"}, "abcdefgh", true}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

TEST_P(EditKeysTest, GivesTheLine) {
  const KeyCase &c = GetParam();
  Session session;
  session.term = c.term;
  session.capacity = c.capacity;
  // A single line, so the one report must equal the expected text and nothing else.
  EditRun run = runSession(session, {c.groups});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(run.reports, c.line + "\n");
  // Searches the whole output, so a beep at any point of the line counts.
  EXPECT_EQ(run.output.find('\a') != std::string::npos, c.bell) << run.output;
}

// ---- Escape ----------------------------------------------------------------------

TEST(EditEscapeTest, LoneEscapeWaitsThenGivesTheEscapeLine) {
  Session session;
  TerminalChild child([&](int reports) { return editLines(reports, session, 1); });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitFor(PROMPT));
  ASSERT_TRUE(child.waitForEcho(false));
  // The clock starts only once raw mode is on, so starting the child is not part of the measured
  // time.
  auto typed = std::chrono::steady_clock::now();
  child.type("\x1b");
  int status = child.finish();
  auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed).count();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(child.reports(), "\\x1B\n");
  // ESC is also the first byte of the arrow and function keys, so the editor has to wait for more
  // before it takes it as a key of its own. Only a lower bound is checked, which a slow machine
  // can't break.
  EXPECT_GE(waited, 700);
}

TEST(EditEscapeTest, SequenceInOneWriteActsAsItsKey) {
  // UP begins with the same ESC byte, but with the rest of the sequence at hand it recalls "abc"
  // instead of ending the line.
  EditRun run = runSession(Session{}, {{"abc\n"}, {UP, "\n"}});
  EXPECT_EQ(run.reports, "abc\nabc\n");
}

// ---- History ---------------------------------------------------------------------

struct HistoryCase {
  const char *name;
  std::vector<std::vector<std::string>> lines;
  std::string reports;
  bool bell;
};

class EditHistoryTest : public ::testing::TestWithParam<HistoryCase> {};

// Enters l1, l2 and so on, then presses UP the given number of times on one more line and accepts
// what is shown.
std::vector<std::vector<std::string>> distinctLinesThenUp(int lines, int ups) {
  std::vector<std::vector<std::string>> all;
  for (int i = 1; i <= lines; ++i) all.push_back({"l" + std::to_string(i) + "\n"});
  all.push_back({repeat(UP, ups), "\n"});
  return all;
}

// The reports for lines l1, l2 and so on as they were typed; the recalled line is added by the
// caller.
std::string numberedReports(int from, int to) {
  std::string all;
  for (int i = from; i <= to; ++i) all += "l" + std::to_string(i) + "\n";
  return all;
}

// The history keeps 20 lines. After 21 distinct ones l1 is gone: 20 UP reach l2, the 21st beeps
// and l2 stays. A line equal to the one before it is kept once, so the second UP after "x", "x"
// beeps too. The password rows show the refused line being skipped: UP brings back the line
// entered before it.
INSTANTIATE_TEST_SUITE_P(
    Lines, EditHistoryTest,
    ::testing::Values(
        HistoryCase{"repeated_line_kept_once", {{"x\n"}, {"x\n"}, {UP, UP, "\n"}}, "x\nx\nx\n", true},
        HistoryCase{"up_twice_reaches_the_older_line", {{"a\n"}, {"b\n"}, {UP, UP, "\n"}}, "a\nb\na\n", false},
        HistoryCase{"oldest_of_twenty_one_is_gone", distinctLinesThenUp(21, 21), numberedReports(1, 21) + "l2\n",
                    true},
        HistoryCase{"twenty_lines_all_kept", distinctLinesThenUp(20, 20), numberedReports(1, 20) + "l1\n", false},
        HistoryCase{"down_from_newest_gives_empty_line", {{"a\n"}, {UP, DOWN, "\n"}}, "a\n\n", false},
        HistoryCase{"down_past_newest_beeps", {{"a\n"}, {DOWN, "\n"}}, "a\n\n", true},
        HistoryCase{"up_with_no_history_beeps", {{UP, "\n"}}, "\n", true},
        HistoryCase{"recalled_shorter_line_blanks_the_rest", {{"ab\n"}, {"abcdef", UP, "\n"}}, "ab\nab\n", false},
        HistoryCase{"empty_line_not_kept", {{"a\n"}, {"\n"}, {UP, "\n"}}, "a\n\na\n", false},
        HistoryCase{"escape_line_not_kept", {{"a\n"}, {F3}, {UP, "\n"}}, "a\n\\x1B\na\n", false},
        HistoryCase{"set_password_not_kept", {{"query session\n"}, {"set password a b\n"}, {UP, "\n"}},
                    "query session\nset password a b\nquery session\n", false},
        HistoryCase{"password_option_not_kept", {{"q sched\n"}, {"q se -pass=abc\n"}, {UP, "\n"}},
                    "q sched\nq se -pass=abc\nq sched\n", false}),
    [](const ::testing::TestParamInfo<HistoryCase> &info) { return std::string(info.param.name); });

TEST_P(EditHistoryTest, BringsBackEarlierLines) {
  const HistoryCase &c = GetParam();
  EditRun run = runSession(Session{}, c.lines);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(run.reports, c.reports);
  EXPECT_EQ(run.output.find('\a') != std::string::npos, c.bell);
}

// The expected value is compared for equality, so edHoldsPassword has to give exactly 1 and not
// just something nonzero.
struct PasswordLineCase {
  const char *line;
  int holds;
};

class PasswordLineTest : public ::testing::TestWithParam<PasswordLineCase> {};

// Two forms count, in either case of letters. One is "set" written in full, followed by a second
// word that may be cut down to "p", with extra blanks allowed. The other is an option from "-p" up
// to "-password" with "=" after it. So "se password", "-password" without a value and the longer
// name "-passwordaccess=" give 0.
INSTANTIATE_TEST_SUITE_P(Lines, PasswordLineTest,
                         ::testing::Values(PasswordLineCase{"set password a b", 1}, PasswordLineCase{"SET PASSWORD", 1},
                                           PasswordLineCase{"  set   pa x", 1}, PasswordLineCase{"Set P", 1},
                                           PasswordLineCase{"set access backup * node", 0},
                                           PasswordLineCase{"se password", 0},
                                           PasswordLineCase{"query session -password=x", 1},
                                           PasswordLineCase{"q se -PASS=secret", 1}, PasswordLineCase{"i -p=x", 1},
                                           PasswordLineCase{"i -passwordaccess=generate", 0},
                                           PasswordLineCase{"i -password", 0}, PasswordLineCase{"password", 0},
                                           PasswordLineCase{"i /home -subdir=yes", 0}, PasswordLineCase{"", 0}));

TEST_P(PasswordLineTest, IsKeptOutOfTheHistory) {
  EXPECT_EQ(edHoldsPassword(GetParam().line), GetParam().holds) << GetParam().line;
}

// ---- Rows ------------------------------------------------------------------------

TEST(EditRowsTest, LongLineWrapsIndentedAndLeftReturnsToTheRowAbove) {
  // 80 columns give 79 usable ones; after the prompt a row holds 74.
  std::string text;
  // Repeating digits let a position be read from its character: index 73 holds '3'. Of the 85
  // characters, 74 fill the first row and 11 go to the second.
  for (int i = 0; i < 85; ++i) text += static_cast<char>('0' + i % 10);
  // From the end at 85, eleven LEFT reach index 74, the first character of the second row. One
  // more crosses to index 73 on the row above, where Z overwrites.
  EditRun run = runSession(Session{}, {{text, repeat(LEFT, 11), LEFT, "Z\n"}});
  std::string expected = text;
  expected[73] = 'Z';
  EXPECT_EQ(run.reports, expected + "\n");
  // The second row starts with five blanks, as many as PROMPT_LENGTH, so the text lines up under
  // the first row.
  EXPECT_NE(run.output.find(std::string(PROMPT) + text.substr(0, 74) + "\n     " + text.substr(74)),
            std::string::npos)
      << run.output;
  // Going back a row shows as cursor up, the row's 74 characters written again, and a backspace
  // onto the last of them.
  EXPECT_NE(run.output.find("\x1b[A" + text.substr(0, 74) + "\b"), std::string::npos);
}

// ---- Interrupt and suspend ---------------------------------------------------------

void interruptUndefined() {
  struct termios modes;
  tcgetattr(STDIN_FILENO, &modes);
  modes.c_cc[VINTR] = _POSIX_VDISABLE;
  tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

// Tells the editor to carry on after a signal, whatever the signal was.
int neverStop() { return 0; }

TEST(EditInterruptTest, CtrlCByteGivesQuitWhereItIsNoInterruptCharacter) {
  Session session;
  session.prepare = interruptUndefined;
  // No newline is typed: byte 3 ends the line by itself, and "QUIT" takes the place of the "ab"
  // already entered.
  EditRun run = runSession(session, {{"ab", "\x03"}});
  EXPECT_EQ(run.reports, "QUIT\n");
}

TEST(EditInterruptTest, InterruptCharacterChangesNothingWhileALineIsEdited) {
  Session session;
  session.stopRequested = neverStop;
  // "ab" is a group of its own, so it has been read before the interrupt character arrives. The
  // terminal discards unread input on that character, and "ab" would be lost with it.
  EditRun run = runSession(session, {{"ab", "\x03", "c\n"}});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(run.reports, "abc\n");
}

// This type can be written in a signal handler and read outside it; volatile makes each call of
// alarmAsksToStop read it afresh.
volatile sig_atomic_t alarmCame = 0;
void noteAlarm(int) { alarmCame = 1; }
int alarmAsksToStop() { return alarmCame; }

void alarmSoon() {
  struct sigaction action;
  // Zeroed flags mean no SA_RESTART, so the alarm interrupts a blocking read instead of having it
  // resumed.
  std::memset(&action, 0, sizeof action);
  action.sa_handler = noteAlarm;
  sigaction(SIGALRM, &action, nullptr);
  // 300000 microseconds, which is 0.3 seconds; the 0 means that the alarm does not repeat.
  ualarm(300000, 0);
}

TEST(EditInterruptTest, ProgramMayEndTheLineOnASignalItNoted) {
  Session session;
  session.prepare = alarmSoon;
  session.stopRequested = alarmAsksToStop;
  TerminalChild child([&](int reports) { return editLines(reports, session, 1); });
  ASSERT_TRUE(child.started());
  // Nothing is typed, so the child can end only because the alarm came and alarmAsksToStop then
  // returned 1.
  int status = child.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(child.reports(), "<none>\n");
}

// Stands for a handler that ran before Edit was called: the request is there from the first look,
// and no signal comes later to wake the editor.
int alwaysStop() { return 1; }

// A signal noted before the read began (between the prompt and the wait
// for a key) still ends the line, without a key being typed.
TEST(EditInterruptTest, SignalNotedBeforeTheWaitEndsTheLine) {
  Session session;
  session.stopRequested = alwaysStop;
  TerminalChild child([&](int reports) { return editLines(reports, session, 1); });
  ASSERT_TRUE(child.started());
  int status = child.finish(3000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(child.reports(), "<none>\n");
}

// A stop can start in two places: the terminal raises the signal itself, or the editor gets byte
// 26 and has to stop its own process. Both must look the same from outside.
struct SuspendCase {
  const char *name;
  bool suspendCharacter;  // false: the terminal has none, the byte reaches the editor
};

class EditSuspendTest : public ::testing::TestWithParam<SuspendCase> {};

INSTANTIATE_TEST_SUITE_P(Keys, EditSuspendTest,
                         ::testing::Values(SuspendCase{"suspend_character", true},
                                           SuspendCase{"byte_26_without_suspend_character", false}),
                         [](const ::testing::TestParamInfo<SuspendCase> &info) { return std::string(info.param.name); });

// Starts one line's editor in a process group of its own in the
// terminal's foreground, so that the group may stop (an orphaned one may
// not), and gives its pid. Without the suspend character the byte 26
// reaches the editor.
pid_t startForegroundEditor(int reports, bool suspendCharacter) {
  // Once the editor's group has the foreground, this process is in the background, where changing
  // the terminal's foreground group or modes would stop it with SIGTTOU.
  signal(SIGTTOU, SIG_IGN);
  if (!suspendCharacter) {
    struct termios modes;
    tcgetattr(STDIN_FILENO, &modes);
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  }
  pid_t editor = fork();
  if (editor == 0) {
    // Both sides call setpgid, so the group exists whichever process runs first. The child then
    // waits until its group is in the foreground; touching the terminal earlier could stop it
    // before the test begins.
    setpgid(0, 0);
    while (tcgetpgrp(STDIN_FILENO) != getpgrp()) usleep(1000);
    // An ignored signal stays ignored across fork, so the default is put back for the editor to
    // run under ordinary conditions.
    signal(SIGTTOU, SIG_DFL);
    Session session;
    // Leaves without the exit handlers inherited from the test program.
    _exit(editLines(reports, session, 1));
  }
  setpgid(editor, editor);
  // Must follow setpgid, since only an existing group of this session can be put in the
  // foreground.
  tcsetpgrp(STDIN_FILENO, editor);
  return editor;
}

TEST_P(EditSuspendTest, CtrlZStopsTheProcess) {
  bool suspendCharacter = GetParam().suspendCharacter;
  TerminalChild child([&](int reports) {
    pid_t editor = startForegroundEditor(reports, suspendCharacter);
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child as well; without it the call would wait
    // for an exit that doesn't come.
    waitpid(editor, &status, WUNTRACED);
    report(reports, WIFSTOPPED(status) ? "stopped by " + std::to_string(WSTOPSIG(status)) : "not stopped");
    // SIGKILL ends a stopped process too, and the second waitpid then collects it.
    kill(editor, SIGKILL);
    waitpid(editor, nullptr, 0);
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitFor(PROMPT));
  ASSERT_TRUE(child.waitForEcho(false));
  child.type("\x1a");
  int status = child.finish();
  ASSERT_TRUE(WIFEXITED(status));
  // The same signal is expected whether the terminal or the editor raised it.
  EXPECT_EQ(child.reports(), "stopped by " + std::to_string(SIGTSTP));
}

// Runs one line's editor (startForegroundEditor) and reports the modes
// the terminal has while the editor is stopped ("stopped cooked" or
// "stopped raw", or "not stopped"), then writes "[stopped]" to the
// terminal and continues the editor in the foreground, which finishes its
// line.
int editThroughAStop(int reports, bool suspendCharacter) {
  pid_t editor = startForegroundEditor(reports, suspendCharacter);
  int status = 0;
  waitpid(editor, &status, WUNTRACED);
  struct termios stopped;
  tcgetattr(STDIN_FILENO, &stopped);
  // Both flags have to be set: echo without line input, or the reverse, is reported as raw.
  bool cooked = (stopped.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
  report(reports, std::string(WIFSTOPPED(status) ? "stopped" : "not stopped") + (cooked ? " cooked\n" : " raw\n"));
  // The test waits for this mark before it goes on, so keys meant for the continued editor are not
  // typed before the modes have been read.
  std::fputs("[stopped]\n", stdout);
  std::fflush(stdout);
  // If the editor exited instead, waitpid has already collected it, and its pid must not be
  // signalled or waited for again.
  if (WIFSTOPPED(status)) {
    // Foreground first, then SIGCONT: an editor continued in the background would be stopped again
    // as soon as it changed the terminal's modes.
    tcsetpgrp(STDIN_FILENO, editor);
    kill(editor, SIGCONT);
    waitpid(editor, &status, 0);
  }
  return 0;
}

// While the editor is stopped the terminal has its own modes again (the
// shell and the user's other programs see echo and line input); once it
// continues, raw mode is back and the line is edited on.
TEST_P(EditSuspendTest, TerminalModesAreRestoredWhileStoppedAndRawAgainAfterContinue) {
  bool suspendCharacter = GetParam().suspendCharacter;
  TerminalChild child([&](int reports) { return editThroughAStop(reports, suspendCharacter); });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitFor(PROMPT));
  ASSERT_TRUE(child.waitForEcho(false));
  // Settled so that the editor has read "ab" before the stop, which discards unread input. The
  // final "abc" then shows that the text survived it.
  ASSERT_TRUE(child.typeAndSettle("ab"));
  child.type("\x1a");
  ASSERT_TRUE(child.waitFor("[stopped]"));
  // Echo was on at the time of the mark, so echo going off means that the continued editor is back
  // in raw mode and ready for "c".
  ASSERT_TRUE(child.waitForEcho(false));
  child.type("c\n");
  int status = child.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(child.reports(), "stopped cooked\nabc\n");
}

// The suspend character during the wait after a lone ESC: the line ends as
// the ESC line, and the stop comes once the terminal's modes are restored.
TEST(EditSuspendAfterEscapeTest, StopDuringTheEscapeWaitIsNotLost) {
  TerminalChild child([&](int reports) { return editThroughAStop(reports, true); });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitFor(PROMPT));
  ASSERT_TRUE(child.waitForEcho(false));
  // The ESC is read first: the suspend character flushes waiting input.
  ASSERT_TRUE(child.typeAndSettle("\x1b"));
  child.type("\x1a");
  ASSERT_TRUE(child.waitFor("[stopped]"));
  int status = child.finish();
  ASSERT_TRUE(WIFEXITED(status)) << child.output() << "|" << child.reports();
  // The stop is reported before the line: it comes while Edit is still finishing, and editLines
  // reports the ESC line only after the continue. No further key is typed.
  EXPECT_EQ(child.reports(), "stopped cooked\n\\x1B\n");
}

// ---- A terminal that goes away -----------------------------------------------------

void blockHangUp() {
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  sigprocmask(SIG_BLOCK, &hangUp, nullptr);
}

TEST(EditHangUpTest, ClosedTerminalEndsTheLineWithNoneAtOnce) {
  Session session;
  session.prepare = blockHangUp;
  TerminalChild child([&](int reports) {
    editLines(reports, session, 1);
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitFor(PROMPT));
  ASSERT_TRUE(child.waitForEcho(false));
  auto closed = std::chrono::steady_clock::now();
  child.hangUp();
  int status = child.finish(3000);
  auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The modes of a closed terminal can't be read, so editLines skips comparing them and adds no
  // "[not restored]".
  EXPECT_EQ(child.reports(), "<none>\n");
  EXPECT_LT(took, 1000);
}

// ---- Without a terminal ------------------------------------------------------------

class PlainLineTest : public ::testing::Test {
 protected:
  // Has to come before the first Edit, since the lines are read from this text.
  void input(const std::string &text) { input_.feed(text); }
  StandardInputFromText input_;
};

TEST_F(PlainLineTest, StandardInputFromAFileGivesPlainLinesForGood) {
  input("first line\nsecond\n");
  edEditor *editor = nullptr;
  ASSERT_EQ(StartEditor(&editor, 0), 0);
  EXPECT_EQ(psInitialize(editor), 921);
  char buffer[64];
  // Plain lines keep their newline, unlike lines edited on a terminal. The third call finds the
  // input used up and gives null.
  EXPECT_STREQ(Edit(editor, buffer, sizeof buffer, PROMPT_LENGTH), "first line\n");
  EXPECT_EQ(editor->plainLine, 1);
  EXPECT_STREQ(Edit(editor, buffer, sizeof buffer, PROMPT_LENGTH), "second\n");
  EXPECT_EQ(Edit(editor, buffer, sizeof buffer, PROMPT_LENGTH), nullptr);
  EndEditor(editor);
}

TEST_F(PlainLineTest, PlainLineKeepsAtMostCapacityLessOneCharacters) {
  input("abcdefgh\n");
  edEditor *editor = nullptr;
  ASSERT_EQ(StartEditor(&editor, 1), 0);
  // Room for four characters and the terminating zero, so the rest of the text and its newline
  // don't fit.
  char buffer[5];
  EXPECT_STREQ(Edit(editor, buffer, sizeof buffer, PROMPT_LENGTH), "abcd");
  EndEditor(editor);
}

TEST(NoTerminalTest, EditGivesNoneWithoutAControllingTerminal) {
  // Empties the output buffers before the fork; otherwise the child would hold a copy of pending
  // text and could write it a second time.
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session starts without a controlling terminal, so the editor can't fall back on the
    // one the tests were started from. The forked child may call it because it leads no process
    // group.
    setsid();
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    edEditor *editor = nullptr;
    if (StartEditor(&editor, 0) != 0) _exit(1);
    int initialized = psInitialize(editor);
    char buffer[16];
    // Evaluated before EndEditor, while the editor still exists.
    bool none = Edit(editor, buffer, sizeof buffer, 0) == nullptr;
    EndEditor(editor);
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // travels as the exit code: 0 as expected, 1 no editor, 2 a wrong result.
    _exit(initialized == 102 && none ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Lets cleanup code call EndEditor even when no editor was ever started; the test passes if the
// call returns.
TEST(EditorTest, EndEditorWithoutEditorDoesNothing) { EndEditor(nullptr); }

}  // namespace
