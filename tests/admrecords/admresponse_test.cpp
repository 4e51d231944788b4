// The administrative client's response printer on a session whose verbs
// the test gives: the stream read across AdmCmdResp verbs, every record
// type, the wrapping of texts with their break marks, the bounds of a
// server message, the end record, failures of the stream, and the pause
// after a screenful on a pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admresponse.h"
#include "admroutines.h"
#include "commobj.h"
#include "kvoadmc.h"
#include "kvtypes.h"
#include "mem.h"
#include "mempool.h"
#include "options.h"
#include "pty_support.h"
#include "session.h"
#include "support.h"
#include "termutil.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes textRecord(uint8_t type, const std::string &text) {
  Bytes record = {type, static_cast<unsigned char>(text.size() >> 8), static_cast<unsigned char>(text.size())};
  record.insert(record.end(), text.begin(), text.end());
  return record;
}

Bytes headedRecord(const std::string &text) {
  Bytes record(13, 0);
  record[0] = 3;
  record[11] = static_cast<unsigned char>(text.size() >> 8);
  record[12] = static_cast<unsigned char>(text.size());
  record.insert(record.end(), text.begin(), text.end());
  return record;
}

Bytes endRecord(uint16_t code, int32_t count) {
  auto value = static_cast<uint32_t>(count);
  return {255, static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code),
          static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

void putTwo(Bytes &bytes, size_t at, size_t value) {
  bytes[at] = static_cast<unsigned char>(value >> 8);
  bytes[at + 1] = static_cast<unsigned char>(value);
}

// A server message: number, process (reference 2) and text (reference 9);
// area, when given, replaces the data area, with the references as set.
Bytes messageRecord(uint32_t number, const std::string &process, const std::string &text) {
  Bytes record(52, 0);
  record[0] = 5;
  for (int i = 0; i < 4; ++i) record[5 + i] = static_cast<unsigned char>(number >> (24 - 8 * i));
  putTwo(record, 20, 0);
  putTwo(record, 22, process.size());
  putTwo(record, 48, process.size());
  putTwo(record, 50, text.size());
  record.insert(record.end(), process.begin(), process.end());
  record.insert(record.end(), text.begin(), text.end());
  return record;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    admRoutines() = AdmRoutineLog();
    cannedVerbs() = CannedVerbs();
    ResetResponseReader();
    mode = ADM_MODE_LOOP;
    redirectlevel = -1;
    quietmode = 0;
    fileout = 0;
    maxrc = 0;
    displayMode = 0;
    options_ = std::make_unique<clientOptions>();
    options_->commMethod = COMM_METHOD_TCPIP;
    sess_ = newCannedSession(options_.get());
    ASSERT_NE(sess_, nullptr);
  }
  void TearDown() override {
    delete_SessionObject(sess_);
    kvoSystemAllocFails = nullptr;
    mpDestroyAll();
  }

  // The verbs' data parts, in order, then the response read.
  int respond(std::initializer_list<Bytes> verbData) {
    for (const Bytes &data : verbData) cannedVerbs().verbs.push_back(admResponseVerb(data));
    return ProcessCommandResponse(sess_);
  }

  MessageRepository repository_;
  std::unique_ptr<clientOptions> options_;
  Sess_o *sess_ = nullptr;
};

// ---- The stream ------------------------------------------------------------------------

TEST_F(Records, StreamAcrossVerbs) {
  Bytes stream = joined({textRecord(1, "hello~"), endRecord(0, 0)});
  // Split inside the length, inside the text and inside the end record,
  // with verbs that carry no data in between.
  EXPECT_EQ(respond({Bytes(stream.begin(), stream.begin() + 2), {}, Bytes(stream.begin() + 2, stream.begin() + 6),
                     Bytes(stream.begin() + 6, stream.begin() + 11), {}, Bytes(stream.begin() + 11, stream.end())}),
            0);
  EXPECT_EQ(admOutput(1), "hello\n");
  EXPECT_TRUE(cannedVerbs().verbs.empty());
}

// The bytes after an end record belong to no response: the next one
// starts with the next verb.
TEST_F(Records, NextResponseStartsWithTheNextVerb) {
  EXPECT_EQ(respond({joined({endRecord(7, 0), textRecord(1, "stale")})}), 7);
  EXPECT_EQ(respond({joined({textRecord(1, "fresh~"), endRecord(0, 0)})}), 0);
  EXPECT_EQ(admOutput(), "fresh\n");
}

