// CANCEL RESTORE as a user types it, against the stand-in's restartable
// restores: the listing, the choice (quit, a number beyond the list, the
// end of input) and the CancelRestore verb for the chosen restore. RESTART
// RESTORE is tested with the restore driver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bigendian.h"
#include "kvoc_support.h"
#include "layouts.h"

using namespace kvoctest;

namespace {

constexpr uint32_t verbRestoreQry = 98;
constexpr uint32_t verbCancelRestore = 100;

std::vector<peer::Bytes> receivedVerbs(peer::Server &server, uint32_t code) {
  std::vector<peer::Bytes> verbs;
  for (const peer::TranscriptEntry &entry : server.transcript().entries())
    if (entry.direction == peer::Direction::received && entry.code == code) verbs.push_back(entry.bytes);
  return verbs;
}

std::vector<uint32_t> idsOf(const std::vector<peer::RestartableRestore> &records) {
  std::vector<uint32_t> ids;
  for (const peer::RestartableRestore &record : records) ids.push_back(record.id);
  return ids;
}

// The listing of n restartable restores: the header, then a block of
// lines for each.
Numbers listing(int blocks, const Numbers &tail) {
  Numbers numbers = {11560};
  for (int each = 0; each < blocks; ++each) numbers.insert(numbers.end(), {11561, 11562, 11563, 11564});
  numbers.insert(numbers.end(), tail.begin(), tail.end());
  return numbers;
}

// ---- CANCEL RESTORE ----------------------------------------------------------------

struct CancelCase {
  const char *name;
  int restartables;
  std::string input;
  int status;
  Numbers standardOutput;
  Numbers standardError;
  int cancelled;  // the number (from 1) of the restore the server dropped, 0 for none
};

class CancelRestore : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelRestore, ChoiceAndVerb) {
  const CancelCase &c = GetParam();
  Peer peer(configuration());
  Installation installation(peer.port());
  for (int each = 0; each < c.restartables; ++each)
    peer.server().addRestartable({"ALPHA", "/home", "/home/u" + std::to_string(each) + "/*", ""});
  std::vector<peer::RestartableRestore> before = peer.server().store().restartables("ALPHA");
  ASSERT_EQ(before.size(), static_cast<size_t>(c.restartables));

  Outcome outcome = installation.run({"cancel", "restore", "-password=SECRET1"}, c.input);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << "--\n" << outcome.err;
  EXPECT_TRUE(inOrder(messagesIn(outcome.out), c.standardOutput)) << outcome.out;
  EXPECT_TRUE(inOrder(messagesIn(outcome.err), c.standardError)) << outcome.err;
  EXPECT_EQ(count(messagesIn(outcome.err), 1511), count(c.standardError, 1511)) << outcome.err;

  std::vector<peer::Bytes> verbs = receivedVerbs(peer.server(), verbCancelRestore);
  std::vector<uint32_t> left = idsOf(peer.server().store().restartables("ALPHA"));
  if (c.cancelled == 0) {
    EXPECT_TRUE(verbs.empty());
    EXPECT_EQ(left, idsOf(before));
    return;
  }
  // The verb names the chosen restore by its id and start date.
  ASSERT_EQ(verbs.size(), 1u);
  const peer::RestartableRestore &chosen = before[static_cast<size_t>(c.cancelled - 1)];
  ASSERT_GE(verbs[0].size(), 15u);
  EXPECT_EQ(GetFour(verbs[0].data() + 4), chosen.id);
  EXPECT_TRUE(std::equal(chosen.started.begin(), chosen.started.end(), verbs[0].begin() + 8));
  std::vector<uint32_t> expected = idsOf(before);
  expected.erase(expected.begin() + (c.cancelled - 1));
  EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CancelRestore,
    ::testing::Values(CancelCase{"NoneRestartable", 0, "", 121, {11046}, {}, 0},
                      CancelCase{"SecondChosen", 2, "2\n", 0, listing(2, {11328}), {}, 2},
                      CancelCase{"FirstChosen", 2, "1\n", 0, listing(2, {11328}), {}, 1},
                      CancelCase{"Quit", 2, "q\n", 101, listing(2, {11328}), {1074}, 0},
                      CancelCase{"EndOfInputQuits", 2, "", 101, listing(2, {11328}), {1074}, 0},
                      CancelCase{"NumberBeyondTheListAsksAgain", 2, "5\n2\n", 0, listing(2, {11328, 11328}), {1511}, 2},
                      CancelCase{"ZeroAsksAgain", 2, "0\nq\n", 101, listing(2, {11328, 11328}), {1511, 1074}, 0},
                      // Twelve characters: the first ten alone would read as 1.
                      CancelCase{"NumberLongerThanTheAnswerAsksAgain", 2, "000000000012\nq\n", 101,
                                 listing(2, {11328, 11165}), {1074}, 0},
                      // A line too long to be read whole: its first part would read as 1.
                      CancelCase{"NumberBeyondALongLineAsksAgain", 2, std::string(78, ' ') + "12\nq\n", 101,
                                 listing(2, {11328, 11165}), {1074}, 0}),
    [](const ::testing::TestParamInfo<CancelCase> &info) { return std::string(info.param.name); });

