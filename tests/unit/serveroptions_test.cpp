// Server-defined options: the checks of the option object on its own, then
// the option query's reply items as the stand-in sends them, applied through
// optSendQuery after the options files and the command line have spoken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "nls.h"
#include "optfiles.h"
#include "optserver.h"
#include "pattern.h"
#include "session_support.h"

namespace {

namespace fs = std::filesystem;

// An option object of the backup client's kind as the process-wide one, a
// temporary directory for its options files, and the stand-in with an
// option set.
class ServerDefinedOptions : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    savedNls_ = nls;
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
    savedObject_ = std::exchange(optionObjectP, obj_);
    directory_ = fs::temp_directory_path() / ("serveroptions." + std::to_string(getpid()) + "." +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
  }
  void TearDown() override {
    optionObjectP = savedObject_;
    delete_optionObject(obj_);
    fs::remove_all(directory_);
    nls = savedNls_;
    SessionTestBase::TearDown();
  }

  // The system options file with one stanza holding lines.
  int readSystem(const std::string &lines) {
    std::string path = (directory_ / "kvo.sys").string();
    std::ofstream(path) << "SERVERNAME srv\nTCPSERVERADDRESS host\n" << lines;
    optError err{};
    return optProcessOptions(obj_, OPT_FILE_SYSTEM, path.c_str(), OPT_SOURCE_FILE, &err);
  }

  // One command-line option as the front end applies it.
  int commandLine(const char *keyword, const char *value) {
    char token[OPT_TOKEN_SIZE] = {};
    std::strcpy(token, keyword);
    std::string rest = value;
    return optValidateOption(obj_, rest.data(), token, 0, 1, OPT_SOURCE_APPLICATION);
  }

  // optSendQuery against a stand-in that answers with these records; the
  // per-item results as the CONFIG trace reports them, by option id.
  std::vector<std::pair<int, int>> query(const std::vector<peer::OptionRecord> &records) {
    peer::ServerOptions serverOptions;
    serverOptions.nodePolicies["*"].optionSet = records;
    PeerSession peer(serverOptions, {});
    EXPECT_EQ(peer.open(), 0);
    size_t before = trace_.text().size();
    Trace[TR_CONFIG] = 1;
    EXPECT_EQ(optSendQuery(peer.sess()), 0);
    Trace[TR_CONFIG] = 0;
    std::vector<std::pair<int, int>> results;
    std::string text = trace_.text().substr(before);
    std::regex line(R"(apply server option: rc\((\d+)\) item\((\d+)\))");
    for (std::sregex_iterator at(text.begin(), text.end(), line), end; at != end; ++at)
      results.emplace_back(std::stoi((*at)[2]), std::stoi((*at)[1]));
    return results;
  }

  uint8_t sourceOf(uint16_t id) const { return obj_->privateData->sources[id]; }
  clientOptions *values() const { return obj_->options; }

  optionObject *obj_ = nullptr;
  optionObject *savedObject_ = nullptr;
  decltype(nls) savedNls_{};
  fs::path directory_;
};

peer::ServerOptionItem item(uint16_t id, bool force, const std::string &text) {
  peer::ServerOptionItem made;
  made.id = id;
  made.force = force;
  made.text = text;
  return made;
}

// ---- The option object's checks ----------------------------------------------------------