TEST_F(Records, EndRecords) {
  struct Case {
    const char *what;
    Bytes end;
    int result;
    bool counted;
  } cases[] = {
      {"code 0, count 5", endRecord(0, 5), 0, true},
      {"code 0, count 0", endRecord(0, 0), 0, false},
      {"code 0, negative count", endRecord(0, -3), 0, false},
      {"code 11 with a count", endRecord(11, 5), 11, false},
      {"confirmation asked", endRecord(1, 0), 1, false},
  };
  for (const Case &c : cases) {
    admRoutines() = AdmRoutineLog();
    EXPECT_EQ(respond({c.end}), c.result) << c.what;
    std::string shown = admOutput(1);
    EXPECT_EQ(shown.find('5') != std::string::npos, c.counted) << c.what << ": " << shown;
    EXPECT_EQ(shown.empty(), !c.counted) << c.what;
  }
}

TEST_F(Records, RecordTypes) {
  EXPECT_EQ(respond({joined({{7, 0x10, 0}, textRecord(1, "one~"), headedRecord("head"), {6},
                             textRecord(4, "terminal~"), endRecord(0, 0)})}),
            0);
  // Unknown type bytes are skipped one at a time; a headed text ends
  // without a line break; a terminal text goes with redirect flag 0.
  EXPECT_EQ(admOutput(1), "one\nhead");
  EXPECT_EQ(admOutput(0), "terminal\n");
  // A table without columns or rows: the empty line after its title and an
  // empty line of dashes; the response goes on after its end cell.
  admRoutines() = AdmRoutineLog();
  EXPECT_EQ(respond({joined({{2, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0}, textRecord(1, "after~"), endRecord(0, 0)})}), 0);
  EXPECT_EQ(admOutput(1), "\n\nafter\n");
}

// ---- Wrapping -------------------------------------------------------------------------

struct Piece {
  std::string line;
  uint32_t remaining;
};

std::vector<Piece> pieces(const std::string &text, int width) {
  admFormatState state = {nullptr, nullptr, nullptr, '-', 0};
  std::string copy = text;
  char *position = copy.data();
  auto remaining = static_cast<uint32_t>(copy.size());
  std::vector<Piece> found;
  char line[ADM_LINE_SIZE];
  while (remaining > 0 && found.size() < 50) {
    EXPECT_EQ(FormatText(&state, line, width, &position, &remaining, 21, nullptr), 0);
    found.push_back({line, remaining});
  }
  return found;
}

std::vector<std::string> lines(const std::vector<Piece> &found) {
  std::vector<std::string> texts;
  for (const Piece &piece : found) texts.push_back(piece.line);
  return texts;
}

TEST_F(Records, TextPieces) {
  struct Case {
    const char *what;
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"fits", "short", 10, {"short"}},
      {"broken after the last blank", "one two three", 9, {"one two", "three"}},
      {"a blank at the width is dropped", "abcd efgh", 4, {"abcd", "efgh"}},
      {"a word longer than the width", "abcdefghij", 4, {"abc-", "def-", "ghij"}},
      {"mark ends a line", "ab~cd", 10, {"ab\n", "cd"}},
      {"the other mark byte", "ab\xB4" "cd", 10, {"ab\n", "cd"}},
      {"escaped mark", "a\\~b", 10, {"a~b"}},
      {"escaped mark at the end is a backslash and a break", "a\\~", 10, {"a\\\n"}},
      {"mark exactly at the width", "abc~def", 4, {"abc\n", "def"}},
      {"escaped mark given back whole", "ab\\~cdef", 4, {"ab~-", "cdef"}},
      {"narrowest width still moves on", "abc", 1, {"a-", "bc"}},
  };
  for (const Case &c : cases) EXPECT_EQ(lines(pieces(c.text, c.width)), c.lines) << c.what;
}

TEST_F(Records, TextsShareALineAndWrapFromTheColumnsLeft) {
  int rows = 0, columns = 0;
  clUtGetScreenSize(&rows, &columns);
  std::string first(columns - 6, 'x');
  EXPECT_EQ(respond({joined({textRecord(1, "abc"), textRecord(1, "def~"), textRecord(1, first),
                             textRecord(1, "hello world"), endRecord(0, 0)})}),
            0);
  std::string expected = "abcdef\n" + first + "hello" + "\n" + "world";
  EXPECT_EQ(admOutput(1), expected);
}