// The server refuses to drop a restore it no longer holds: its reason is
// the command's result.
TEST(CancelRestoreRefused, ServersReasonIsTheResult) {
  Peer peer(configuration());
  Installation installation(peer.port());
  peer.server().addRestartable({"ALPHA", "/home", "/home/u/*", ""});
  RunningProgram program(installation, {"cancel", "restore", "-password=SECRET1"});
  ASSERT_TRUE(program.waitForOutput(11328));
  std::vector<peer::RestartableRestore> kept = peer.server().store().restartables("ALPHA");
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(peer.server().store().removeRestartable("ALPHA", kept[0].id, kept[0].started));
  program.type("1\n");
  Outcome outcome = program.finish();
  EXPECT_EQ(outcome.status, peer::layouts::reasonNoMatch) << outcome.out << outcome.err;
  EXPECT_EQ(receivedVerbs(peer.server(), verbCancelRestore).size(), 1u);
}

// A failed sign-on is reported and is the result; nothing is asked of the
// server's restartable restores.
TEST(CancelRestoreSignOn, FailureIsReportedAndReturned) {
  Peer peer(configuration());
  Installation installation(peer.port());
  peer.server().addRestartable({"ALPHA", "/home", "/home/u/*", ""});
  Outcome outcome = installation.run({"cancel", "restore", "-password=WRONG"});
  EXPECT_EQ(outcome.status, 137) << outcome.out << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.out + outcome.err), 1025)) << outcome.out << outcome.err;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 11560)) << outcome.out;
  EXPECT_TRUE(receivedVerbs(peer.server(), verbRestoreQry).empty());
  EXPECT_EQ(peer.server().store().restartables("ALPHA").size(), 1u);
}

// In the loop the session goes on after the cancel: the next CANCEL
// RESTORE lists what is left.
TEST(CancelRestoreInTheLoop, NextCommandSeesWhatIsLeft) {
  Peer peer(configuration());
  Installation installation(peer.port());
  for (int each = 0; each < 2; ++each)
    peer.server().addRestartable({"ALPHA", "/home", "/home/u" + std::to_string(each) + "/*", ""});
  Outcome outcome = installation.run({"loop", "-password=SECRET1"}, "cancel restore\n1\ncancel restore\n1\ncancel restore\nquit\n");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  Numbers shown = messagesIn(outcome.out);
  EXPECT_TRUE(inOrder(shown, {11560, 11561, 11561, 11328, 11560, 11561, 11328, 11046})) << outcome.out;
  EXPECT_EQ(count(shown, 11561), 3u) << outcome.out;
  EXPECT_EQ(receivedVerbs(peer.server(), verbCancelRestore).size(), 2u);
  EXPECT_TRUE(peer.server().store().restartables("ALPHA").empty());
}

}  // namespace
