// The trace destination: standard output, standard error, the console, plain
// files and the wrap-around file with its header.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "dates.h"
#include "nlmsgcheck.h"
#include "trace_support.h"

namespace {

using ::testing::HasSubstr;
using ConsoleCalls = std::vector<std::pair<int, std::string>>;

// The blank before the line end is part of the text and has to stay, because the tests compare
// whole strings.
const std::string releaseLine = "Trace of the client at version 3, release 1, level 0.8 \n";

// lstat() looks at the name itself, so a link whose target is missing still counts as existing.
// SymbolicLinkEndsTheProgram needs that: stat() would report such a link as absent whether or not
// it had been deleted.
bool exists(const std::string &name) {
  struct stat status;
  return lstat(name.c_str(), &status) == 0;
}

// --- Standard output, standard error, the console. ---

using DestinationTest = TraceFixture;

TEST_F(DestinationTest, StdoutWrittenExactlySoIsStandardOutput) {
  trStartTracing();
  {
    CapturedDescriptor out(STDOUT_FILENO);
    EXPECT_EQ(trBegin("STDOUT"), 0);
    EXPECT_EQ(out.text(), "Trace output goes to standard output.\n" + releaseLine);
  }
  EXPECT_EQ(trGet(), stdout);
  EXPECT_STREQ(trGetTraceFileName(), "STDOUT");
  EXPECT_EQ(getGlobalTraceObject()->wrapping, 0);

  // In any other case it is a file of that name.
  char saved[4096];
  // Both names are relative, so the test changes directory to have the files created there, and
  // goes back before the checks.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(path("").c_str()), 0);
  EXPECT_EQ(trBegin("stdout"), 0);
  EXPECT_EQ(trBegin("Stdout"), 0);
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(exists(path("stdout")));
  EXPECT_TRUE(exists(path("Stdout")));
  EXPECT_NE(trGet(), stdout);
  EXPECT_STREQ(trGetTraceFileName(), "Stdout");
}

// The maximum is set first so that STDOUT has a wrapping setting to clear. The capture starts
// before trBegin(), so the empty text covers its opening lines as well as the record, while
// trPrintf() still returns 0.
TEST_F(DestinationTest, StdoutClearsWrappingAndTerminalFlagSilencesIt) {
  trMaxLen(10240);
  trStartTracing();
  trSetNoStdout();
  CapturedDescriptor out(STDOUT_FILENO);
  EXPECT_EQ(trBegin("\"STDOUT\""), 0);
  EXPECT_EQ(trGet(), stdout);
  EXPECT_EQ(getGlobalTraceObject()->wrapping, 0);
  EXPECT_EQ(trPrintf(TRACE_SRC, "silent\n"), 0);
  EXPECT_EQ(out.text(), "");
}

// Both opening lines still arrive on standard output, where trSet() had put the trace, although
// trGet() returns standard error after the call.
TEST_F(DestinationTest, EmptyNameIsStandardError) {
  trSet(stdout);
  trStartTracing();
  CapturedDescriptor out(STDOUT_FILENO);
  EXPECT_EQ(trBegin(""), 0);
  EXPECT_EQ(trGet(), stderr);
  EXPECT_STREQ(trGetTraceFileName(), "");
  EXPECT_EQ(out.text(), "Trace output goes to standard error.\n" + releaseLine);
}

TEST_F(DestinationTest, ConsoleInAnyCaseWithACallback) {
  for (const char *name : {"CONSOLE", "console", "CoNsOlE", "'Console'"}) {
    SCOPED_TRACE(name);
    delete_TraceObject();
    ASSERT_EQ(new_TraceObject(), 0);
    ConsoleRecord record;
    trInstallConsoleCallback(recordConsole, &record);
    EXPECT_EQ(trBegin(name), 0);
    EXPECT_EQ(getGlobalTraceObject()->console, 1);
    EXPECT_EQ(trGet(), stderr);
    EXPECT_STREQ(trGetTraceFileName(), "");
    EXPECT_EQ(record.calls, (ConsoleCalls{{TR_CONSOLE_START, "(null)"}, {TR_CONSOLE_TEXT, releaseLine}}));

    // The source prefix and the text are separate pieces; a line prefix
    // comes first and decides whether the rest follows.
    record.calls.clear();
    // With TR_PREFIX alone the callback gets two pieces: the source name padded to 10 characters
    // with the line number in 4, then the text. TR_TID puts "[0] : " in front. Once answerText is
    // 1, the third record loses its source prefix, but its text is still handed over.
    Trace[TR_PREFIX] = 1;
    trPrintf("mod", 5, "text\n");
    Trace[TR_TID] = 1;
    trPrintf("mod", 6, "more\n");
    record.answerText = 1;
    trPrintf("mod", 7, "refused\n");
    EXPECT_EQ(record.calls, (ConsoleCalls{{TR_CONSOLE_TEXT, "mod       (   5): "},
                                          {TR_CONSOLE_TEXT, "text\n"},
                                          {TR_CONSOLE_TEXT, "[0] : "},
                                          {TR_CONSOLE_TEXT, "mod       (   6): "},
                                          {TR_CONSOLE_TEXT, "more\n"},
                                          {TR_CONSOLE_TEXT, "[0] : "},
                                          {TR_CONSOLE_TEXT, "refused\n"}}));

    record.calls.clear();
    trClose();
    EXPECT_EQ(record.calls, (ConsoleCalls{{TR_CONSOLE_END, "(null)"}}));
    EXPECT_EQ(getGlobalTraceObject()->console, 0);
    // The callback was given the address of record, which ends with this pass, so it is taken out
    // before the next pass deletes the trace object.
    trInstallConsoleCallback(nullptr, nullptr);
  }
}

TEST_F(DestinationTest, ConsoleRefusedOrMissingLeavesStandardError) {
  ConsoleRecord record;
  record.answerStart = 7;
  trInstallConsoleCallback(recordConsole, &record);
  CapturedDescriptor out(STDOUT_FILENO);
  EXPECT_EQ(trBegin("console"), 0);
  EXPECT_EQ(getGlobalTraceObject()->console, 0);
  EXPECT_EQ(record.calls, (ConsoleCalls{{TR_CONSOLE_START, "(null)"}}));
  trInstallConsoleCallback(nullptr, nullptr);
  EXPECT_EQ(trBegin("console"), 0);
  EXPECT_EQ(getGlobalTraceObject()->console, 0);
  EXPECT_EQ(trGet(), stderr);
  // The capture spans both calls. The first adds only the release line, the second also the line
  // that names the destination.
  EXPECT_EQ(out.text(), releaseLine + "Trace output goes to standard error.\n" + releaseLine);
}

// --- Names. ---

using FileNameTest = TraceFixture;

TEST_F(FileNameTest, NamesThatDoNotFitTheNameFieldAreRefused) {
  const std::string tooLongMessage = "ERQ1824E The trace file name is too long: at most 83 characters are allowed.\n";
  // fits has exactly 83 characters, directory included, and oneMore has 84, one on either side of
  // the limit. The subtraction is unsigned, so the directory itself must not be longer than 83
  // characters.
  std::string base = path("");
  std::string fits = base + std::string(83 - base.size(), 'f');
  std::string oneMore = fits + "g";
  struct Case {
    std::string name;
    int result;
  };
  const Case cases[] = {
      {std::string(1024, 'n'), -1},
      {std::string(2000, 'n'), -1},
      {oneMore, -1},
      {"\"" + oneMore + "\"", -1},
      {std::string(1023, 'n'), -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.size());
    hookCalls().clear();
    EXPECT_EQ(trBegin(c.name.c_str()), c.result);
    EXPECT_EQ(shownErrors(), std::vector<std::string>{tooLongMessage});
    EXPECT_EQ(trGet(), nullptr);
  }
  EXPECT_FALSE(exists(oneMore));

  hookCalls().clear();
  EXPECT_EQ(trBegin(fits.c_str()), 0);
  EXPECT_TRUE(exists(fits));
  EXPECT_EQ(trGetTraceFileName(), fits);
  EXPECT_TRUE(shownErrors().empty());

  // Only the first token counts.
  CapturedDescriptor out(STDOUT_FILENO);
  // The argument has 6 + 1000 + 7 = 1013 characters and is still accepted: the limit of 83 applies
  // to the name taken out of it, not to the whole string.
  EXPECT_EQ(trBegin(("STDOUT" + std::string(1000, ' ') + "ignored").c_str()), 0);
  EXPECT_EQ(trGet(), stdout);
}

TEST_F(FileNameTest, QuotedNameWithBlanks) {
  std::string name = path("my trace file");
  ASSERT_EQ(trBegin(("\"" + name + "\" rest").c_str()), 0);
  EXPECT_EQ(trGetTraceFileName(), name);
  EXPECT_TRUE(exists(name));
  EXPECT_FALSE(exists(path("my")));
}

// --- Plain files. ---

using PlainFileTest = TraceFixture;

TEST_F(PlainFileTest, IsAppendedToAndNamesItself) {
  std::string name = path("trace.out");
  writeFile(name, "old line\n");
  // Opening an existing file leaves its mode alone, so starting from 0600 makes the check for 0666
  // prove that trBegin() sets the mode itself.
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  trStartTracing();
  nfDate before;
  // The start time is taken inside trBegin(), between two readings. If the second changes during
  // the call, the file may hold either one, so a match with one of them is enough.
  dateLocal(&before);
  ASSERT_EQ(trBegin(name.c_str()), 0);
  nfDate after;
  dateLocal(&after);
  trPrintf(TRACE_SRC, "a line\n");

  std::string content = readFile(name);
  bool matched = false;
  for (const nfDate &date : {before, after}) {
    char dateText[DATE_TEXT_SIZE];
    char timeText[DATE_TEXT_SIZE];
    dateFmt(&date, dateText, timeText);
    matched |= content == "old line\nTrace output goes to the file '" + name + "'.\nTracing started at " +
                              timeText + " on " + dateText + ".\n" + releaseLine + "a line\n";
  }
  EXPECT_TRUE(matched) << content;
  struct stat status;
  ASSERT_EQ(stat(name.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666u);
  EXPECT_EQ(trGetTraceFileName(), name);
}

// The directory "missing" does not exist, so the open fails. Unlike a name that is too long, this
// does not make trBegin() return -1: it returns 0 and leaves standard error as the destination.
TEST_F(PlainFileTest, FileThatCannotBeOpenedResetsTracing) {
  Trace[TR_TXN] = 1;
  trStartTracing();
  std::string name = path("missing/trace.out");
  CapturedDescriptor out(STDOUT_FILENO);
  EXPECT_EQ(trBegin(name.c_str()), 0);
  EXPECT_EQ(shownErrors(),
            std::vector<std::string>{"ERQ1826E The trace file '" + name + "' could not be opened; tracing has been reset.\n"});
  EXPECT_EQ(trGet(), stderr);
  EXPECT_STREQ(trGetTraceFileName(), "");
  EXPECT_EQ(Trace[TR_TXN], 0);
  EXPECT_EQ(out.text(), "");
}

// A FIFO in place of the trace file, plain or wrapping around, is refused
// like a file that cannot be opened, without waiting for a reader.
TEST_F(PlainFileTest, FifoInPlaceOfTheFileResetsTracing) {
  std::string name = path("trace.fifo");
  ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
  for (long maximum : {0L, 10240L}) {
    SCOPED_TRACE(maximum);
    // A maximum stays once it is set, and both passes share one trace object, so the two fields
    // are put back by hand.
    getGlobalTraceObject()->maximumSet = 0;
    getGlobalTraceObject()->wrapping = 0;
    if (maximum != 0) trMaxLen(maximum);
    trStartTracing();
    // Opening a FIFO only for writing normally blocks until a reader opens it, and none does here;
    // the guard is for a trBegin() that waits.
    HangGuard guard(10);
    EXPECT_EQ(trBegin(name.c_str()), 0);
    EXPECT_EQ(shownErrors().back(),
              "ERQ1826E The trace file '" + name + "' could not be opened; tracing has been reset.\n");
    EXPECT_EQ(trGet(), stderr);
    EXPECT_STREQ(trGetTraceFileName(), "");
  }
}

// The blank in the name matters: trMaxLen() opens the file a second time, and a name cut at its
// blank on that occasion would create "a".
TEST_F(PlainFileTest, MaximumOpensTheOpenFileAgainAsAWrapAroundFile) {
  std::string name = path("a trace");
  writeFile(name, "earlier content\n");
  ASSERT_EQ(trBegin(("'" + name + "'").c_str()), 0);
  trMaxLen(10240);
  EXPECT_EQ(trGetTraceFileName(), name);
  EXPECT_FALSE(exists(path("a")));
  std::string content = readFile(name);
  // The header has 12 characters of tag, 12 for the offset of the next record, and from 24 on the
  // maximum, padded to 10, with a line end. That makes 24 + 11 = 35 the first byte behind it.
  EXPECT_EQ(content.substr(0, 12), "ZEMO trace  ");
  EXPECT_EQ(content.substr(24, 11), "10240     \n");
  EXPECT_EQ(Trace[TR_TIMESTAMP], 1);
  EXPECT_EQ(Trace[TR_PREFIX], 1);
  EXPECT_NE(content.find("The trace file wraps around at 10 KB.\n"), std::string::npos);

  // Once set, the maximum stays.
  trMaxLen(20480);
  EXPECT_EQ(getGlobalTraceObject()->maximumSize, 10240u);
}

TEST_F(PlainFileTest, MaximumOfNothingOrLessChangesNothing) {
  trMaxLen(0);
  trMaxLen(-10240);
  // As maximumSet is still 0, neither call has used up the one setting that trMaxLen() accepts.
  EXPECT_EQ(getGlobalTraceObject()->maximumSet, 0);
  EXPECT_EQ(getGlobalTraceObject()->wrapping, 0);
}

// --- The wrap-around file. ---

class WrapFileTest : public TraceFixture {
 protected:
  void SetUp() override {
    TraceFixture::SetUp();
    name_ = path("wrap.out");
  }
  // Opens the wrap-around file with the maximum, then traces without prefixes.
  void open(unsigned long maximum) {
    trMaxLen(static_cast<long>(maximum));
    ASSERT_EQ(trBegin(name_.c_str()), 0);
    // The flags are cleared only after trBegin(), so the opening lines still carry their prefixes,
    // while the records of a test are exactly as long as their text. The offset arithmetic in the
    // tests depends on that.
    std::memset(Trace, 0, sizeof Trace);
  }
  std::string content() const { return readFile(name_); }
  // A record whose text has exactly length bytes.
  static void record(size_t length, char fill = 'r') {
    // The line end added by the format counts, so length must be at least 1; record(1) writes just
    // the line end.
    std::string text(length - 1, fill);
    trPrintf(TRACE_SRC, "%s\n", text.c_str());
  }

  std::string name_;
};

TEST_F(WrapFileTest, NewFileStartsWithItsHeader) {
  trMaxLen(10240);
  ASSERT_EQ(trBegin(name_.c_str()), 0);
  std::string text = content();
  char offsetField[13];
  // The offset is read from the file and printed again, so this checks only its form,
  // left-justified in 12 characters. Its value is checked by the end marker, which must start
  // exactly there.
  std::snprintf(offsetField, sizeof offsetField, "%-12lu", nextRecordOffset(text));
  EXPECT_EQ(text.substr(0, 24), std::string("ZEMO trace  ") + offsetField);
  EXPECT_EQ(text.substr(24, 11), "10240     \n");
  EXPECT_EQ(text.substr(nextRecordOffset(text)), "\nend of data\n\n");
  // The first records start at 35.
  EXPECT_NE(text.substr(35, 100).find("): Trace output goes to the file '"), std::string::npos);
  struct stat status;
  ASSERT_EQ(stat(name_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666u);
}

TEST_F(WrapFileTest, StaysAtItsMaximumAndKeepsTheNewestRecordInFront) {
  open(10240);
  std::string previous = content();
  int wraps = 0;
  // Each record has 4 + 1 + 4 + 1 + 40 + 1 = 51 bytes, so 600 of them make 30600 bytes, nearly
  // three times the maximum. That is why at least two wraps are expected.
  for (int i = 0; i < 600; ++i) {
    unsigned long at = nextRecordOffset(previous);
    switchProcessCalls = 0;
    char text[80];
    std::snprintf(text, sizeof text, "line %04d %s\n", i, std::string(40, 'x').c_str());
    trPrintf(TRACE_SRC, "%s", text);
    std::string now = content();
    unsigned long next = nextRecordOffset(now);
    size_t length = std::strlen(text);
    // An offset that has gone back means a wrap. From 10200, for example, 51 bytes do not fit: 40
    // blanks fill the rest, and the next offset is 36 + 51 = 87.
    if (next < at) {
      // Wrapped: blanks from the old position to the maximum, one
      // SwitchProcess per blank, and the record at 36.
      ++wraps;
      EXPECT_EQ(next, TRACE_WRAP_START + length);
      EXPECT_EQ(static_cast<unsigned long>(switchProcessCalls), 10240 - at);
      EXPECT_EQ(now.substr(at), std::string(10240 - at, ' '));
    } else {
      EXPECT_EQ(next, at + length);
      EXPECT_EQ(switchProcessCalls, 0);
    }
    ASSERT_EQ(now.substr(next - length, length), text) << i;
    ASSERT_EQ(now.substr(next, 14), "\nend of data\n\n") << i;
    EXPECT_EQ(now.substr(24, 11), "10240     \n");
    if (wraps > 0) {
      // The blanks of the first wrap have filled the file up to its maximum, and later records
      // only overwrite.
      ASSERT_EQ(now.size(), 10240u) << i;
    }
    previous = now;
  }
  EXPECT_GE(wraps, 2);

  unsigned long next = nextRecordOffset(previous);
  trClose();
  std::string closed = content();
  EXPECT_EQ(closed.substr(next, 21), "end of data - close\n\n");
  EXPECT_EQ(closed.size(), 10240u);
}

TEST_F(WrapFileTest, CloseMarkerNeverGrowsTheFile) {
  open(10240);
  // Records up to 20 bytes before the maximum: the end marker still fits,
  // the close marker does not.
  while (nextRecordOffset(content()) < 10240 - 20 - 3000) record(3000);
  // Each step adds 3000 to an offset below 7220, so the loop ends between 7220 and 10219. A record
  // of 1 to 3000 bytes then brings the offset to exactly 10220. The 20 bytes left hold the 14 of
  // the end marker but not the 21 of the close marker.
  unsigned long at = nextRecordOffset(content());
  record(10240 - 20 - at);
  ASSERT_EQ(nextRecordOffset(content()), 10240u - 20);
  switchProcessCalls = 0;
  trClose();
  std::string closed = content();
  EXPECT_EQ(closed.size(), 10240u);
  // 20 calls go with the blanks that fill the file up to the maximum. The other TRACE_CLASS_COUNT
  // calls also come from trClose(), since the counter was cleared just before it.
  EXPECT_EQ(switchProcessCalls, TRACE_CLASS_COUNT + 20);
  EXPECT_EQ(closed.substr(10240 - 20), std::string(20, ' '));
  EXPECT_EQ(nextRecordOffset(closed), static_cast<unsigned long>(TRACE_WRAP_START));
  EXPECT_EQ(closed.substr(TRACE_WRAP_START, 21), "end of data - close\n\n");

  // So the next trace with the same maximum goes on with the file.
  delete_TraceObject();
  ASSERT_EQ(new_TraceObject(), 0);
  open(10240);
  // The blanks are still there, so the file was not truncated. A close marker written past the
  // maximum would have made it too large to be continued.
  EXPECT_EQ(content().substr(10240 - 20), std::string(20, ' '));
}

TEST_F(WrapFileTest, SameMaximumContinuesAtTheStoredOffset) {
  open(10240);
  trPrintf(TRACE_SRC, "from the first run\n");
  trClose();
  std::string first = content();
  unsigned long stored = nextRecordOffset(first);
  ASSERT_EQ(first.substr(stored, 21), "end of data - close\n\n");

  // The new trace object stands for a second run, which can learn the offset only from the file.
  delete_TraceObject();
  ASSERT_EQ(new_TraceObject(), 0);
  open(10240);
  std::string second = content();
  // Everything in front of the stored offset stays but the offset field.
  EXPECT_EQ(second.substr(0, 12), first.substr(0, 12));
  EXPECT_EQ(second.substr(24, stored - 24), first.substr(24, stored - 24));
  // The first new record overwrites the close marker.
  EXPECT_NE(second.substr(stored, 100).find("): Trace output goes to the file '"), std::string::npos);
  EXPECT_GT(nextRecordOffset(second), stored);
  EXPECT_NE(second.find("from the first run\n"), std::string::npos);
}

TEST_F(WrapFileTest, LargerMaximumContinuesAndIsStored) {
  open(10240);
  trPrintf(TRACE_SRC, "kept\n");
  trClose();
  delete_TraceObject();
  ASSERT_EQ(new_TraceObject(), 0);
  open(20480);
  std::string text = content();
  EXPECT_EQ(storedMaximum(text), 20480u);
  EXPECT_EQ(text.substr(24, 11), "20480     \n");
  EXPECT_NE(text.find("kept\n"), std::string::npos);
}

TEST_F(WrapFileTest, SmallerOrSmallStoredMaximumStartsAgain) {
  struct Case {
    unsigned long first;
    unsigned long second;
  };
  // The first pair lowers the maximum. The second raises it, as LargerMaximumContinuesAndIsStored
  // does, yet starts again, because a stored maximum of 5120 is too small to go on with.
  for (const Case &c : {Case{20480, 10240}, Case{5120, 10240}}) {
    SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
    // Without this, the second pair would meet the file left by the first.
    std::filesystem::remove(name_);
    delete_TraceObject();
    ASSERT_EQ(new_TraceObject(), 0);
    open(c.first);
    trPrintf(TRACE_SRC, "from the first run\n");
    trClose();
    delete_TraceObject();
    ASSERT_EQ(new_TraceObject(), 0);
    open(c.second);
    std::string text = content();
    EXPECT_EQ(text.find("from the first run"), std::string::npos);
    EXPECT_EQ(text.find("end of data - close"), std::string::npos);
    EXPECT_EQ(storedMaximum(text), c.second);
    EXPECT_EQ(text.substr(0, 12), "ZEMO trace  ");
    trClose();
  }
}

TEST_F(WrapFileTest, OtherFilesAreTakenOverOrStartedAgain) {
  // Within the maximum: the header goes over the old content.
  writeFile(name_, std::string(5000, 'q'));
  open(10240);
  std::string text = content();
  EXPECT_EQ(text.substr(0, 12), "ZEMO trace  ");
  // The header, the opening lines and the end marker take less than 5000 bytes, so the size stays
  // and the last byte is still old content.
  EXPECT_EQ(text.size(), 5000u);
  EXPECT_EQ(text.back(), 'q');
  trClose();

  // Larger than the maximum: truncated.
  writeFile(name_, std::string(20000, 'q'));
  delete_TraceObject();
  ASSERT_EQ(new_TraceObject(), 0);
  open(10240);
  text = content();
  EXPECT_EQ(text.substr(0, 12), "ZEMO trace  ");
  EXPECT_LT(text.size(), 10240u);
  EXPECT_EQ(text.find("qqqq"), std::string::npos);
}

TEST_F(WrapFileTest, TraceFileLargerThanTheMaximumStartsAgain) {
  open(10240);
  trPrintf(TRACE_SRC, "from the first run\n");
  trClose();
  // The header is intact and its maximum equals the new one, so only the size can decide: 12000
  // more bytes put the file beyond 10240.
  FILE *grown = std::fopen(name_.c_str(), "a");
  ASSERT_NE(grown, nullptr);
  std::fputs(std::string(12000, 'g').c_str(), grown);
  std::fclose(grown);
  delete_TraceObject();
  ASSERT_EQ(new_TraceObject(), 0);
  open(10240);
  std::string text = content();
  EXPECT_LT(text.size(), 10240u);
  EXPECT_EQ(text.find("from the first run"), std::string::npos);
}

// --- A symbolic link in place of the trace file. ---

using TraceFileDeathTest = TraceFixture;

// EXPECT_EXIT matches only what the child process writes to standard error, so this hook has to
// send the message there.
int showOnStandardError(const char *text) {
  std::fputs(text, stderr);
  return 0;
}

TEST_F(TraceFileDeathTest, SymbolicLinkEndsTheProgram) {
  std::string link = path("trace.out");
  std::string target = path("elsewhere");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The statement of EXPECT_EXIT runs in a child process, whose memory is lost to the later
  // checks. A log kept in a file can still be read.
  std::string logName = path("error.log");
  EXPECT_EXIT(
      {
        FILE *log = std::fopen(logName.c_str(), "w");
        logSetStream(log);
        getNlsGlobalObjectHandle()->outputHook[NL_SEV_E] = showOnStandardError;
        trBegin(link.c_str());
      },
      ::testing::ExitedWithCode(1),
      HasSubstr("Error writing to trace file '" + link + "' - file is a symbolic link to '" + target + "'\n"));
  EXPECT_FALSE(exists(link));
  EXPECT_FALSE(exists(target));
  EXPECT_EQ(readFile(logName), "Error writing to trace file '" + link + "' - file is a symbolic link to '" + target +
                                   "'\nDeleting symlink " + link + "\n");
}

TEST_F(TraceFileDeathTest, StatusThatCannotBeReadEndsTheProgram) {
  std::string plain = path("plain");
  writeFile(plain, "x");
  // A plain file used as a directory makes lstat() fail with ENOTDIR, which ends the program. A
  // missing directory, as in FileThatCannotBeOpenedResetsTracing, only resets tracing.
  std::string name = plain + "/trace.out";
  EXPECT_EXIT(trBegin(name.c_str()), ::testing::ExitedWithCode(1),
              HasSubstr("Error doing lstat on " + name + ": Not a directory"));
}

}  // namespace
