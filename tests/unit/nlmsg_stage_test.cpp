// The staged repository and the generated signatures: every message of
// build/stage/kvcameng.txt loads and formats with arguments of its
// signature, and NL_CHECKED refuses calls that do not match.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "nlmsg_support.h"
#include "nlmsgcheck.h"

namespace {

// The messages the foundation and its neighbours need are in the source.
constexpr unsigned kRequired[] = {
    1823,  1824,  1825,  1826,  1830,  11000, 11025, 11174, 11230, 11231, 11232, 11233, 11234,
    11284, 11285, 11286, 11287, 11288, 11289, 11339, 20279, 21335, 21150, 21151, 21152, 21153,
    21154, 21155, 21156, 21157, 21158, 21159, 21160, 21161, 21162, 21163, 21650, 21651, 21652,
};

// Evaluated by the compiler, so removing a required message from the source breaks the build
// rather than a test run. A negative index from nlFindSignature means the number has no signature.
constexpr bool allRequiredPresent() {
  for (unsigned number : kRequired)
    if (nlFindSignature(number) < 0) return false;
  return true;
}
static_assert(allRequiredPresent());
static_assert(nlMsgSignatures[nlFindSignature(11000)].severity == 'I');

// The checks that NL_CHECKED makes, seen as values.
static_assert(nlMsgArgsMatch<1823, const char *>());
static_assert(nlMsgArgsMatch<1823, char *>());
// Message 1823 takes one string: a missing, surplus or wrongly typed argument is refused, and so
// is a pointer to unsigned char.
static_assert(!nlMsgArgsMatch<1823>());
static_assert(!nlMsgArgsMatch<1823, int>());
static_assert(!nlMsgArgsMatch<1823, const char *, int>());
static_assert(!nlMsgArgsMatch<1823, const unsigned char *>());
static_assert(nlMsgArgsMatch<1824>());
// A number without a signature does not match even an empty argument list.
static_assert(!nlMsgArgsMatch<9999>());
static_assert(nlMsgArgsMatch<11339, unsigned long>());
static_assert(nlMsgArgsMatch<11339, long long>());
// An unsigned is narrower than the 64-bit value that the conversion reads, and variadic passing
// does not widen it.
static_assert(!nlMsgArgsMatch<11339, unsigned>());
// A float is accepted because a variadic call promotes it to double; an int is not converted and
// is refused.
static_assert(nlMsgArgsMatch<20279, double, float>());
static_assert(!nlMsgArgsMatch<20279, double, int>());
static_assert(nlMsgArgsMatch<21151, int, int32_t>());
static_assert(nlMsgArgsMatch<21151, unsigned short, char>());
static_assert(!nlMsgArgsMatch<21151, int, long>());
static_assert(!nlMsgArgsMatch<21151, int, double>());
static_assert(nlMsgArgsMatch<21159, const char *, int>());

enum smallEnum { SMALL_ONE = 1 };
// An unscoped enum and a bool both promote to int, so they fit an 'i'.
static_assert(nlMsgArgsMatch<21154, smallEnum>());
static_assert(nlMsgArgsMatch<21154, bool>());

// A sample value for each signature letter.
template <char Letter>
struct Sample;
template <>
struct Sample<'i'> {
  static int value() { return 7; }
};
template <>
struct Sample<'l'> {
  static long value() { return 1L << 40; }
};
template <>
struct Sample<'d'> {
  static double value() { return 2.5; }
};
template <>
struct Sample<'s'> {
  static const char *value() { return "sample"; }
};
template <>
struct Sample<'p'> {
  static void *value() { return &sampleTarget; }
  static int sampleTarget;
};
// The member is not inline, so it needs this definition outside the class before its address can
// be taken.
int Sample<'p'>::sampleTarget;

int logPrintf(NlsLogRecord *record, unsigned char *output, uint32_t available, ...) {
  va_list args;
  va_start(args, available);
  int result = nlLogPrintf(record, output, available, args);
  va_end(args);
  return result;
}

class StagedRepository : public MessageFixture {
 protected:
  void SetUp() override {
    MessageFixture::SetUp();
    ASSERT_EQ(nlinit(KVO_STAGE_DIR "/kvcameng.txt", 50, nullptr), 0) << lastFailure();
    // Whatever loading reported is dropped here, since formatOne takes any hook call as a failed
    // message.
    hookCalls().clear();
  }

