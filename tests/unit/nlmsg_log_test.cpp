// nlLogPrintf: the insert items and the text of an event-log record.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "nlmsg_support.h"
#include "trace.h"

namespace {

// The tests pass arguments by message number, so a changed conversion here needs matching calls
// below. Number 20 must stay undefined for the test of a message that cannot be had.
const char kSource[] =
    "1 I \"%s is %d\\n\"\n"
    "2 Z \"%f then %d\"\n"
    "3 Z \"at %p\"\n"
    "4 Z \"%u units\"\n"
    "5 Z \"%c!\"\n"
    "6 Z \"%ld and %d\"\n"
    "7 Z \"100%% of %d\"\n"
    "8 E \"%2$s %1$d\"\n"
    "9 Z \"%1$*d|%2$f|%3$ld\"\n"
    "10 T \"tee\"\n"
    "11 W \"disk %s\"\n"
    "12 S \"severe\"\n"
    "13 K \"kept\"\n"
    "14 R \"response\"\n";

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// Each logPrintf call overwrites record_ and result_, so a test must check them before its next
// call. The call goes through a variadic function because nlLogPrintf takes a va_list, which a
// template cannot make from its own arguments.
class LogRecord : public MessageFixture {
 protected:
  void SetUp() override {
    MessageFixture::SetUp();
    load(kSource);
  }

  // Calls nlLogPrintf with a buffer of exactly `available` bytes, so that
  // the sanitizer sees any write beyond it; returns what was written.
  template <typename... Args>
  std::string logPrintf(unsigned msgNum, uint8_t flags, uint32_t available, Args... args) {
    // The two 99s are marks for the severity code and insert count: a test that still finds 99
    // knows that nlLogPrintf left the field alone.
    record_ = NlsLogRecord{static_cast<uint16_t>(msgNum), 0, 99, 99, flags};
    std::vector<unsigned char> output(available);
    result_ = call(&record_, output.data(), available, args...);
    // Only the reported length is copied, so a result of zero gives an empty string whatever the
    // buffer holds.
    return std::string(output.begin(), output.begin() + (result_ > 0 ? result_ : 0));
  }

  static int call(NlsLogRecord *record, unsigned char *output, uint32_t available, ...) {
    va_list args;
    va_start(args, available);
    int result = nlLogPrintf(record, output, available, args);
    va_end(args);
    return result;
  }