TEST_F(ServerDefinedOptions, ForcedFlagAndSourceByte) {
  int forced = 7;
  EXPECT_EQ(optIsOptServerForced(nullptr, OPT_COMPRESSION, &forced), RC_BAD_PARAMETER);
  EXPECT_EQ(forced, 0);
  EXPECT_EQ(optIsOptServerForced(obj_, OPT_LAST_ENTRY, &forced), RC_OPTION_INVALID);
  uint8_t source = 0xEE;
  EXPECT_EQ(optGetSourceEntry(obj_, OPT_LAST_ENTRY, &source), 0);
  EXPECT_EQ(optGetSourceEntry(obj_, OPT_COMPRESSION, nullptr), 0);
  EXPECT_EQ(optGetSourceEntry(nullptr, OPT_COMPRESSION, &source), 0);
  EXPECT_EQ(source, 0xEE);

  ASSERT_EQ(optApplyServerOption(obj_, OPT_COMPRESSION, "yes", 1), 0);
  EXPECT_EQ(obj_->optIsOptServerForced(obj_, OPT_COMPRESSION, &forced), 0);
  EXPECT_EQ(forced, 1);
  EXPECT_EQ(obj_->optGetSourceEntry(obj_, OPT_COMPRESSION, &source), 1);
  EXPECT_EQ(source, OPT_SOURCE_SERVER_FORCED);
  ASSERT_EQ(optApplyServerOption(obj_, OPT_QUIET, "", 0), 0);
  EXPECT_EQ(optIsOptServerForced(obj_, OPT_QUIET, &forced), 0);
  EXPECT_EQ(forced, 0);
}

TEST_F(ServerDefinedOptions, AlwaysAppliedIds) {
  std::vector<uint16_t> always;
  for (uint16_t id = 0; id < OPT_LAST_ENTRY; ++id)
    if (optAlwaysForceOpt(obj_, id)) always.push_back(id);
  EXPECT_EQ(always, (std::vector<uint16_t>{167, 187, 188, 189, 190, 191, 192, 193, 194, 223, 224, 322, 391}));
}

struct ItemCase {
  std::vector<unsigned char> bytes;
  uint32_t available;
  int expected;
  uint16_t length;
};

TEST_F(ServerDefinedOptions, ItemFieldsStayInsideTheRecord) {
  const ItemCase cases[] = {
      {{0x00, 0x08, 0x00, 0x88, 0x01, 'y', 'e', 's'}, 8, 0, 8},
      {{0x00, 0x05, 0x01, 0x42, 0x00}, 5, 0, 5},               // an empty text
      {{0x00, 0x03, 0x00, 0x88, 0x00}, 5, RC_PROTOCOL_ERROR, 0},  // shorter than its head
      {{0x00, 0x09, 0x00, 0x88, 0x00, 'y', 'e', 's'}, 8, RC_PROTOCOL_ERROR, 0},  // past the record
      {{0x00, 0x08, 0x00, 0x88}, 4, RC_PROTOCOL_ERROR, 0},     // the head itself does not fit
  };
  for (const ItemCase &c : cases) {
    uint16_t id = 0, length = 0;
    uint8_t force = 0;
    const char *text = nullptr;
    EXPECT_EQ(GetItemFields(c.bytes.data(), c.available, &id, &length, &force, &text), c.expected);
    EXPECT_EQ(length, c.length);
    if (c.expected == 0) {
      EXPECT_EQ(text, reinterpret_cast<const char *>(c.bytes.data() + 5));
    }
  }
}

struct InclExclCase {
  uint16_t id;
  const char *text;
  uint16_t expectedId;
  const char *expectedText;
};

TEST_F(ServerDefinedOptions, InclExclNamesItsStatement) {
  const InclExclCase cases[] = {
      {OPT_COMPRESSION, "yes", OPT_COMPRESSION, "yes"},
      {OPT_INCLEXCL, "EXCLUDE.DIR /tmp/x", OPT_EXCLUDE_DIR, "/tmp/x"},
      {OPT_INCLEXCL, "  include   /home/* MC1", OPT_INCLUDE, "/home/* MC1"},
      {OPT_INCLEXCL, "include.file /a", OPT_INCLUDE_FILE, "/a"},
      {OPT_INCLEXCL, "EXCLUDE.FS /mnt", OPT_EXCLUDE_FS, "/mnt"},
      {OPT_INCLEXCL, "COMPRESSION yes", 0, "COMPRESSION yes"},
      {OPT_INCLEXCL, "", 0, ""},
  };
  for (const InclExclCase &c : cases) {
    SCOPED_TRACE(c.text);
    char text[OPT_SERVER_TEXT_SIZE];
    std::strcpy(text, c.text);
    EXPECT_EQ(ConvertInclExcl(c.id, text), c.expectedId);
    EXPECT_STREQ(text, c.expectedText);
  }
}