  template <size_t Index, size_t... Letter>
  void formatOne(std::index_sequence<Letter...>) {
    // The signature must be a constant expression, because its letters are used as template
    // arguments to choose the sample types.
    constexpr const nlMsgSignature &signature = nlMsgSignatures[Index];
    SCOPED_TRACE("message " + std::to_string(signature.number));
    char buffer[NL_MSG_BUFFER_SIZE];
    // One sample per signature letter is passed, with exactly the type the signature promises. The
    // returned length leaves out the prefix, hence the added NL_PREFIX_LENGTH in the check below.
    int length = nlsprintf(buffer, signature.number, Sample<signature.args[Letter]>::value()...);
    EXPECT_GT(length, 0);
    EXPECT_TRUE(hookCalls().empty()) << hookCalls().back().second;
    const char *severity = std::strchr(nlSeverityLetters, signature.severity);
    ASSERT_NE(severity, nullptr);
    // The position of the letter in nlSeverityLetters is the numeric severity that nlHasPrefix
    // expects.
    if (nlHasPrefix(static_cast<unsigned>(severity - nlSeverityLetters))) {
      char prefix[16];
      // The prefix has room for four digits, so only the last four of the number appear: 11025 is
      // shown as 1025.
      std::snprintf(prefix, sizeof prefix, "ERQ%04u%c ", signature.number % 10000u, signature.severity);
      EXPECT_EQ(std::string(buffer, NL_PREFIX_LENGTH), prefix);
      EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(length) + NL_PREFIX_LENGTH);
    } else {
      EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(length));
    }
    // A percent left over would be an insert that was not replaced. A message that shows a real
    // percent sign would fail here too.
    EXPECT_EQ(std::strchr(buffer, '%'), nullptr) << buffer;

    NlsLogRecord record = {signature.number, 0, 0, 0, NL_LOG_ITEMS};
    unsigned char output[2 * NL_MSG_BUFFER_SIZE];
    EXPECT_GT(logPrintf(&record, output, sizeof output, Sample<signature.args[Letter]>::value()...), 0);
    // Star arguments have a signature letter but are not counted as inserts, so this equality
    // holds only while no staged message uses a star.
    EXPECT_EQ(record.insertCount, sizeof...(Letter));
  }

  // The fold calls formatOne once per table entry, each time with a letter sequence as long as
  // that entry's signature, so new messages are covered without a change here.
  template <size_t... Index>
  void formatAll(std::index_sequence<Index...>) {
    (formatOne<Index>(std::make_index_sequence<nlSignatureLength(nlMsgSignatures[Index].args)>{}), ...);
  }
};

TEST_F(StagedRepository, EveryMessageFormatsWithItsSignature) {
  constexpr size_t count = sizeof nlMsgSignatures / sizeof nlMsgSignatures[0];
  formatAll(std::make_index_sequence<count>{});
}

TEST_F(StagedRepository, CheckedCallsEvaluateTheirArgumentsOnce) {
  int handle = 0;
  char buffer[NL_MSG_BUFFER_SIZE];
  EXPECT_GT(nlsprintf(buffer, NL_CHECKED(21154, ++handle)), 0);
  // The handle would be 2 if the macro also evaluated its arguments for the type check.
  EXPECT_EQ(handle, 1);
  EXPECT_STREQ(buffer, "Destroying memory pool 1.\n");
  // 62 counts the text and its line end but not the nine prefix characters that the hook sees.
  EXPECT_EQ(nlprintf(NL_CHECKED(11025, "00:00:05")), 62);
  EXPECT_EQ(hookCalls().back().second, "ERQ1025I Waiting 00:00:05 before the next attempt to reach the server.\n");
}

TEST_F(StagedRepository, ShowsTheBannerWithItsPrefix) {
  nlprintf(NL_CHECKED(11000, 3, 1, 0, 8, " "));
  ASSERT_EQ(hookCalls().size(), 1u);
  EXPECT_EQ(hookCalls()[0].first, NL_SEV_I);
  EXPECT_EQ(hookCalls()[0].second.substr(0, 9), "ERQ1000I ");
}

TEST_F(StagedRepository, OrderedInsertsOfTheTraceStart) {
  char buffer[NL_MSG_BUFFER_SIZE];
  // The date is argument 1 and the time argument 2, while the text shows the time first.
  nlsprintf(buffer, NL_CHECKED(11289, "12/31/2026", "23:59:00"));
  EXPECT_STREQ(buffer, "Tracing started at 23:59:00 on 12/31/2026.\n");
}

}  // namespace
