/*
 * Checks TransErrno, which turns an errno value and the name of the failing call into a return
 * code. A fixture redirects trace and log output into captured streams, so a test can compare the
 * code and the exact text written. The table of named values drives two tests: its entries must
 * map silently to their codes, and the remaining values from 1 up to the table size must give
 * RC_UNEXPECTED_ERROR with one log line. Further tests cover the last entry, values outside the
 * table, and the order of trace and log lines.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "errno_trans.h"
#include "kvtypes.h"
#include "support.h"
#include "trace.h"

namespace {

// Trace and log output captured, every trace class off.
class TransErrnoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Trace is a global array shared by the whole program, so its switches are copied here and put
    // back in TearDown. Otherwise a class switched on by one test would leak into the next.
    std::memcpy(savedTrace_, Trace, sizeof Trace);
    std::memset(Trace, 0, sizeof Trace);
    traceTo(trace_.stream());
    logSetStream(log_.stream());
  }
  void TearDown() override {
    // The streams are detached before the captured members are destroyed, so that later output
    // does not go to a stream that no longer exists.
    traceTo(nullptr);
    logSetStream(nullptr);
    std::memcpy(Trace, savedTrace_, sizeof Trace);
  }

  CapturedStream trace_;
  CapturedStream log_;

 private:
  uint8_t savedTrace_[TRACE_CLASS_COUNT];
};

struct NamedErrno {
  const char *name;
  int value;
  int returnCode;
};

// The # operator keeps the spelling while the second use expands to the number, so NAMED(ENOENT,
// 104) becomes {"ENOENT", ENOENT, 104}.
#define NAMED(name, code) {#name, name, code}

// The errno values with a code of their own, by name.
const NamedErrno namedErrnos[] = {
    NAMED(E2BIG, 102),        NAMED(ENOMEM, 102),       NAMED(ENOENT, 104),    NAMED(ENODEV, 104),
    NAMED(EPERM, 106),        NAMED(EACCES, 106),       NAMED(ENOTDIR, 106),   NAMED(EISDIR, 106),
    NAMED(EROFS, 106),        NAMED(EDEADLOCK, 106),    NAMED(EEXIST, 108),    NAMED(ENOSPC, 111),
    NAMED(EAGAIN, 112),       NAMED(ETXTBSY, 116),      NAMED(ELOOP, 118),     NAMED(ENAMETOOLONG, 119),
    NAMED(EREMOTE, 163),      NAMED(EIO, 164),          NAMED(ENFILE, 164),    NAMED(EMFILE, 164),
    NAMED(ENOTEMPTY, 164),    NAMED(ECONNREFUSED, 164), NAMED(EHOSTDOWN, 164), NAMED(EHOSTUNREACH, 164),
    NAMED(EFBIG, 166),        NAMED(ESTALE, 171),
};

#undef NAMED

TEST_F(TransErrnoTest, EveryNamedErrnoGivesItsCodeWithoutLogging) {
  for (const NamedErrno &named : namedErrnos) {
    SCOPED_TRACE(named.name);
    EXPECT_EQ(TransErrno(named.value, "open"), named.returnCode);
  }
  EXPECT_EQ(log_.text(), "");
  EXPECT_EQ(trace_.text(), "");
}

TEST_F(TransErrnoTest, ZeroIsSuccessAndAliasesShareTheirCode) {
  EXPECT_EQ(TransErrno(0, "open"), RC_OK);
  EXPECT_EQ(TransErrno(ENOENT, "open"), RC_NOT_FOUND);
  // Other names of the same values on this host.
  EXPECT_EQ(TransErrno(EDEADLK, "open"), RC_ACCESS_DENIED);
  EXPECT_EQ(TransErrno(EWOULDBLOCK, "open"), RC_TRY_AGAIN);
  EXPECT_EQ(log_.text(), "");
}

// Every other value of the table, the old platform's unnamed 144 and 499
// among them, is unexpected and logged with the call's name.
TEST_F(TransErrnoTest, EveryOtherValueIsUnexpectedAndLogged) {
  // A set of numbers is used because the loop below runs over values, and two names may share one
  // number.
  std::set<int> named;
  for (const NamedErrno &entry : namedErrnos) named.insert(entry.value);
  for (int value = 1; value < ERRNO_TABLE_SIZE; value++) {
    if (named.count(value)) continue;
    SCOPED_TRACE(value);
    // The log accumulates over the loop, so each round compares just the text added since this
    // snapshot.
    std::string before = log_.text();
    EXPECT_EQ(TransErrno(value, "read"), RC_UNEXPECTED_ERROR);
    EXPECT_EQ(log_.text().substr(before.size()),
              "TransErrno: Unexpected error from read, errno = " + std::to_string(value) + "\n");
  }
  EXPECT_EQ(trace_.text(), "");
}

TEST_F(TransErrnoTest, LastEntryIsUnexpected) {
  EXPECT_EQ(TransErrno(500, "stat"), RC_UNEXPECTED_ERROR);
  EXPECT_EQ(log_.text(), "TransErrno: Unexpected error from stat, errno = 500\n");
}

TEST_F(TransErrnoTest, ValuesBeyondTheTableAreLogged) {
  // 501 is the first value past the last entry, 500. The negative values must take the same path
  // and not index the table from below.
  const int values[] = {501, 4096, INT_MAX, -1, INT_MIN};
  std::string expected;
  for (int value : values) {
    EXPECT_EQ(TransErrno(value, "lstat"), RC_UNEXPECTED_ERROR) << value;
    expected += "TransErrno: Larger than errno in lstat, errno = " + std::to_string(value) + "\n";
  }
  EXPECT_EQ(log_.text(), expected);
  EXPECT_EQ(trace_.text(), "");
}

TEST_F(TransErrnoTest, TracesEveryTranslationUnderFileOpsOrError) {
  for (int traceClass : {TR_FILEOPS, TR_ERROR}) {
    SCOPED_TRACE(traceClass);
    // A fresh stream for each round keeps the first class's lines out of the comparison for the
    // second.
    CapturedStream trace;
    traceTo(trace.stream());
    Trace[traceClass] = 1;
    EXPECT_EQ(TransErrno(ENOENT, "open"), RC_NOT_FOUND);
    EXPECT_EQ(TransErrno(0, "close"), RC_OK);
    EXPECT_EQ(trace.text(),
              "TransErrno: Received error from open, errno = 2, rc = 104\n"
              "TransErrno: Received error from close, errno = 0, rc = 0\n");
    // Switched off again so that the next round proves its own class is enough to produce the
    // lines.
    Trace[traceClass] = 0;
  }
}

TEST_F(TransErrnoTest, LoggedLinesAlsoReachTheTraceBeforeTheTranslation) {
  Trace[TR_FILEOPS] = 1;
  EXPECT_EQ(TransErrno(500, "write"), RC_UNEXPECTED_ERROR);
  EXPECT_EQ(TransErrno(501, "write"), RC_UNEXPECTED_ERROR);
  EXPECT_EQ(trace_.text(),
            "TransErrno: Unexpected error from write, errno = 500\n"
            "TransErrno: Received error from write, errno = 500, rc = 131\n"
            "TransErrno: Larger than errno in write, errno = 501\n"
            "TransErrno: Received error from write, errno = 501, rc = 131\n");
  // The log receives the two complaints but not the "Received error" lines, which belong to the
  // trace alone.
  EXPECT_EQ(log_.text(),
            "TransErrno: Unexpected error from write, errno = 500\n"
            "TransErrno: Larger than errno in write, errno = 501\n");
}

}  // namespace