// ---- The reply items as optSendQuery applies them -------------------------------------------

struct ReplyCase {
  const char *name;
  const char *systemFile;              // lines of the system options file read first
  std::vector<peer::OptionRecord> records;
  std::vector<std::pair<int, int>> results;  // (id, rc) of every item applied
  uint16_t id;                         // the option looked at afterwards
  uint8_t source;
};

TEST_F(ServerDefinedOptions, ReplyItems) {
  peer::ServerOptionItem damaged = item(OPT_COMPRESSION, true, "yes");
  damaged.declaredLength = 3;
  const std::string tooLong(1024, 'x');
  const ReplyCase cases[] = {
      {"unforced after the system file", "COMPRESSION yes\n", {{item(OPT_COMPRESSION, false, "no")}},
       {{OPT_COMPRESSION, RC_SERVER_OPTION_CLIENT_SET}}, OPT_COMPRESSION, OPT_SOURCE_FILE},
      {"forced after the system file", "COMPRESSION no\n", {{item(OPT_COMPRESSION, true, "yes")}},
       {{OPT_COMPRESSION, 0}}, OPT_COMPRESSION, OPT_SOURCE_FILE | OPT_SOURCE_SERVER_FORCED},
      {"unforced, never set", "", {{item(OPT_COMPRESSION, false, "yes")}}, {{OPT_COMPRESSION, 0}},
       OPT_COMPRESSION, OPT_SOURCE_SERVER},
      {"DOMAIN after the system file", "DOMAIN /home\n", {{item(OPT_DOMAIN, false, "/usr")}}, {{OPT_DOMAIN, 0}},
       OPT_DOMAIN, OPT_SOURCE_FILE | OPT_SOURCE_SERVER},
      {"TCPPORT unforced", "", {{item(OPT_TCPPORT, false, "1600")}},
       {{OPT_TCPPORT, RC_SERVER_OPTION_NOT_ADMINISTERED}}, OPT_TCPPORT, 0},
      {"TCPPORT forced", "", {{item(OPT_TCPPORT, true, "1600")}},
       {{OPT_TCPPORT, RC_SERVER_OPTION_NOT_ADMINISTERED}}, OPT_TCPPORT, 0},
      {"BOOKS forced", "", {{item(OPT_BOOKS, true, "rm -rf /")}},
       {{OPT_BOOKS, RC_SERVER_OPTION_NOT_ADMINISTERED}}, OPT_BOOKS, 0},
      {"INCLEXCL naming EXCLUDE.DIR", "", {{item(OPT_INCLEXCL, false, "EXCLUDE.DIR /tmp/x")}},
       {{OPT_EXCLUDE_DIR, 0}}, OPT_EXCLUDE_DIR, OPT_SOURCE_SERVER},
      {"INCLEXCL with an unknown first word", "", {{item(OPT_INCLEXCL, true, "SOMETHING /tmp/x")}}, {},
       OPT_INCLEXCL, 0},
      {"an item of length 3 ends its record",
       "",
       {{damaged, item(OPT_COMPRESSION, true, "yes")}, {item(OPT_QUIET, false, "")}},
       {{OPT_QUIET, 0}},
       OPT_COMPRESSION,
       0},
      {"a text over 1023 characters is skipped", "",
       {{item(OPT_DOMAIN, true, tooLong), item(OPT_COMPRESSION, true, "yes")}}, {{OPT_COMPRESSION, 0}}, OPT_DOMAIN,
       0},
      {"a line over 1023 characters with its keyword is refused, not cut", "",
       {{item(OPT_DOMAIN, true, std::string(1020, 'x'))}}, {{OPT_DOMAIN, RC_OPTION_INVALID}}, OPT_DOMAIN, 0},
      {"an unknown id", "", {{item(998, true, "x")}}, {{998, RC_OPTION_INVALID}}, 998, 0},
  };
  for (const ReplyCase &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.systemFile[0] != '\0') {
      ASSERT_EQ(readSystem(c.systemFile), 0);
    }
    EXPECT_EQ(query(c.records), c.results);
    EXPECT_EQ(sourceOf(c.id), c.source);
  }
}