TEST_F(Records, RedirectedOutputWrapsAt1545) {
  redirectlevel = 0;
  std::string word(1600, 'w');
  EXPECT_EQ(respond({joined({textRecord(1, word + "~"), textRecord(4, word), endRecord(0, 0)})}), 0);
  std::string redirected = admOutput(1);
  ASSERT_GT(redirected.size(), 1545u);
  EXPECT_EQ(redirected.substr(0, redirected.find('\n')), std::string(1544, 'w') + "-");
  // The terminal text keeps the screen's own width.
  int rows = 0, columns = 0;
  clUtGetScreenSize(&rows, &columns);
  std::string terminal = admOutput(0);
  EXPECT_EQ(terminal.substr(0, terminal.find('\n')), std::string(columns - 1, 'w') + "-");
}

// ---- Server messages --------------------------------------------------------------------

TEST_F(Records, ServerMessages) {
  struct Case {
    const char *what;
    Bytes record;
    std::string shown;
  } cases[] = {
      {"with identifier", messageRecord(5, "BACKUP", "ERW1234I text"), "ERW1234I (Session: 5, Process: BACKUP)  text"},
      {"without identifier", messageRecord(7, "", "plain words"), "         (Session: 7, Process: ) plain words"},
      {"short text with the prefix", messageRecord(1, "P", "ERW12"), "ERW12 (Session: 1, Process: P) "},
      {"long process cut to 66", messageRecord(2, std::string(100, 'p'), "x"),
       "         (Session: 2, Process: " + std::string(66, 'p') + ") x"},
  };
  for (const Case &c : cases) {
    admRoutines() = AdmRoutineLog();
    EXPECT_EQ(respond({joined({c.record, endRecord(0, 0)})}), 0) << c.what;
    EXPECT_EQ(admOutput(1), c.shown) << c.what;
  }
}

TEST_F(Records, DamagedAndOverlongMessages) {
  // A reference outside the data area: nothing is shown, and the stream
  // stays in step.
  Bytes outside = messageRecord(1, "P", "text");
  putTwo(outside, 20, 200);  // reference 2 starts outside the area
  EXPECT_EQ(respond({joined({outside, textRecord(1, "after~"), endRecord(0, 0)})}), 0);
  EXPECT_EQ(admOutput(1), "after\n");

  // A data area past 3,204 bytes and a text past 1,602 characters are cut;
  // the record is still read to its end.
  admRoutines() = AdmRoutineLog();
  std::string text = "ERW0001I" + std::string(4000, 'm');
  EXPECT_EQ(respond({joined({messageRecord(3, "P", text), textRecord(1, "next~"), endRecord(0, 0)})}), 0);
  std::string shown = admOutput(1);
  EXPECT_EQ(shown.substr(shown.size() - 5), "next\n");
  size_t shownM = 0;
  for (char c : shown) shownM += c == 'm';
  EXPECT_EQ(shownM, 1602u - 8u);
}

// ---- Failures ---------------------------------------------------------------------------

TEST_F(Records, StreamFailures) {
  struct Case {
    const char *what;
    int mode;
    int establishResult;
    int result;  // -99: the program ends
    bool ping;   // a Ping arrives instead of the rest of the answer
  } cases[] = {
      {"command loop, session established again", ADM_MODE_LOOP, 0, -50, false},
      {"command loop, session lost", ADM_MODE_LOOP, -50, -1, false},
      {"one-shot", ADM_MODE_ONESHOT, 0, -99, false},
      {"console", ADM_MODE_CONSOLE, 0, -99, false},
      {"another verb in the command loop", ADM_MODE_LOOP, 0, RC_PROTOCOL_ERROR, true},
  };
  for (const Case &c : cases) {
    admRoutines() = AdmRoutineLog();
    admRoutines().establishResult = c.establishResult;
    mode = c.mode;
    maxrc = 12;
    int result = 0;
    try {
      Bytes cut = textRecord(1, "cut short");
      cut.resize(6);
      cannedVerbs().verbs.push_back(admResponseVerb(cut));
      if (c.ping) cannedVerbs().verbs.push_back({0x00, 0x04, 24, 0xA5});
      result = ProcessCommandResponse(sess_);
    } catch (const AdmExit &exit) {
      result = -99;
      EXPECT_EQ(exit.code, -50) << c.what;
    }
    int code = c.ping ? RC_PROTOCOL_ERROR : -50;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(maxrc, c.ping ? RC_PROTOCOL_ERROR : -50) << c.what;
    EXPECT_EQ(admRoutines().errors, std::vector<int>{code}) << c.what;
    EXPECT_EQ(admRoutines().closes, 1) << c.what;
    EXPECT_EQ(admRoutines().establishes, c.mode == ADM_MODE_LOOP ? 1 : 0) << c.what;
    std::string notices = admOutput(0);
    EXPECT_NE(notices.find(std::to_string(code)), std::string::npos) << c.what << ": " << notices;
    EXPECT_EQ(admOutput(1), "") << c.what;
  }
}

