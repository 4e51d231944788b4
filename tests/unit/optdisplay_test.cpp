// The option displays and dumps: the grouped display in its short and
// long formats against golden files, the include/exclude display, and the
// three dumps for diagnosis. The password never appears in any of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "mem.h"
#include "optdisplay.h"
#include "optdomain.h"
#include "options_support.h"
#include "trace_support.h"

namespace {

// One constant feeds both fillObject and the searches of the output, so the two cannot drift
// apart.
const char password[] = "SECRET42";

// A file that cannot be opened yields an empty string, so a missing golden file shows up as a
// mismatch in expectGolden. Binary mode keeps the bytes as they are.
std::string readGolden(const std::string &name) {
  std::ifstream in(std::string(KVO_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Compares text with the golden file; KVO_UPDATE_GOLDEN=1 rewrites the file
// instead.
void expectGolden(const std::string &name, const std::string &text) {
  // Only the presence of the variable counts, so even a value of 0 or an empty one rewrites the
  // file. Nothing is compared in that case.
  if (std::getenv("KVO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(std::string(KVO_GOLDEN_DIR) + "/" + name, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, readGolden(name)) << "golden file " << name;
}

// Adds an options object for the backup client to the trace fixture, whose capture_ stream
// receives what the displays write. The base is set up first and torn down last, so the stream
// outlives the object.
class OptionDisplayTest : public TraceFixture {
 protected:
  void SetUp() override {
    TraceFixture::SetUp();
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
  }
  void TearDown() override {
    delete_optionObject(obj_);
    TraceFixture::TearDown();
  }

  // Sends one option through the validator as if read from a source. The ASSERT macros leave only
  // this helper, so a refused option is reported but the calling test goes on.
  void line(uint8_t mode, const char *keyword, const std::string &value, uint8_t source = OPT_SOURCE_FILE) {
    // The mode stays set on the object after the call. PrivateDataDump calls no line() and so sees
    // the initial VALID_COMBINED.
    ASSERT_EQ(optSetValidMode(obj_, mode), 0);
    char token[OPT_TOKEN_SIZE] = {};
    std::snprintf(token, sizeof token, "%s", keyword);
    // The validator takes a mutable pointer, so it gets a copy of the value.
    std::string rest = value;
    ASSERT_EQ(optValidateOption(obj_, rest.data(), token, 1, 1, source), 0) << keyword << " " << value;
  }

  // An object with values from the file, the server and the defaults, a
  // password, file spaces, a domain and remote-access classes.
  void fillObject() {
    std::snprintf(obj_->options->kv_dir, sizeof obj_->options->kv_dir, "/opt/kvo");
    line(VALID_SYSTEM, "COMPRESSION", "yes");
    line(VALID_SYSTEM, "TCPSERVERADDRESS", "backup.example");
    // The sources differ on purpose, to bring several labels into the long format. SCHEDMODE below
    // has two source bits at once, the kind of mix that OneLine expects to see as "Multi".
    line(VALID_SYSTEM, "TCPPORT", "1777", OPT_SOURCE_SERVER);
    line(VALID_SYSTEM, "TXNBYTELIMIT", "25600", OPT_SOURCE_SERVER_FORCED);
    line(VALID_SYSTEM, "SCHEDMODE", "prompted", OPT_SOURCE_FILE | OPT_SOURCE_SERVER);
    line(VALID_SYSTEM, "USERS", "alice bob");
    line(VALID_SYSTEM, "DOMAIN", "/home /data");
    line(VALID_SYSTEM, "DIRMC", "dirclass");
    line(VALID_USER, "PASSWORD", password);
    line(VALID_USER, "REPLACE", "all");
    line(VALID_USER, "FOLLOWSYMBOLIC", "yes");
    // Success is 1 here, unlike the 0 of the other calls.
    ASSERT_EQ(optAddDomainEntry(obj_, "/fs/one", &obj_->options->fileSpaceList), 1);
    ASSERT_EQ(optAddDomainEntry(obj_, "/fs/two", &obj_->options->fileSpaceList), 1);
    // The two bits together make 5, the number OptionDumpMasksThePassword looks for.
    obj_->options->revokeRemoteAccess = OPT_PRIVILEGE_ACCESS | OPT_PRIVILEGE_POLICY;
  }

  // Holds everything written since the test began. Tests that want only the latest output cut off
  // the earlier part themselves.
  std::string captured() const { return capture_.text(); }

  optionObject *obj_ = nullptr;
};

// ---- The grouped display ---------------------------------------------------------------

TEST_F(OptionDisplayTest, ShortFormatWhenTracingIsOffAndOffAgainAfterwards) {
  fillObject();
  // Names the stream without switching tracing on, as the next check confirms. The display must
  // still write there and leave the state at 0.
  trSet(capture_.stream());
  ASSERT_EQ(trGetTraceState(), 0);
  ASSERT_EQ(optDisplay(obj_), 0);
  EXPECT_EQ(trGetTraceState(), 0);
  std::string text = captured();
  // Keywords are right-aligned in 20 columns: 9 blanks and the 11 letters of "compression".
  EXPECT_NE(text.find("         compression Yes\n"), std::string::npos);
  // This label begins the lines of the long format, so its absence proves the short one.
  EXPECT_EQ(text.find("SrvCanOvrRde"), std::string::npos);
  EXPECT_EQ(text.find(password), std::string::npos);
  // Not even the keyword is listed. These searches also run while golden files are being
  // rewritten, when expectGolden compares nothing, so a password cannot slip into a new golden
  // file unnoticed.
  EXPECT_EQ(text.find("password "), std::string::npos);
  expectGolden("optdisplay_short.txt", text);
}

TEST_F(OptionDisplayTest, LongFormatWhenTracingIsOn) {
  fillObject();
  traceIntoCapture();
  ASSERT_EQ(optDisplay(obj_), 0);
  // Tracing was on before the display and must stay on, the counterpart of the state check in the
  // short format test.
  EXPECT_EQ(trGetTraceState(), 1);
  std::string text = captured();
  // The leading newline ties the match to the start of a line. Source 0x01 is the default argument
  // of line(), the options file.
  EXPECT_NE(text.find("\nSrvCanOvrRde(Y) Src(0x01=File   )          compression Yes\n"), std::string::npos);
  EXPECT_EQ(text.find(password), std::string::npos);
  EXPECT_EQ(text.find("password "), std::string::npos);
  expectGolden("optdisplay_long.txt", text);
}

TEST_F(OptionDisplayTest, SpaceManagementAlwaysUsesTheShortFormatAndLeavesTracingOn) {
  ASSERT_EQ(optSetClientType(obj_, ctCLSpaceMGT), 0);
  traceIntoCapture();
  // Tracing is stopped after the stream is connected, yet the display ends with the state at 1.
  // For the backup client the state ends as it began.
  trStopTracing();
  ASSERT_EQ(optDisplay(obj_), 0);
  EXPECT_EQ(trGetTraceState(), 1);
  std::string text = captured();
  EXPECT_EQ(text.find("SrvCanOvrRde"), std::string::npos);
  // fillObject is not called here, so the value shown is the default.
  EXPECT_NE(text.find("compression No\n"), std::string::npos);
  // The trace status closes the display.
  EXPECT_NE(text.find("Trace classes that are on:"), std::string::npos);
}

TEST_F(OptionDisplayTest, OneLine) {
  // The sources are written directly, so each label can be tested without parsing options. A
  // single bit has its own label, the mix 0x01 and 0x08 gives 0x09 and "Multi", and 255 gives
  // "Any". COMPRESSION is left untouched and shows 0x00, "Default".
  obj_->privateData->sources[OPT_TCPPORT] = OPT_SOURCE_SERVER_FORCED;
  obj_->privateData->sources[OPT_TCPBUFFSIZE] = OPT_SOURCE_FILE | OPT_SOURCE_APPLICATION;
  obj_->privateData->sources[OPT_PRESERVEPATH] = 255;
  struct Case {
    uint16_t id;
    const char *value;
    int longFormat;
    const char *expected;
  };
  const Case cases[] = {
      {OPT_COMPRESSION, "Yes", 0, "         compression Yes\n"},
      {OPT_COMPRESSION, "Yes", 1, "SrvCanOvrRde(Y) Src(0x00=Default)          compression Yes\n"},
      {OPT_TCPPORT, "1,500", 1, "SrvCanOvrRde(N) Src(0x04=SrvFrce)              tcpport 1,500\n"},
      {OPT_TCPBUFFSIZE, "32", 1, "SrvCanOvrRde(N) Src(0x09=Multi  )          tcpbuffsize 32\n"},
      // The first keyword of the id, lower-cased.
      {OPT_PRESERVEPATH, "", 1, "SrvCanOvrRde(N) Src(0xff=Any    )                   pp \n"},
      {OPT_ROW_WITHOUT_KEYWORD, "x", 0, "               bogus x\n"},
  };
  traceIntoCapture();
  for (const Case &test : cases) {
    capture_.text();
    // The position where this row's output begins. The substr below drops the lines of earlier
    // rows.
    long before = std::ftell(capture_.stream());
    ASSERT_EQ(optPrintToScreen(obj_, test.id, test.value, test.longFormat), 0);
    EXPECT_EQ(captured().substr(static_cast<size_t>(before)), test.expected) << test.id;
  }
  // A null object gives the same code, 109, as an object without options.
  EXPECT_EQ(optPrintToScreen(nullptr, OPT_COMPRESSION, "Yes", 0), 109);
}

TEST_F(OptionDisplayTest, AnIncompleteObjectShowsNothing) {
  // A shallow copy: clearing its options pointer leaves obj_ whole for TearDown. The copy is not
  // deleted, since it shares its other pointers with obj_.
  optionObject incomplete = *obj_;
  incomplete.options = nullptr;
  traceIntoCapture();
  EXPECT_EQ(optDisplay(&incomplete), 109);
  EXPECT_EQ(optDispInclExclList(&incomplete, ""), 109);
  EXPECT_EQ(optPrintOptions(&incomplete, capture_.stream()), 109);
  EXPECT_EQ(optPrintPrivateData(&incomplete, capture_.stream()), 109);
  // The refusal comes before the first byte of output, so not even a heading appears.
  EXPECT_EQ(captured(), "");
}

// ---- The include/exclude display ------------------------------------------------------------

TEST_F(OptionDisplayTest, IncludeExcludeListNewestFirstWithoutFileSystemExcludes) {
  trSet(capture_.stream());
  // An empty pattern asks for the list, and so does the null pattern further down. Both kinds of
  // statement have their own message when there are none.
  ASSERT_EQ(optDispInclExclList(obj_, ""), 0);
  EXPECT_EQ(captured(),
            "Mode Function  Pattern (match from top down)\n"
            "---- --------- -----------------------------\n"
            "No exclude directory statements defined.\n"
            "No include/exclude statements defined.\n");
  line(VALID_INCLEXCL, "EXCLUDE", "/home/*/core");
  line(VALID_INCLEXCL, "INCLUDE", "/home/.../*.c");
  line(VALID_INCLEXCL, "EXCLUDE.BACKUP", "/tmp/*");
  line(VALID_INCLEXCL, "EXCLUDE.DIR", "/proc");
  // Entered last, so it would head the list if file system excludes were shown. The expected text
  // has no line for it.
  line(VALID_INCLEXCL, "EXCLUDE.FS", "/nfs");
  // Its length marks where the second display begins in the capture.
  std::string before = captured();
  ASSERT_EQ(optDispInclExclList(obj_, nullptr), 0);
  EXPECT_EQ(captured().substr(before.size()),
            "Mode Function  Pattern (match from top down)\n"
            "---- --------- -----------------------------\n"
            "Excl Directory /proc\n"
            "Excl Backup    /tmp/*\n"
            "Incl All       /home/.../*.c\n"
            "Excl All       /home/*/core\n");
  EXPECT_EQ(trGetTraceState(), 0);
}

TEST_F(OptionDisplayTest, APatternShowsItsCompiledForm) {
  traceIntoCapture();
  // A pattern that is not empty replaces the list by one line with its compiled form, here in
  // upper case with the wildcards kept.
  ASSERT_EQ(optDispInclExclList(obj_, "/home/*/x?"), 0);
  // The bracket is never closed. The error goes into the text, while the return value is still 0.
  ASSERT_EQ(optDispInclExclList(obj_, "/home/[a"), 0);
  EXPECT_EQ(captured(),
            "compiled pattern: /HOME/*/X?\n"
            "compiled pattern: error processing include/exclude statement\n");
  EXPECT_EQ(trGetTraceState(), 1);
}

// ---- The dumps ----------------------------------------------------------------------------

TEST_F(OptionDisplayTest, OptionDumpMasksThePassword) {
  fillObject();
  // The second word shows up in the dump as the statement's mcInfo part.
  line(VALID_INCLEXCL, "INCLUDE", "/home/*/x mcname");
  CapturedStream dump;
  ASSERT_EQ(optPrintOptions(obj_, dump.stream()), 0);
  std::string text = dump.text();
  EXPECT_EQ(text.find(password), std::string::npos);
  EXPECT_NE(text.find("\ncurVerifier        ********\n"), std::string::npos);
  // rfind with position 0 can match only at the very start, so this tests the opening lines
  // without searching the whole text.
  EXPECT_EQ(text.rfind(std::string(50, '-') + "\nClient Options: \n" + std::string(50, '-') + "\n", 0), 0u);
  EXPECT_NE(text.find("\ncommMethod         1\n"), std::string::npos);
  EXPECT_NE(text.find("\ncompression        yes\n"), std::string::npos);
  // The address was entered in lower case and is stored in upper case. The angle brackets make
  // blanks at either end visible.
  EXPECT_NE(text.find("\ntcpServerAddr      >BACKUP.EXAMPLE<\n"), std::string::npos);
  EXPECT_NE(text.find("\nMatchAllChar       *\n"), std::string::npos);
  EXPECT_NE(text.find("\nrevokeRemoteAccess 5\n"), std::string::npos);
  // A zero next pointer marks the end of the list, which holds the single INCLUDE entered above.
  EXPECT_NE(text.find("\nfile include exclude list\n  nextP 0x0000000000000000 mcInfo mcName 0x"), std::string::npos);
  EXPECT_NE(text.find("\n    lineNumber 1 mode 1 include func 1 all\n    rawForm 0x"), std::string::npos);
  EXPECT_NE(text.find(" >/home/*/x< pattern[0] "), std::string::npos);
  // 50 dashes and a newline make 51 characters, so the dump must end with the closing rule.
  EXPECT_EQ(text.substr(text.size() - 51), std::string(50, '-') + "\n");

  // Without a password the line stays empty.
  std::memset(obj_->options->curVerifier, 0, sizeof obj_->options->curVerifier);
  CapturedStream unset;
  ASSERT_EQ(optPrintOptions(obj_, unset.stream()), 0);
  // The label remains but no asterisks follow, so the dump tells a set password from an unset one.
  EXPECT_NE(unset.text().find("\ncurVerifier        \n"), std::string::npos);
}

TEST_F(OptionDisplayTest, PrivateDataDump) {
  CapturedStream dump;
  ASSERT_EQ(optPrintPrivateData(obj_, dump.stream()), 0);
  std::string text = dump.text();
  EXPECT_EQ(text.rfind("optionObject Private Data: \n"
                       "clitype = ctCLBackup clientType = CLIENT_BACKUP validMode = VALID_COMBINED\n"
                       "environment = { ENV_LARGEBUFFERS }\n",
                       0),
            0u)
      << text;
  // ENV_ANY is printed under its own name, not as a list of single environments.
  obj_->privateData->environment = ENV_ANY;
  // The value 7 has no name in the dump, which must print "unknown" for it.
  obj_->privateData->clitype = static_cast<cliType_t>(7);
  CapturedStream any;
  ASSERT_EQ(optPrintPrivateData(obj_, any.stream()), 0);
  EXPECT_NE(any.text().find("clitype = unknown "), std::string::npos);
  EXPECT_NE(any.text().find("environment = { ENV_ANY }\n"), std::string::npos);
}

TEST_F(OptionDisplayTest, TableEntryDump) {
  // rowIndex leads from an option id to its row in the option table.
  const optionTableEntry *row = obj_->privateData->rowIndex[OPT_COMPRESSION];
  CapturedStream dump;
  ASSERT_EQ(optPrintTableEntry(dump.stream(), row), 0);
  char offset[32];
  // The offset is taken from the row itself, so the test survives changes to the layout of the
  // options structure.
  std::snprintf(offset, sizeof offset, "0x%x", static_cast<unsigned>(row->field));
  std::string text = dump.text();
  // The comparison stops before the callback, because a function's address differs between builds
  // and runs.
  EXPECT_EQ(text.substr(0, text.find("callback ")),
            "Option Entry id = 149 offset = " + std::string(offset) +
                "  type = kvBoolType\n"
                "arraySize 0 environment { ENV_ANY }\n"
                "client type = { CLIENT_BACKUP CLIENT_GUIBACKUP CLIENT_GUISCHED CLIENT_SPACEMGT CLIENT_API "
                "CLIENT_DIAGENT }\n"
                " valid mode = { VALID_COMBINED VALID_SYSTEM } \n"
                "rule = ruleToggle\n"
                "parm 1 = 1 parm 2 = 0\n"
                "transform = transformNone\n");
  // "callback 0x" has 11 characters, and 16 hex digits and a newline follow: 28 in all. The
  // address thus has full width and closes the dump.
  EXPECT_EQ(text.rfind("callback 0x"), text.size() - 28);

  // Codes without a name.
  optionTableEntry odd = *row;
  // The changes go into a copy, so the row that the options object points to keeps its values.
  odd.type = 99;
  odd.rule = 14;
  odd.transform = 23;
  CapturedStream oddDump;
  ASSERT_EQ(optPrintTableEntry(oddDump.stream(), &odd), 0);
  EXPECT_NE(oddDump.text().find("type = unknown\n"), std::string::npos);
  EXPECT_NE(oddDump.text().find("rule = unknown\n"), std::string::npos);
  EXPECT_NE(oddDump.text().find("transform = unknown\n"), std::string::npos);
}

}  // namespace