TEST_F(ServerDefinedOptions, RefusedItemKeepsTheClientsValue) {
  ASSERT_EQ(readSystem("COMPRESSION yes\n"), 0);
  query({{item(OPT_COMPRESSION, false, "no")}});
  EXPECT_EQ(values()->compression, bTrue);
  query({{item(OPT_COMPRESSION, true, "no")}});
  EXPECT_EQ(values()->compression, bFalse);
}

TEST_F(ServerDefinedOptions, InclExclBecomesItsStatement) {
  query({{item(OPT_INCLEXCL, false, "EXCLUDE.DIR /tmp/x")}});
  ASSERT_NE(values()->dirExList, nullptr);
  EXPECT_EQ(values()->dirExList->next, nullptr);
  EXPECT_EQ(values()->dirExList->source, OPT_SOURCE_SERVER);
  mxSpecialChars chars;
  mxSetSpecialChars(MX_STYLE_UNIX, &chars);
  EXPECT_EQ(mxMatch(values()->dirExList->program, "/tmp/x", chars), 1);
}

// The stream's end is returned: no option set on the server is 2, the
// options applied before a failure stay.
TEST_F(ServerDefinedOptions, QueryResultIsTheStreamsEnd) {
  peer::ServerOptions serverOptions;  // no option set: EndTxn (2, 2)
  PeerSession peer(serverOptions, {});
  ASSERT_EQ(peer.open(), 0);
  EXPECT_EQ(optSendQuery(peer.sess()), RC_NOTHING_FOUND);

  // One OptQryResp with COMPRESSION forced "yes", then a Ping where EndTxn belongs.
  PeerSession cut(serverOptions, {"1:162:send=001ca3a500000008000000000000000000000000000800950179657300" "0418a5"});
  ASSERT_EQ(cut.open(), 0);
  EXPECT_EQ(optSendQuery(cut.sess()), RC_PROTOCOL_ERROR);
  EXPECT_EQ(sourceOf(OPT_COMPRESSION), OPT_SOURCE_SERVER_FORCED);
}

// ---- As a front end drives the sources -------------------------------------------------------

TEST_F(ServerDefinedOptions, FrontEndOrderOfTheSources) {
  // 3. The pre-scan applies NODENAME at once and marks it.
  ASSERT_EQ(commandLine("NODENAME", "cmdnode"), 0);
  ASSERT_EQ(optSetPreparsedNodename(obj_), 0);
  // 4. and 5. The rest of the command line in the user file's mode.
  ASSERT_EQ(optSetValidMode(obj_, VALID_USER), 0);
  EXPECT_EQ(commandLine("TCPSERVERADDRESS", "elsewhere"), RC_OPTION_INVALID);
  EXPECT_EQ(commandLine("SUBDIR", "yes"), 0);
  // 6. The system file.
  ASSERT_EQ(readSystem("NODENAME sysnode\n"), 0);
  EXPECT_STREQ(values()->machineName, "CMDNODE");
  // 7. The server cannot take back what the command line set, unless forced.
  EXPECT_EQ(query({{item(OPT_SUBDIR, false, "no"), item(OPT_NODENAME, true, "srvnode")}}),
            (std::vector<std::pair<int, int>>{{OPT_SUBDIR, RC_SERVER_OPTION_CLIENT_SET},
                                              {OPT_NODENAME, RC_SERVER_OPTION_NOT_ADMINISTERED}}));
  EXPECT_EQ(sourceOf(OPT_SUBDIR), OPT_SOURCE_APPLICATION);
  EXPECT_EQ(values()->subdir, bTrue);
  EXPECT_STREQ(values()->machineName, "CMDNODE");
}

}  // namespace