// After a memory failure inside a text the rest of it is read and dropped,
// and the response goes on to its end record.
TEST_F(Records, NoMemoryForAText) {
  kvoSystemAllocFails = [](size_t bytes) { return bytes > 40000; };
  Bytes stream = joined({textRecord(1, std::string(50000, 't')), textRecord(1, "later~"), endRecord(0, 3)});
  EXPECT_EQ(respond({Bytes(stream.begin(), stream.begin() + 30000), Bytes(stream.begin() + 30000, stream.end())}), 5);
  kvoSystemAllocFails = nullptr;
  EXPECT_EQ(admOutput(), "");
  EXPECT_TRUE(cannedVerbs().verbs.empty());
  EXPECT_EQ(respond({joined({textRecord(1, "in step~"), endRecord(0, 0)})}), 0);
  EXPECT_EQ(admOutput(), "in step\n");
}

// ---- Paging -------------------------------------------------------------------------------

Bytes manyLines(int count) {
  Bytes stream;
  for (int i = 1; i <= count; ++i) {
    Bytes record = textRecord(1, "line " + std::to_string(i) + "~");
    stream.insert(stream.end(), record.begin(), record.end());
  }
  return stream;
}

int countOf(const std::string &text, const std::string &what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// On a 24-row terminal the printer pauses after 22 lines; "c" stops the
// listing, the records are still read to the end record, and the next
// response is shown in full. In console and mount mode nothing pauses.
TEST_F(Records, PauseOnTheTerminal) {
  struct Case {
    const char *what;
    int mode;
    const char *answer;  // nullptr: no pause expected
  } cases[] = {
      {"cancelled", ADM_MODE_LOOP, "c\n"},
      {"cancelled with a capital", ADM_MODE_LOOP, "Cancel\n"},
      {"continued", ADM_MODE_LOOP, "\n"},
      {"console", ADM_MODE_CONSOLE, nullptr},
      {"mount", ADM_MODE_MOUNT, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TerminalChild child([&](int) {
      struct winsize size = {};
      size.ws_row = 24;
      size.ws_col = 80;
      ioctl(STDOUT_FILENO, TIOCSWINSZ, &size);
      mode = c.mode;
      admRoutines().echo = stdout;
      for (const Bytes &data : {joined({manyLines(30), endRecord(0, 0)}), joined({textRecord(1, "second~"), endRecord(4, 0)})})
        cannedVerbs().verbs.push_back(admResponseVerb(data));
      int first = ProcessCommandResponse(sess_);
      int second = ProcessCommandResponse(sess_);
      std::printf("results %d %d\n", first, second);
      std::fflush(stdout);
      return 0;
    });
    ASSERT_TRUE(child.started());
    if (c.answer != nullptr) {
      ASSERT_TRUE(child.waitFor("more..."));
      std::string shown = child.output();
      EXPECT_EQ(countOf(shown, "line "), 22);
      EXPECT_NE(shown.find("line 22\n"), std::string::npos);
      child.type(c.answer);
    }
    ASSERT_TRUE(child.waitFor("results 0 4"));
    child.finish();
    std::string shown = child.output();
    bool cancelled = c.answer != nullptr && (c.answer[0] == 'c' || c.answer[0] == 'C');
    EXPECT_EQ(countOf(shown, "line "), cancelled ? 22 : 30);
    EXPECT_EQ(shown.find("not shown") != std::string::npos, cancelled);
    EXPECT_EQ(countOf(shown, "more..."), c.answer != nullptr ? 1 : 0);
    EXPECT_NE(shown.find("second\n"), std::string::npos);
  }
}

}  // namespace
