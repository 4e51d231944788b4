// The environment set-up, the user and system options files, the stanza
// choice and the include/exclude file, on files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "optfiles.h"
#include "options_support.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// The KVO_ names serve the ordinary kinds and the KVOI_ names the programming interface kind. A
// variable missing here would let the caller's environment change the results.
const char *const locatingVariables[] = {"KVO_DIR", "KVO_CONFIG", "KVO_LOG", "KVOI_DIR", "KVOI_CONFIG", "KVOI_LOG"};

// Saves the variables that locate files, clears them, and puts them back.
class SavedEnvironment {
 public:
  // An optional keeps "not set" apart from "set but empty", and the value is copied before
  // unsetenv can make the pointer invalid.
  SavedEnvironment() {
    for (const char *name : locatingVariables) {
      const char *value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~SavedEnvironment() {
    for (const auto &[name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Fixture with a directory for the files and one error record for all calls of a test. The helpers
// write a file and read it through optProcessOptions in a single step, so a test can give the
// content and look at the returned code, err_ and the option values.
class OptFilesTest : public OptionTest {
 protected:
  void SetUp() override {
    OptionTest::SetUp();
    // Process number and test name together keep tests that run at the same time from sharing a
    // directory.
    directory_ = fs::temp_directory_path() / ("optfiles." + std::to_string(getpid()) + "." +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory_);
    std::memset(&err_, 0, sizeof err_);
  }
  void TearDown() override {
    fs::remove_all(directory_);
    OptionTest::TearDown();
  }

  // Replaces a file of the same name, and the stream is closed before the path is returned, so the
  // reader sees the whole content.
  std::string write(const std::string &name, const std::string &content) {
    std::string path = (directory_ / name).string();
    std::ofstream(path) << content;
    return path;
  }
  // Only builds the path and creates nothing, which is how tests name a file that does not exist.
  std::string pathOf(const std::string &name) const { return (directory_ / name).string(); }

  // err_ is not cleared here. A test that calls this again and checks the record clears it first
  // where a left-over value could pass for a new one.
  int process(int kind, const std::string &path, uint8_t source = OPT_SOURCE_FILE) {
    return optProcessOptions(obj_, kind, path.c_str(), source, &err_);
  }
  int readSystem(const std::string &content) { return process(OPT_FILE_SYSTEM, write("kvo.sys", content)); }

  // As a member it clears the variables before SetUp runs and restores them after TearDown, also
  // when a test ends early on a failed ASSERT.
  SavedEnvironment environment_;
  fs::path directory_;
  optError err_;
};

// ---- Environment ----------------------------------------------------------------------

TEST_F(OptFilesTest, EnvironmentLocatesDirectoriesAndLogs) {
  // A null dir or log means that the variable is unset, which is different from the row with an
  // empty text.
  struct Case {
    const char *dir;
    const char *log;
    const char *kvDir, *language, *kvLog, *errorLog;
  };
  // A trailing slash is dropped, so "/" becomes an empty directory and the file names stand alone.
  // An empty KVO_DIR counts as unset. KVO_LOG decides the log directory; without it a given
  // KVO_DIR is used, while the default directory leaves kv_log empty and the error log without a
  // directory.
  const Case cases[] = {
      {nullptr, nullptr, "/usr/zemo", "/usr/zemo/kvcameng.txt", "", "kvoerror.log"},
      {"/opt/kvo", nullptr, "/opt/kvo", "/opt/kvo/kvcameng.txt", "/opt/kvo", "/opt/kvo/kvoerror.log"},
      {"/opt/kvo/", nullptr, "/opt/kvo", "/opt/kvo/kvcameng.txt", "/opt/kvo", "/opt/kvo/kvoerror.log"},
      {"/", nullptr, "", "kvcameng.txt", "", "kvoerror.log"},
      {"", nullptr, "/usr/zemo", "/usr/zemo/kvcameng.txt", "", "kvoerror.log"},
      {"/opt/kvo", "/var/log/kvo/", "/opt/kvo", "/opt/kvo/kvcameng.txt", "/var/log/kvo",
       "/var/log/kvo/kvoerror.log"},
      {nullptr, "/var/log/kvo", "/usr/zemo", "/usr/zemo/kvcameng.txt", "/var/log/kvo",
       "/var/log/kvo/kvoerror.log"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.dir ? c.dir : "(unset)") + " " + (c.log ? c.log : "(unset)"));
    if (c.dir) setenv("KVO_DIR", c.dir, 1);
    else unsetenv("KVO_DIR");
    if (c.log) setenv("KVO_LOG", c.log, 1);
    else unsetenv("KVO_LOG");
    // The same object is initialised for each row, so this also shows that nothing remains from
    // the row before: after "/opt/kvo" an unset variable gives "/usr/zemo" again.
    ASSERT_EQ(obj_->optEnvVarInit(obj_), 0);
    EXPECT_STREQ(options()->kv_dir, c.kvDir);
    EXPECT_STREQ(options()->language, c.language);
    EXPECT_STREQ(options()->kv_log, c.kvLog);
    EXPECT_STREQ(options()->error_log, c.errorLog);
  }
}

TEST_F(OptFilesTest, ProgrammingInterfaceKindUsesItsOwnFieldsAndVariables) {
  setKind(ctCLAPI);
  // Set to a value that must not appear in the result: this kind looks at KVOI_DIR.
  setenv("KVO_DIR", "/ignored", 1);
  setenv("KVOI_DIR", "/opt/api/", 1);
  ASSERT_EQ(obj_->optEnvVarInit(obj_), 0);
  EXPECT_STREQ(options()->kv_dir, "/opt/api");
  EXPECT_STREQ(options()->error_log, "/opt/api/kvierror.log");

  // KVOI_DIR is still set, yet a directory already in the field wins. For this kind, a caller that
  // wants the variable to be read again has to empty the field first.
  std::strcpy(options()->kv_dir, "/from/caller");
  ASSERT_EQ(obj_->optEnvVarInit(obj_), 0);
  EXPECT_STREQ(options()->kv_dir, "/from/caller");
}

TEST_F(OptFilesTest, NullObjectIsRefused) {
  char name[OPT_PATH_SIZE] = "";
  EXPECT_EQ(optEnvVarInit(nullptr), RC_BAD_PARAMETER);
  EXPECT_EQ(optNwEnvVarInit(nullptr, "/"), RC_BAD_PARAMETER);
  // The open functions report a null object by a null file pointer, since they return no code.
  EXPECT_EQ(optOpenUserOptionFile(nullptr, name, "r"), nullptr);
  EXPECT_EQ(optOpenSystemOptionFile(nullptr, name, "r"), nullptr);
  EXPECT_EQ(optProcessOptions(nullptr, OPT_FILE_USER, nullptr, OPT_SOURCE_FILE, &err_), RC_BAD_PARAMETER);
  EXPECT_EQ(optProcessOptions(obj_, OPT_FILE_USER, nullptr, OPT_SOURCE_FILE, nullptr), RC_BAD_PARAMETER);
  // An unknown file kind is refused, and with a usable error record the code is stored there too.
  EXPECT_EQ(optProcessOptions(obj_, 4, nullptr, OPT_SOURCE_FILE, &err_), RC_BAD_PARAMETER);
  EXPECT_EQ(err_.rc, RC_BAD_PARAMETER);
}

// A program running with another effective user than its real one takes
// no file location from the environment. Needs root to switch the
// effective user; the child reports through its exit status.
TEST_F(OptFilesTest, SetUidProgramIgnoresTheEnvironment) {
  // Only root can switch the effective user, so for other users the test is skipped and does not
  // fail.
  if (getuid() != 0) GTEST_SKIP() << "switching the effective user needs root";
  std::string config = write("user.opt", "QUIET\n");
  setenv("KVO_DIR", directory_.c_str(), 1);
  setenv("KVO_LOG", directory_.c_str(), 1);
  setenv("KVO_CONFIG", config.c_str(), 1);
  // The switch is made in a child process, because changing the effective user in the test process
  // would affect the tests that follow.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each step has its own exit status, 10 to 14, so a failure tells which one went wrong. _exit
    // ends the child without running the exit handlers or flushing the output buffers it inherited
    // from the test program.
    if (seteuid(65534) != 0) _exit(10);
    if (obj_->optEnvVarInit(obj_) != 0) _exit(11);
    if (std::strcmp(options()->kv_dir, "/usr/zemo") != 0) _exit(12);
    if (std::strcmp(options()->error_log, "kvoerror.log") != 0) _exit(13);
    char name[OPT_PATH_SIZE] = "";
    FILE *file = optOpenUserOptionFile(obj_, name, "r");
    // The default file may or may not be present on the machine; only the name chosen matters
    // here.
    if (file != nullptr) std::fclose(file);
    if (std::strcmp(name, "/usr/lpp/zemo/bin/kvo.opt") != 0) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended normally, not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OptBuildFullNameTest, AddsTheDelimiterOnlyBetweenTwoParts) {
  struct Case {
    const char *directory, *fileName, *delimiter, *expected;
  };
  // An empty directory drops the delimiter, but an empty file name does not: "/opt/kvo" and ""
  // give "/opt/kvo/". The delimiter is inserted as given, so an empty one joins the parts
  // directly.
  const Case cases[] = {
      {"/opt/kvo", "kvo.sys", "/", "/opt/kvo/kvo.sys"},
      {"", "kvo.sys", "/", "kvo.sys"},
      {"/opt/kvo", "kvo.sys", "", "/opt/kvokvo.sys"},
      {"/opt/kvo", "", "/", "/opt/kvo/"},
  };
  for (const Case &c : cases) {
    char out[OPT_PATH_SIZE];
    ASSERT_EQ(optBuildFullName(nullptr, c.directory, c.fileName, c.delimiter, out), 0);
    EXPECT_STREQ(out, c.expected);
  }
  char out[OPT_PATH_SIZE];
  // Directory, slash and name make 3002 characters. The result is cut to fit the buffer with its
  // terminating null and the function still returns 0, so callers get no sign of the cut.
  // OPT_PATH_SIZE must stay small enough that 3002 characters do not fit.
  std::string longName(3000, 'a');
  ASSERT_EQ(optBuildFullName(nullptr, longName.c_str(), "x", "/", out), 0);
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(OPT_PATH_SIZE - 1));
}

// ---- Opening ---------------------------------------------------------------------------

TEST_F(OptFilesTest, SystemFileDefaultsToTheInstallationDirectory) {
  write("kvo.sys", "SERVERNAME a\nTCPSERVERADDRESS h\n");
  // The extra slash shows that the joined path still has a single one before "kvo.sys".
  setenv("KVO_DIR", (directory_.string() + "/").c_str(), 1);
  // Must run before the open, which takes the directory from kv_dir and not from the variable
  // itself.
  ASSERT_EQ(obj_->optEnvVarInit(obj_), 0);
  char path[OPT_PATH_SIZE] = "";
  FILE *file = obj_->optOpenSystemOptionFile(obj_, path, "r");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(std::string(path), pathOf("kvo.sys"));

  // A root installation directory leaves the bare name, in the current directory.
  setenv("KVO_DIR", "/", 1);
  ASSERT_EQ(obj_->optEnvVarInit(obj_), 0);
  // The buffer still holds the path of the first open and would be taken as a given name, so it is
  // emptied to ask for the default again.
  path[0] = '\0';
  file = obj_->optOpenSystemOptionFile(obj_, path, "r");
  if (file != nullptr) std::fclose(file);
  EXPECT_STREQ(path, "kvo.sys");

  // A given path is used unchanged.
  std::string given = pathOf("missing.sys");
  std::strcpy(path, given.c_str());
  // The open fails and there is no fallback to the default file; the buffer still names the file
  // that was tried.
  EXPECT_EQ(obj_->optOpenSystemOptionFile(obj_, path, "r"), nullptr);
  EXPECT_EQ(std::string(path), given);
}

TEST_F(OptFilesTest, UserFileNameComesFromBufferThenEnvironmentThenDefault) {
  std::string config = write("env.opt", "");
  char name[OPT_PATH_SIZE] = "";
  FILE *file = obj_->optOpenUserOptionFile(obj_, name, "r");
  if (file != nullptr) std::fclose(file);
  EXPECT_STREQ(name, "/usr/lpp/zemo/bin/kvo.opt");

  setenv("KVO_CONFIG", config.c_str(), 1);
  // Emptied again so that the name comes from KVO_CONFIG; a name left in the buffer would take
  // precedence.
  name[0] = '\0';
  file = obj_->optOpenUserOptionFile(obj_, name, "r");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(std::string(name), config);

  std::string given = write("given.opt", "");
  // KVO_CONFIG is still set here, so the result shows that the buffer wins over the environment.
  std::strcpy(name, given.c_str());
  file = obj_->optOpenUserOptionFile(obj_, name, "r");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(std::string(name), given);
}

// ---- User options file -----------------------------------------------------------------

TEST_F(OptFilesTest, MissingUserFileIsAnErrorOnlyWhenSomeoneNamedIt) {
  // The default name: no error, defaults apply.
  EXPECT_EQ(optProcessOptions(obj_, OPT_FILE_USER, nullptr, OPT_SOURCE_FILE, &err_), 0);
  // The name tried is recorded even though the call returned 0, so a caller can still tell which
  // file was looked for.
  EXPECT_STREQ(err_.fileName, "/usr/lpp/zemo/bin/kvo.opt");

  // Named by the caller (OPTFILE): 406, so the caller can fall back.
  std::string missing = pathOf("nothere.opt");
  EXPECT_EQ(process(OPT_FILE_USER, missing), RC_OPTFILE_NOT_FOUND);
  EXPECT_EQ(std::string(err_.fileName), missing);
  EXPECT_EQ(err_.rc, RC_OPTFILE_NOT_FOUND);

  // Named by KVO_CONFIG: 406.
  setenv("KVO_CONFIG", missing.c_str(), 1);
  // The record holds the same path and code from the call before, so without this the check of the
  // name would prove nothing.
  std::memset(&err_, 0, sizeof err_);
  // An empty path counts as no name, just like the null pointer above, so the variable is
  // consulted.
  EXPECT_EQ(optProcessOptions(obj_, OPT_FILE_USER, "", OPT_SOURCE_FILE, &err_), RC_OPTFILE_NOT_FOUND);
  EXPECT_EQ(std::string(err_.fileName), missing);
}

TEST_F(OptFilesTest, CommentsBlankLinesAndKeywordCase) {
  // The two comment lines would change or break the result if they were read: one names an option,
  // the other is indented. "SE" is accepted as a short form of SERVERNAME.
  std::string path = write("user.opt",
                           "* SERVERNAME commented\n"
                           "\n"
                           "    \t  \n"
                           "   *DATEFORMAT 9\n"
                           "servername lower\n"
                           "SE Abbrev\n");
  ASSERT_EQ(process(OPT_FILE_USER, path), 0) << err_.lineText;
  // Both SERVERNAME lines are taken; the later one wins, and the value is stored in upper case.
  EXPECT_STREQ(options()->serverName, "ABBREV");
  // Comments and blank lines count, so the number matches what an editor shows. After a successful
  // read it is that of the last line.
  EXPECT_EQ(err_.lineNumber, 6);
}

TEST_F(OptFilesTest, FailedLineIsRecordedAndEndsTheReading) {
  std::string path = write("user.opt", "SERVERNAME first\nNOSUCHOPTION x\nSERVERNAME second\n");
  EXPECT_EQ(process(OPT_FILE_USER, path), RC_OPTION_INVALID);
  EXPECT_EQ(err_.lineNumber, 2);
  // The text is recorded without its newline.
  EXPECT_STREQ(err_.lineText, "NOSUCHOPTION x");
  EXPECT_EQ(std::string(err_.fileName), path);
  // The value set before the bad line stays, so a failed read leaves the options partly changed;
  // the third line is not applied.
  EXPECT_STREQ(options()->serverName, "FIRST");
}

TEST_F(OptFilesTest, FailingPasswordLineIsMasked) {
  // Long enough to be refused, so that the failing line has to be recorded. The single repeated
  // letter makes any copied part easy to find.
  std::string secret(80, 's');
  std::string path = write("user.opt", "PASSWORD " + secret + "\n");
  EXPECT_NE(process(OPT_FILE_USER, path), 0);
  EXPECT_EQ(std::string(err_.lineText).find(secret.substr(0, 8)), std::string::npos);
  EXPECT_EQ(std::string(err_.token).find('s'), std::string::npos);
  // The mask has eight asterisks whatever the length of the value, so it does not give the length
  // away.
  EXPECT_STREQ(err_.lineText, "PASSWORD ********");
}

// A line holds at most 1023 characters and its newline; the rest of a
// longer line is read as a line of its own.
TEST_F(OptFilesTest, LongLinesAreSplitAfter1023Characters) {
  struct Case {
    size_t length;
    int failingLine;
    const char *failingText;
  };
  const Case cases[] = {
      {1022, 2, "BOGUS"},
      {1023, 2, "BOGUS"},
      {1024, 2, "X"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    std::string comment(c.length, 'a');
    comment[0] = '*';
    // Index 1023 is the 1024th character, the first one that does not fit. It is marked so that
    // the recorded text shows exactly where the line was split.
    if (c.length > 1023) comment[1023] = 'X';
    std::string path = write("long.opt", comment + "\nBOGUS\n");
    std::memset(&err_, 0, sizeof err_);
    EXPECT_EQ(process(OPT_FILE_USER, path), RC_OPTION_INVALID);
    EXPECT_EQ(err_.lineNumber, c.failingLine);
    EXPECT_STREQ(err_.lineText, c.failingText);
  }
}

TEST_F(OptFilesTest, SourceByteIsRecordedAndRestored) {
  std::string path = write("user.opt", "SERVERNAME one\n");
  // A value that neither call passes, so the later check can tell a restored source from one the
  // reader left behind.
  obj_->privateData->currentSource = OPT_SOURCE_EDITOR;
  // Passing no source makes the reader record the plain file source.
  ASSERT_EQ(process(OPT_FILE_USER, path, OPT_SOURCE_NONE), 0);
  EXPECT_EQ(sourceOf(OPT_SERVERNAME), OPT_SOURCE_FILE);
  EXPECT_EQ(obj_->privateData->currentSource, OPT_SOURCE_EDITOR);
  ASSERT_EQ(process(OPT_FILE_USER, path, OPT_SOURCE_USER_FILE_REWRITTEN), 0);
  // Tests the one bit, so the check also holds if the source byte carries others.
  EXPECT_NE(sourceOf(OPT_SERVERNAME) & OPT_SOURCE_USER_FILE_REWRITTEN, 0);
}

TEST_F(OptFilesTest, ReaderFillsTheHostNameUnlessTheCommandLineGaveOne) {
  // The buffer starts zeroed and its last byte is kept out of the call, since gethostname need not
  // add a terminating null when the name is cut.
  char host[OPT_NAME_SIZE] = "";
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string expected(host);
  // The reader stores the name in upper case. The cast to unsigned char is needed because toupper
  // is undefined for negative values.
  for (char &c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string path = write("user.opt", "");
  ASSERT_EQ(process(OPT_FILE_USER, path), 0);
  EXPECT_EQ(std::string(options()->machineName), expected);

  std::strcpy(options()->machineName, "FROMCOMMANDLINE");
  // This call protects the name. The text alone would not do, because reading a user file starts
  // again from the default values.
  ASSERT_EQ(optSetPreparsedNodename(obj_), 0);
  ASSERT_EQ(process(OPT_FILE_USER, path), 0);
  EXPECT_STREQ(options()->machineName, "FROMCOMMANDLINE");
}

TEST_F(OptFilesTest, RereadKeepsValuesNotInTheFile) {
  std::string first = write("first.opt", "SERVERNAME kept\n");
  std::string second = write("second.opt", "DATEFORMAT 2\n");
  ASSERT_EQ(process(OPT_FILE_USER, first), 0);
  // An update read changes only what the file names, so SERVERNAME survives although the second
  // file does not mention it.
  ASSERT_EQ(process(OPT_FILE_UPDATE, second), 0);
  EXPECT_STREQ(options()->serverName, "KEPT");
  // The same file read as a user file resets the options first, which empties the server name.
  ASSERT_EQ(process(OPT_FILE_USER, second), 0);
  EXPECT_STREQ(options()->serverName, "");
}

// ---- System options file -----------------------------------------------------------------

TEST_F(OptFilesTest, OptionBeforeTheFirstStanzaIsRefused) {
  EXPECT_EQ(readSystem("* comment\n\nTCPSERVERADDRESS host\nSERVERNAME a\n"), RC_OPTION_BEFORE_STANZA);
  EXPECT_EQ(err_.lineNumber, 3);
  EXPECT_STREQ(err_.lineText, "TCPSERVERADDRESS host");

  std::memset(&err_, 0, sizeof err_);
  EXPECT_EQ(readSystem("PASSWORD secret\nSERVERNAME a\n"), RC_OPTION_BEFORE_STANZA);
  // Masking applies here as well, although the line is refused for its place and not for its
  // value.
  EXPECT_STREQ(err_.lineText, "PASSWORD ********");
}

TEST_F(OptFilesTest, GlobalPartTakesItsOptionsAndRefusesBadValues) {
  // DEFAULTSERVER picks the second stanza, so its address HB shows that the first stanza was
  // passed over and not merely overwritten by later lines.
  ASSERT_EQ(readSystem("MIGRATESERVER mig\nDEFAULTSERVER b\nSERVERNAME a\nTCPSERVERADDRESS ha\n"
                       "SERVERNAME b\nTCPSERVERADDRESS hb\n"),
            0);
  EXPECT_STREQ(options()->tcpServerAddr, "HB");
  EXPECT_STREQ(options()->migrateServerName, "MIG");
  EXPECT_EQ(readSystem("DEFAULTSERVER " + std::string(70, 'x') + "\nSERVERNAME a\nTCPSERVERADDRESS h\n"),
            RC_OPTION_INVALID);
}

TEST_F(OptFilesTest, DefaultServerNamingNoStanzaGives409) {
  EXPECT_EQ(readSystem("DEFAULTSERVER ghost\nSERVERNAME a\nTCPSERVERADDRESS h\n"), RC_STANZA_NOT_FOUND);
  // The name looked for is reported in the token field, in upper case as it was stored, so a
  // message can show it.
  EXPECT_STREQ(err_.token, "GHOST");
  EXPECT_EQ(err_.rc, RC_STANZA_NOT_FOUND);
}

TEST_F(OptFilesTest, FileEndingInTheGlobalPartGives409) {
  EXPECT_EQ(readSystem("DEFAULTSERVER a\n* no stanza\n"), RC_STANZA_NOT_FOUND);
}

TEST_F(OptFilesTest, StanzaWithoutServerAddressGives405) {
  // The first stanza is chosen because nothing names another. The address in stanza b must not
  // make up for the one missing in a.
  std::string path = write("kvo.sys", "SERVERNAME a\nTCPPORT 1500\nSERVERNAME b\nTCPSERVERADDRESS h\n");
  EXPECT_EQ(process(OPT_FILE_SYSTEM, path), RC_NO_TCPSERVERADDRESS);
  EXPECT_EQ(std::string(err_.fileName), path);
}

TEST_F(OptFilesTest, MissingSystemFileGives406) {
  std::string missing = pathOf("none.sys");
  EXPECT_EQ(process(OPT_FILE_SYSTEM, missing), RC_OPTFILE_NOT_FOUND);
  EXPECT_EQ(std::string(err_.fileName), missing);
}

TEST_F(OptFilesTest, BadStanzaNameGives400) {
  // A stanza line without a name is refused when it is reached in the search for the stanza.
  EXPECT_EQ(readSystem("SERVERNAME\nTCPSERVERADDRESS h\n"), RC_OPTION_INVALID);
  EXPECT_EQ(readSystem("SERVERNAME a\nTCPSERVERADDRESS h\nSERVERNAME " + std::string(65, 'n') + "\n"),
            0);  // a stanza after the chosen one is not looked at
}

// The stanza is the one SERVERNAME names, else DEFAULTSERVER's, else the first.
TEST_F(OptFilesTest, StanzaChoiceOrder) {
  const std::string stanzas =
      "SERVERNAME first\nTCPSERVERADDRESS h1\n"
      "SERVERNAME Second\nTCPSERVERADDRESS h2\n"
      "SERVERNAME third\nTCPSERVERADDRESS h3\n"
      "SERVERNAME second\nTCPSERVERADDRESS duplicate\n";
  // One row sets the server name and the global lines, then gives the address, server name and
  // migrate server name expected after the reading.
  struct Case {
    const char *name;
    const char *serverName;  // set before, as the user options file would
    const char *globalPart;
    const char *address;
    const char *chosenName;
    const char *migrateName;
  };
  // The migrate server name follows DEFAULTSERVER, or else the first stanza, and not the stanza
  // chosen: with SECOND set and DEFAULTSERVER third, the address is H2 but the migrate name is
  // THIRD. The last row shows that a name already set keeps its spelling, "second", although it
  // matches without regard to case.
  const Case cases[] = {
      {"first stanza", "", "", "H1", "FIRST", "FIRST"},
      {"default server", "", "DEFAULTSERVER third\n", "H3", "THIRD", "THIRD"},
      {"server name over default", "SECOND", "DEFAULTSERVER third\n", "H2", "SECOND", "THIRD"},
      {"server name alone", "THIRD", "", "H3", "THIRD", "FIRST"},
      {"first of two equal names", "SECOND", "", "H2", "SECOND", "FIRST"},
      {"name compared without case", "second", "", "H2", "second", "FIRST"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the defaults first, because the server name filled in by one row would choose the
    // stanza in the next. The row's own name has to be set after this call, or it would be lost.
    ASSERT_EQ(obj_->optSetOptionDefaults(obj_, 1), 0);
    std::strcpy(options()->serverName, c.serverName);
    ASSERT_EQ(readSystem(std::string(c.globalPart) + stanzas), 0) << err_.lineText;
    EXPECT_STREQ(options()->tcpServerAddr, c.address);
    EXPECT_STREQ(options()->serverName, c.chosenName);
    EXPECT_STREQ(options()->migrateServerName, c.migrateName);
  }
}

TEST_F(OptFilesTest, StanzaLineFailureEndsTheReading) {
  EXPECT_EQ(readSystem("SERVERNAME a\nTCPSERVERADDRESS h\nQUIET\n"), RC_OPTION_INVALID);
  EXPECT_EQ(err_.lineNumber, 3);
}

TEST_F(OptFilesTest, SuccessfulSystemReadLeavesUserMode) {
  ASSERT_EQ(readSystem("SERVERNAME a\nTCPSERVERADDRESS h\n"), 0);
  // A user options file can therefore be read next without the caller setting the mode.
  EXPECT_EQ(obj_->privateData->validMode, VALID_USER);
}

// ---- Include/exclude file -------------------------------------------------------------------

TEST_F(OptFilesTest, InclExclFileIsReadWhenNamed) {
  std::string inclExcl = write("ie.list", "* patterns\nINCLUDE /home/.../*\nEXCLUDE /tmp/.../*\nPASSWORD s\n");
  std::string path = write("all.opt", "INCLEXCL " + inclExcl + "\nTCPSERVERADDRESS h\n");
  // Other tests may already have raised this counter, so only the difference is compared.
  int before = switchProcessCalls;
  ASSERT_EQ(process(OPT_FILE_COMBINED, path), 0) << err_.lineText;
  EXPECT_EQ(switchProcessCalls - before, 3);
  // Newest first: the EXCLUDE line, then the INCLUDE line.
  const OptInclExcl *newest = options()->fileInExList;
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->mode, INCL_EXCL_EXCLUDE);
  ASSERT_NE(newest->next, nullptr);
  EXPECT_EQ(newest->next->mode, INCL_EXCL_INCLUDE);
  // Just two entries: the comment and the PASSWORD line add none to the list.
  EXPECT_EQ(newest->next->next, nullptr);
  EXPECT_STREQ(options()->curVerifier, "S");
  // The include/exclude file is read in a mode of its own, and the mode of the outer file must be
  // back afterwards, or its remaining lines would be judged by the wrong rules.
  EXPECT_EQ(obj_->privateData->validMode, VALID_COMBINED);
}

TEST_F(OptFilesTest, InclExclFileErrors) {
  std::string inclExcl = write("ie.list", "INCLUDE /a\nCOMPRESSION yes\n");
  std::string path = write("all.opt", "INCLEXCL " + inclExcl + "\n");
  EXPECT_EQ(process(OPT_FILE_COMBINED, path), RC_OPTION_INVALID);
  // The record names the inner file and the line within it, not the INCLEXCL line of the options
  // file that led there.
  EXPECT_EQ(std::string(err_.fileName), inclExcl);
  EXPECT_EQ(err_.lineNumber, 2);
  EXPECT_STREQ(err_.lineText, "COMPRESSION yes");
  // The mode is put back on the failing path too, so the object can be used for another read.
  EXPECT_EQ(obj_->privateData->validMode, VALID_COMBINED);

  std::string missing = pathOf("gone.list");
  path = write("all.opt", "INCLEXCL " + missing + "\n");
  // A missing include/exclude file has its own code, different from that of a missing options
  // file, so a caller can tell which of the two is absent.
  EXPECT_EQ(process(OPT_FILE_COMBINED, path), RC_INCLEXCL_FILE_NOT_FOUND);
  EXPECT_EQ(std::string(err_.fileName), missing);
}

TEST_F(OptFilesTest, InclExclInTheChosenStanza) {
  // An option that this file may not hold serves as a probe: an error proves that the file was
  // read, and success that it was not.
  std::string inclExcl = write("ie.list", "COMPRESSION yes\n");
  EXPECT_EQ(readSystem("SERVERNAME a\nTCPSERVERADDRESS h\nINCLEXCL " + inclExcl + "\n"), RC_OPTION_INVALID);
  EXPECT_EQ(std::string(err_.fileName), inclExcl);
  // The administrative client does not read it.
  setKind(ctCLAdmin);
  EXPECT_EQ(readSystem("SERVERNAME a\nTCPSERVERADDRESS h\nINCLEXCL " + inclExcl + "\n"), 0);
}

// ---- Language and the sample files ------------------------------------------------------------

TEST_F(OptFilesTest, LanguageComesFromTheUserFile) {
  char abbreviation[OPT_LANG_ABBREV_SIZE];
  // Names a file that does not exist, so the default language applies whatever options file the
  // machine may have.
  setenv("KVO_CONFIG", pathOf("none.opt").c_str(), 1);
  EXPECT_EQ(optGetLanguage(abbreviation), 0);
  EXPECT_STREQ(abbreviation, "ameng");

  // The last LANGUAGE line wins, and "lang" is accepted as its short form, so the result is the
  // code for German. The return value is 1 when the file gave a language and 0 when it did not.
  setenv("KVO_CONFIG", write("lang.opt", "LANGUAGE french\nlang german\n").c_str(), 1);
  EXPECT_EQ(optGetLanguage(abbreviation), 1);
  EXPECT_STREQ(abbreviation, "deu");

  // An unknown language in the last line gives 0 even though a valid one stands before it.
  setenv("KVO_CONFIG", write("lang.opt", "LANGUAGE french\nLANGUAGE klingon\n").c_str(), 1);
  EXPECT_EQ(optGetLanguage(abbreviation), 0);
}

TEST_F(OptFilesTest, SampleFilesAreValid) {
  // The system file comes first, since a successful read leaves the object in user mode for the
  // second call. The directory macro must be a string literal, because it is joined to the file
  // name by the compiler.
  ASSERT_EQ(process(OPT_FILE_SYSTEM, KVO_STAGE_DIR "/kvo.sys"), 0) << err_.lineNumber << ": " << err_.lineText;
  EXPECT_STREQ(options()->tcpServerAddr, "127.0.0.1");
  ASSERT_EQ(process(OPT_FILE_USER, KVO_STAGE_DIR "/kvo.opt"), 0) << err_.lineNumber << ": " << err_.lineText;
}

}  // namespace
