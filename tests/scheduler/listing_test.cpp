// QUERY SCHEDULE as a user runs it against the stand-in: each schedule of
// the node shown field by field, the message for a node without schedules,
// and a listing that breaks off.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kvoc_support.h"

using namespace kvoctest;

namespace {

// 2026-01-01 00:00:00 UTC.
constexpr time_t windowStart = 1767225600;

// The repository of the numbered messages with plain words for the texts
// that the listing inserts into its own lines (action names, interval
// units, weekdays), so that every line of the listing stays one line.
std::string listingRepository(const std::map<unsigned, std::string> &words) {
  std::istringstream numbered(numberedSource());
  std::string source;
  for (std::string line; std::getline(numbered, line);) {
    size_t blank = line.find(' ');
    unsigned number = 0;
    if (blank != std::string::npos && line.find_first_not_of("0123456789") == blank)
      number = static_cast<unsigned>(std::stoul(line.substr(0, blank)));
    auto word = words.find(number);
    if (word != words.end()) line = std::to_string(number) + " Z \"" + word->second + "\"";
    source += line + "\n";
  }
  return source;
}

const std::map<unsigned, std::string> listingWords = {
    {11042, "Selective"}, {11170, "Command"}, {11066, "unit1"},  {11068, "units1"}, {11072, "unit3"},
    {11048, "units3"},      {11052, "unit5"},   {11031, "units5"}, {11057, "weekday6"}, {11058, "weekday0"},
};

// The lines "message N|value" (or "message N") of the output, in order.
std::vector<std::string> messageLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    if (line.rfind("message ", 0) == 0) lines.push_back(line);
  return lines;
}

std::string listedDate(time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%4d %02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                local.tm_hour, local.tm_min);
  return text;
}

// The node's lines of the stand-in and the rows given.
std::vector<std::string> withRows(const std::vector<std::string> &rows) {
  std::vector<std::string> lines = configuration();
  lines.insert(lines.end(), rows.begin(), rows.end());
  return lines;
}

Installation listingInstallation(uint16_t port) {
  Installation installation(port);
  EXPECT_EQ(writeRepository(installation.dir().file("kvcameng.txt"), listingRepository(listingWords)), "");
  return installation;
}

TEST(QuerySchedule, EachScheduleOfTheNodeIsShownFieldByField) {
  std::string start = std::to_string(windowStart);
  Peer peer(withRows(
      {"schedule ALPHA NIGHTLY " + start + " 90 1 -subdir=yes /home /data",
       "schedule-listing ALPHA NIGHTLY 3 2 1 1 5 6 Every night at ten", "schedule ALPHA HOURLY " + start + " 1 6 - ls",
       "schedule-listing ALPHA HOURLY 5 1 3 2 5 0", "schedule BRAVO OTHERS " + start + " 30 1"}));
  Installation installation = listingInstallation(peer.port());
  Outcome outcome = installation.run({"query", "schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::vector<std::string> lines = messageLines(outcome.out);
  std::vector<std::string> nightly = {
      "message 11254|NIGHTLY",     "message 11255|Every night at ten",
      "message 11256|Selective", "message 11257|-subdir=yes",
      "message 11258|/home /data", "message 11259|3",
      // 90 minutes: one hour and 30 minutes.
      "message 11277", "message 11280|30",
      // Two of unit 1, then one of unit 5 with its two blanks.
      "message 11262|2 units1 ", "message 11263|1 unit5  ", "message 11264|weekday6",
      "message 11265|" + listedDate(windowStart)};
  std::vector<std::string> hourly = {
      "message 11254|HOURLY",  "message 11255|",           "message 11256|Command",    "message 11257|-",
      "message 11258|ls",      "message 11259|5",          "message 11260",            "message 11262|1 unit3  ",
      "message 11263|2 units5 ", "message 11264|weekday0", "message 11265|" + listedDate(windowStart)};
  std::vector<std::string> wanted = nightly;
  wanted.insert(wanted.end(), hourly.begin(), hourly.end());
  std::vector<std::string> listing;
  for (const std::string &line : lines)
    if (line.rfind("message 112", 0) == 0 && line.compare(8, 5, "11254") >= 0 && line.compare(8, 5, "11281") <= 0)
      listing.push_back(line);
  EXPECT_EQ(listing, wanted) << outcome.out;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 11273)) << outcome.out;
}

TEST(QuerySchedule, ANodeWithoutSchedulesIsToldSo) {
  Peer peer(withRows({"schedule BRAVO OTHERS " + std::to_string(windowStart) + " 30 1"}));
  Installation installation = listingInstallation(peer.port());
  Outcome outcome = installation.run({"query", "schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(holds(messagesIn(outcome.out), 11273)) << outcome.out;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 11254)) << outcome.out;
}

struct BrokenListingCase {
  const char *name;
  std::vector<std::string> lines;  // of the stand-in, after NIGHTLY's
};

class QueryScheduleBroken : public ::testing::TestWithParam<BrokenListingCase> {};

// A listing that cannot be had or read to its end ends the command with an
// error: neither a crash nor the message of an empty list.
TEST_P(QueryScheduleBroken, TheCommandEndsWithAnError) {
  std::vector<std::string> lines = {"schedule ALPHA NIGHTLY " + std::to_string(windowStart) + " 90 1 - /home"};
  lines.insert(lines.end(), GetParam().lines.begin(), GetParam().lines.end());
  Peer peer(withRows(lines));
  Installation installation = listingInstallation(peer.port());
  Outcome outcome = installation.run({"query", "schedule", "-password=SECRET1"});
  EXPECT_EQ(outcome.signal, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_FALSE(holds(messagesIn(outcome.out), 11273)) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QueryScheduleBroken,
    ::testing::Values(BrokenListingCase{"ConnectionResetAtTheRequest", {"fault 1:36:reset"}},
                      BrokenListingCase{"ActionUnknown", {"schedule ALPHA WEEKLY " + std::to_string(windowStart) + " 30 9"}},
                      BrokenListingCase{"SignOnRefused", {"fault 1:26:unknown-node"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