  NlsLogRecord record_{};
  int result_ = 0;
};

TEST_F(LogRecord, StringAndIntItemsThenTheText) {
  std::string out = logPrintf(1, NL_LOG_ITEMS, 100, "x", 7);
  // An item is a two-byte length that counts its own four-byte head, a two-byte type and the data,
  // high byte first. "x" takes 5 bytes without a NUL, 7 takes 8, and the 16 characters of text
  // follow at once: 5 + 8 + 16 = 29.
  EXPECT_EQ(out, bytes({0, 5, 0, 5, 'x', 0, 8, 0, 3, 0, 0, 0, 7}) + "ERQ0001I x is 7\n");
  EXPECT_EQ(result_, 29);
  EXPECT_EQ(record_.textLength, 16);
  EXPECT_EQ(record_.severityCode, 2);
  EXPECT_EQ(record_.insertCount, 2);
}

// inserts counts the conversions, not the items: a double counts although it writes none, while a
// star's width argument does not count.
struct ItemCase {
  const char *name;
  unsigned msgNum;
  std::string items;
  std::string text;
  int inserts;
};

TEST_F(LogRecord, ItemsOfEachConversion) {
  // The address is wider than 32 bits on purpose: the item keeps only its low half, 0x5678abcd. In
  // the same way 70000 = 0x11170 is stored as the 16-bit 0x1170, while the text still shows the
  // full value.
  void *pointer = reinterpret_cast<void *>(uintptr_t{0x12345678abcd});
  const ItemCase cases[] = {
      {"double consumed, no item", 2, bytes({0, 8, 0, 3, 0, 0, 0, 7}), "1.500000 then 7", 2},
      {"pointer as a number", 3, bytes({0, 8, 0, 3, 0x56, 0x78, 0xab, 0xcd}), "", 1},
      {"unsigned as 16 bits", 4, bytes({0, 6, 0, 2, 0x11, 0x70}), "70000 units", 1},
      {"character", 5, bytes({0, 5, 0, 1, 'q'}), "q!", 1},
      {"long then int", 6, bytes({0, 8, 0, 3, 0, 0, 0, 5, 0, 8, 0, 3, 0, 0, 0, 9}), "4294967301 and 9", 2},
      {"percent pair skipped", 7, bytes({0, 8, 0, 3, 0, 0, 0, 3}), "100% of 3", 1},
      {"ordered, in the caller's order", 8, bytes({0, 8, 0, 3, 0, 0, 0, 7, 0, 5, 0, 5, 'x'}), "ERQ0008E x 7", 2},
      {"ordered: extras dropped, double consumed, long cut to 16 bits", 9,
       bytes({0, 8, 0, 3, 0, 0, 0, 42, 0, 8, 0, 3, 0, 0, 0, 3}), "   42|2.500000|8589934595", 3},
  };
  for (const ItemCase &c : cases) {
    std::string out;
    // The argument types must be fixed at compile time, so each message needs its own call and the
    // table cannot carry the arguments.
    switch (c.msgNum) {
      case 2: out = logPrintf(2, NL_LOG_ITEMS, 200, 1.5, 7); break;
      case 3: out = logPrintf(3, NL_LOG_ITEMS, 200, pointer); break;
      case 4: out = logPrintf(4, NL_LOG_ITEMS, 200, 70000u); break;
      case 5: out = logPrintf(5, NL_LOG_ITEMS, 200, 'q'); break;
      case 6: out = logPrintf(6, NL_LOG_ITEMS, 200, 0x100000005L, 9); break;
      case 7: out = logPrintf(7, NL_LOG_ITEMS, 200, 3); break;
      case 8: out = logPrintf(8, NL_LOG_ITEMS, 200, 7, "x"); break;
      // 5 is the width for 42 and yields no item of its own. The last value is 8589934595, whose
      // low bits are 3: the item shows 3, the text the whole number.
      case 9: out = logPrintf(9, NL_LOG_ITEMS, 200, 5, 42, 2.5, (1L << 33) | 3); break;
    }
    // Without this check a short result would make the later substr, which starts behind the
    // items, throw.
    ASSERT_GE(out.size(), c.items.size()) << c.name;
    EXPECT_EQ(out.substr(0, c.items.size()), c.items) << c.name;
    // The printed form of %p is left to the C library, so the text of message 3 is not compared.
    if (c.msgNum != 3) {
      EXPECT_EQ(out.substr(c.items.size()), c.text) << c.name;
    }
    EXPECT_EQ(record_.insertCount, c.inserts) << c.name;
  }
}

TEST_F(LogRecord, SeverityCodes) {
  // The severities run T, I, W, E, S, K, R, Z: the first five have codes of their own, the last
  // three give 0.
  const struct {
    unsigned msgNum;
    int code;
  } cases[] = {{10, 7}, {1, 2}, {11, 3}, {8, 4}, {12, 5}, {13, 0}, {14, 0}, {7, 0}};
  for (const auto &c : cases) {
    // Messages 7 and 8 take an int first; the others take nothing or a string first.
    if (c.msgNum == 7 || c.msgNum == 8)
      logPrintf(c.msgNum, NL_LOG_ITEMS, 200, 1, "a");
    else
      logPrintf(c.msgNum, NL_LOG_ITEMS, 200, "a", 1);
    EXPECT_EQ(record_.severityCode, c.code) << c.msgNum;
  }
}

TEST_F(LogRecord, ChecksTheSpaceBeforeWriting) {
  Trace[TR_ERROR] = 1;
  CapturedStream trace;
  traceTo(trace.stream());
  EXPECT_EQ(logPrintf(1, NL_LOG_ITEMS, 29, "x", 7).size(), 29u);
  EXPECT_EQ(result_, 29);
  // The sizes are one byte short of the whole, less than the 13 bytes of items, less than one item
  // head, and nothing. Each must give 0, and the empty hook list shows that the space is checked
  // before the text goes to any destination.
  for (uint32_t available : {28u, 12u, 3u, 0u}) {
    logPrintf(1, NL_LOG_ITEMS | NL_LOG_HOOK, available, "x", 7);
    EXPECT_EQ(result_, 0) << available;
  }
  EXPECT_NE(trace.text().find("nlLogPrintf(): msgSize(29) greater than avail(28); returning.\n"),
            std::string::npos);
  EXPECT_TRUE(hookCalls().empty());
}

TEST_F(LogRecord, WithoutItemsOnlyTheText) {
  EXPECT_EQ(logPrintf(11, 0, 100, "a"), "ERQ0011W disk a");
  // The text length is set even without NL_LOG_ITEMS, but the insert count and severity code keep
  // their marks of 99.
  EXPECT_EQ(record_.textLength, 15);
  EXPECT_EQ(record_.insertCount, 99);
  EXPECT_EQ(record_.severityCode, 99);
}

TEST_F(LogRecord, FlagsChooseTheOtherDestinations) {
  CapturedStream log;
  logSetStream(log.stream());
  CapturedStream schedule;
  logSetSchedStream(schedule.stream());
  getNlsGlobalObjectHandle()->schedulerFlag = 1;
  std::string out;
  {
    CapturedDescriptor stdoutCapture(STDOUT_FILENO);
    // NL_LOG_NEWLINE affects the other destinations only: the stream, the log and the hook get a
    // line end, the caller's buffer does not.
    out = logPrintf(11, NL_LOG_NEWLINE | NL_LOG_STDOUT | NL_LOG_ERRORLOG | NL_LOG_HOOK, 100, "a");
    EXPECT_EQ(stdoutCapture.text(), "ERQ0011W disk a\n");
  }
  EXPECT_EQ(out, "ERQ0011W disk a");
  EXPECT_EQ(log.text(), "ERQ0011W disk a\n");
  EXPECT_EQ(schedule.text(), "ERQ0011W disk a\n");
  ASSERT_EQ(hookCalls().size(), 1u);
  EXPECT_EQ(hookCalls()[0], std::make_pair(int{NL_SEV_W}, std::string("ERQ0011W disk a\n")));

  getNlsGlobalObjectHandle()->schedulerFlag = 0;
  // With no flags the text goes to the buffer alone, so the log and the hook list must stay as the
  // first call left them.
  logPrintf(11, 0, 100, "b");
  EXPECT_EQ(log.text(), "ERQ0011W disk a\n");
  EXPECT_EQ(hookCalls().size(), 1u);
}

TEST_F(LogRecord, AMessageThatCannotBeHad) {
  EXPECT_EQ(logPrintf(20, NL_LOG_ITEMS, 100), "");
  EXPECT_EQ(result_, 0);
  // The placeholder stays in the message buffer but is not copied out as if it were a message.
  EXPECT_STREQ(instance()->msgBuffer, "?????");
}

TEST_F(LogRecord, TheResultIsModulo65536) {
  std::string big(65000, 's');
  std::string out = logPrintf(11, NL_LOG_ITEMS, 70000, big.c_str());
  // The item takes 65004 bytes and the text is cut to 3583, 68587 in all; modulo 65536 that leaves
  // 3051, so out holds only the first 3051 bytes written.
  EXPECT_EQ(result_, (65004 + 3583) & 0xFFFF);
  EXPECT_EQ(out.substr(0, 4), bytes({0xFD, 0xEC, 0, 5}));
  std::string tooLong(65532, 's');  // its item length would not fit 16 bits
  // With its head the item would be 65536 bytes, one more than its length field can hold.
  logPrintf(11, NL_LOG_ITEMS, 200000, tooLong.c_str());
  EXPECT_EQ(result_, 0);
}

TEST_F(LogRecord, TraceLines) {
  Trace[TR_ENTER] = Trace[TR_EVENT] = Trace[TR_TEST] = 1;
  CapturedStream trace;
  traceTo(trace.stream());
  logPrintf(1, NL_LOG_ITEMS, 100, "x", 7);
  logPrintf(4, NL_LOG_ITEMS, 100, 5u);
  logPrintf(5, NL_LOG_ITEMS, 100, 'c');
  logPrintf(9, NL_LOG_ITEMS, 200, 5, 42, 2.5, 3L);
  logPrintf(8, NL_LOG_ITEMS, 100, 7, "y");
  // Plain texts take the "fastpath", which announces each insert, and ordered ones the other
  // branch. The width 5 of message 9 is consumed without a line, and its long is traced as an int.
  EXPECT_EQ(trace.text(),
            "Enter: nlLogPrintf\n"
            "nlLogPrintf: msg number = 1\n"
            "fastpath\n"
            "parsing out inserts:\n"
            "   found string 'x'\n"
            "parsing out inserts:\n"
            "   found int '7'\n"
            "Enter: nlLogPrintf\n"
            "nlLogPrintf: msg number = 4\n"
            "fastpath\n"
            "parsing out inserts:\n"
            "   found short '5'\n"
            "Enter: nlLogPrintf\n"
            "nlLogPrintf: msg number = 5\n"
            "fastpath\n"
            "parsing out inserts:\n"
            "   found char 'c'\n"
            "Enter: nlLogPrintf\n"
            "nlLogPrintf: msg number = 9\n"
            "non-fastpath\n"
            "found int '42'\n"
            "found fdouble\n"
            "found int '3'\n"
            "Enter: nlLogPrintf\n"
            "nlLogPrintf: msg number = 8\n"
            "non-fastpath\n"
            "found int '7'\n"
            "found string 'y'\n");
}

TEST_F(LogRecord, UnsupportedItemTypeWritesTheHeadAlone) {
  Trace[TR_EVENT] = 1;
  CapturedStream trace;
  traceTo(trace.stream());
  // The 0xEE filler shows where writing stops: the head gives length 4 and type 9, and the fifth
  // byte must be unchanged.
  unsigned char item[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(nlInsertItem(item, 9, nullptr, 1), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(item), 5), bytes({0, 4, 0, 9, 0xEE}));
  EXPECT_EQ(trace.text(), "nlInsertItem: unsupported type 9\n");
}

}  // namespace
