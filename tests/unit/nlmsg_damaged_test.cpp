// Damaged repository files: every length read from the file is checked
// against the file and the message buffer, so a truncated or garbled file
// gives the reader's failure message and "?????", never an overrun.
#include <string>

#include "nlmsg_support.h"

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// A header, one index unit naming message 1 at `unit`, then `message` at unit 3.
std::string repository(const std::string &message, int unit = 3) {
  std::string file(128, '\0');
  file.replace(0, 4, "1R3V");
  file[20] = file[21] = file[22] = 1;
  file[64] = static_cast<char>(unit);
  return file + message;
}

// One record of severity Z holding the text piece.
std::string record(const std::string &piece) {
  return bytes({static_cast<int>(piece.size() & 0xFF), static_cast<int>(piece.size() >> 8)}) + piece;
}

std::string ordered(const std::string &body) { return record(bytes({0}) + body); }

struct DamageCase {
  const char *name;
  std::string file;
  const char *failure;  // the start of the failure message
};

class DamagedRepository : public MessageFixture {};

TEST_F(DamagedRepository, GivesTheReadersFailure) {
  std::string chain;
  for (int i = 0; i < 8; ++i) chain += bytes({0xFF, 0x81}) + std::string(511, 'a');
  const DamageCase cases[] = {
      {"index cut short", repository("").substr(0, 65), "ERQ0105E"},
      {"unit beyond the file", repository(record(bytes({1}) + "x"), 50), "ERQ0107E"},
      {"record header cut short", repository(bytes({5})), "ERQ0107E"},
      {"response cut short", repository(bytes({0x03, 0x0A}) + "ab"), "ERQ0119E"},
      {"text cut short", repository(bytes({0xC8, 0x00}) + "0123456789"), "ERQ0108E"},
      {"chain longer than the buffer", repository(chain), "ERQ0108E"},
      {"empty text", repository(record("")), "ERQ0108E"},
      {"printf text with %n", repository(record(bytes({1}) + "count%n" + bytes({0}))), "ERQ0108E"},
      {"printf text with a star", repository(record(bytes({1}) + "%*d" + bytes({0}))), "ERQ0108E"},
      {"printf text with %Lf", repository(record(bytes({1}) + "%Lf" + bytes({0}))), "ERQ0108E"},
      {"ordered: no insert count", repository(record(bytes({0}))), "ERQ0108E"},
      {"ordered: 16 inserts", repository(ordered(bytes({16}))), "ERQ0108E"},
      {"ordered: 15 inserts in 3 bytes", repository(ordered(bytes({15, 0}))), "ERQ0108E"},
      {"ordered: order byte out of range",
       repository(ordered(bytes({1, 5, 0, 0}) + "%s" + bytes({0}) + "a" + bytes({0}) + "b" + bytes({0}))),
       "ERQ0108E"},
      {"ordered: an insert named twice",
       repository(ordered(bytes({2, 0, 0, 0, 0}) + "%s" + bytes({0, 0, 0}) + "%s" + bytes({0, 0, 0, 0}))),
       "ERQ0108E"},
      {"ordered: descriptor cut short", repository(ordered(bytes({1, 0, 0}))), "ERQ0108E"},
      {"ordered: value type 9",
       repository(ordered(bytes({1, 0, 0, 9}) + "%s" + bytes({0, 0, 0}))), "ERQ0108E"},
      {"ordered: three extra arguments",
       repository(ordered(bytes({1, 0, 3, 1}) + "%d" + bytes({0, 0, 0}))), "ERQ0108E"},
      {"ordered: %n as a format",
       repository(ordered(bytes({1, 0, 0, 1}) + "%n" + bytes({0, 0, 0}))), "ERQ0108E"},
      {"ordered: string format for an int",
       repository(ordered(bytes({1, 0, 0, 1}) + "%s" + bytes({0, 0, 0}))), "ERQ0108E"},
      {"ordered: two conversions in one format",
       repository(ordered(bytes({1, 0, 0, 1}) + "%d%d" + bytes({0, 0, 0}))), "ERQ0108E"},
      {"ordered: extra argument without a star",
       repository(ordered(bytes({1, 0, 1, 1}) + "%d" + bytes({0, 0, 0}))), "ERQ0108E"},
      {"ordered: segments missing", repository(ordered(bytes({1, 0, 0, 1}) + "%d" + bytes({0}) + "seg0")),
       "ERQ0108E"},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(nlinit(keep(writeFile("damaged.txt", c.file)), 10, nullptr), 0);
    hookCalls().clear();
    EXPECT_STREQ(nlmessage(1, "a", "b"), "?????");
    EXPECT_EQ(lastFailure().rfind(c.failure, 0), 0u) << lastFailure();
    EXPECT_EQ(instance()->cacheHead, nullptr);
  }
}

TEST_F(DamagedRepository, AWellFormedHandWrittenMessageLoads) {
  // The same layout as the cases above, undamaged: the cases fail for their
  // damage alone.
  std::string file = repository(ordered(bytes({1, 0, 0, 1}) + "%d" + bytes({0}) + "<" + bytes({0}) + ">" +
                                        bytes({0})));
  ASSERT_EQ(nlinit(keep(writeFile("good.txt", file)), 10, nullptr), 0);
  EXPECT_STREQ(nlmessage(1, 42), "<42>");
}

TEST_F(DamagedRepository, TheLastResponseStringOfTheChainWins) {
  // Three records of severity I: "yes" on the first, "n" on the second,
  // none on the third; the pieces join into one text behind one prefix.
  std::string chain = bytes({0x06, 0xC6}) + "yes" + bytes({1}) + "Go on" +  // more, I, 3, 6
                      bytes({0x01, 0xC2}) + "n" + "?" +                      // more, I, 1, 1
                      bytes({0x02, 0x40}) + " " + bytes({0});                // I, 0, 2
  ASSERT_EQ(nlinit(keep(writeFile("chain.txt", repository(chain))), 10, nullptr), 0);
  char response[NL_RESPONSE_SIZE] = "x";
  EXPECT_EQ(nlresponse(1, response), 0);
  EXPECT_STREQ(response, "n");
  EXPECT_STREQ(nlmessage(1), "ERQ0001I Go on? ");
}

}  // namespace
