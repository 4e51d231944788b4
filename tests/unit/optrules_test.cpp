/*
 * Feeds option lines to the validator and checks the return code together with what ends up in the
 * option record. RuleTest opens the file-mode and client-kind filters, so a refusal comes from the
 * option's own rule, and its table tests restore the defaults before each case. Tests written line
 * by line let state carry over instead, because the order of options is often what they examine.
 * Trace and message format tests also touch process-wide objects and set those up afresh. The last
 * tests compare whole records with their defaults and check resetting and freeing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mem.h"
#include "nlmsg_support.h"
#include "options.h"
#include "options_support.h"
#include "trace.h"

namespace {

}  // namespace

namespace {

struct NumberCase {
  const char *keyword;
  const char *value;
  int rc;
  long long stored;  // the field afterwards; a refused value leaves the default
};

// Every option passes the file-mode and kind filters, so that the rules
// themselves decide.
class RuleTest : public OptionTest {
 protected:
  // The base must run first, since it supplies obj_. Without the two calls after it, options bound
  // to one client kind, such as OPTIONFORMAT or REVOKEREMOTEACCESS, could be filtered out before
  // their rule sees the value.
  void SetUp() override {
    OptionTest::SetUp();
    ASSERT_EQ(optSetValidMode(obj_, VALID_ANY), 0);
    ASSERT_EQ(optSetClientTypeAny(obj_), 0);
  }

  // Each case on freshly reset defaults.
  void checkNumberCases(const NumberCase *cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const NumberCase &c = cases[i];
      SCOPED_TRACE(std::string(c.keyword) + " " + c.value);
      // Without the full reset, a refused value would leave the number of the case before, and the
      // expected default would depend on the order of the list.
      ASSERT_EQ(optSetOptionDefaults(obj_, 1), 0);
      uint16_t id = optGetOptionId(c.keyword);
      ASSERT_NE(id, OPT_LAST_ENTRY);
      EXPECT_EQ(validate(c.keyword, c.value), c.rc);
      EXPECT_EQ(numberIn(id), c.stored);
    }
  }
};

// ---- Numbers ----------------------------------------------------------------------------

class NumberRules : public RuleTest {};

// Limits are checked on the typed number and the conversion follows. TXNBYTELIMIT 2097151 times
// 1024 is 2147482624; 2097152 gives 2147483648, one too many for the int32 field, and is held at
// 2147483647. The default 2097152 is in bytes, so it looks like the typed maximum but means 2048
// KB.
TEST_F(NumberRules, DigitsRangesAndTheirStoredForms) {
  // CONFIRMFILESIZE adds one kilobyte before scaling: 10 becomes 11 times 1024, or 11264. Typed
  // 2097151 would reach 2147483648 and is refused, not held like TXNBYTELIMIT. TRACEMAX accepts 0
  // although its lower limit is 10. Values that would wrap in a narrow field must fail, so the
  // range check has to precede the narrowing.
  const NumberCase cases[] = {
      {"TCPBUFFSIZE", "512", 0, 524287},  // one byte short of 512 KB
      {"TCPBUFFSIZE", "1", 0, 1024},
      {"TCPBUFFSIZE", "0", RC_OPTION_INVALID, 31744},
      {"TCPBUFFSIZE", "513", RC_OPTION_INVALID, 31744},
      {"TCPBUFFSIZE", "99999999999999999999", RC_OPTION_INVALID, 31744},
      {"TXNBYTELIMIT", "300", 0, 307200},
      {"TXNBYTELIMIT", "299", RC_OPTION_INVALID, 2097152},
      {"TXNBYTELIMIT", "2097151", 0, 2147482624},
      {"TXNBYTELIMIT", "2097152", 0, 2147483647},  // 2 GB is held at the field's largest value
      {"TXNBYTELIMIT", "2097153", RC_OPTION_INVALID, 2097152},
      {"CONFIRMFILESIZE", "0", 0, 1024},
      {"CONFIRMFILESIZE", "10", 0, 11264},
      {"CONFIRMFILESIZE", "2097150", 0, 2147482624},
      {"CONFIRMFILESIZE", "2097151", RC_OPTION_INVALID, 2097152},  // 2 GB does not fit
      {"CONFIRMFILESIZE", "18446744073709551616", RC_OPTION_INVALID, 2097152},
      {"CONFIRMFILESIZE", "-1", RC_OPTION_INVALID, 2097152},
      {"CONFIRMFILESIZE", "", RC_OPTION_INVALID, 2097152},
      {"CONFIRMBTWDATAVERB", "65535", 0, 65535},
      {"CONFIRMBTWDATAVERB", "65536", RC_OPTION_INVALID, 0},
      {"ENDTXNWAIT", "2147483647", 0, 2147483647},
      {"ENDTXNWAIT", "2147483648", RC_OPTION_INVALID, 0},
      {"PROCESSORUTILIZATION", "12x", RC_OPTION_INVALID, 0},
      {"MINMIGFILESIZE", "4194303", 0, 4294966272},
      {"MINMIGFILESIZE", "4194304", RC_OPTION_INVALID, 0},  // 4 GB does not fit
      {"MINMIGFILESIZE", "4294967296", RC_OPTION_INVALID, 0},
      {"TRACEMAX", "10", 0, 10240},
      {"TRACEMAX", "10000", 0, 10240000},
      {"TRACEMAX", "0", 0, 0},
      {"TRACEMAX", "5", RC_OPTION_INVALID, 0},
      {"TRACEMAX", "10001", RC_OPTION_INVALID, 0},
      {"TCPPORT", "1500", 0, 1500},
      {"TCPPORT", "999", RC_OPTION_INVALID, 1500},
      {"TCPPORT", "32768", RC_OPTION_INVALID, 1500},
      {"TCPPORT", "+1500", RC_OPTION_INVALID, 1500},  // not all digits
      {"TCPPORT", "1500 1600", 0, 1500},              // one token is read
      {"TCPWINDOWSIZE", "2048", 0, 2097152},
      {"TCPWINDOWSIZE", "0", RC_OPTION_INVALID, 32768},
      {"QUERYSCHEDPERIOD", "9999", 0, 9999},
      {"QUERYSCHEDPERIOD", "75535", RC_OPTION_INVALID, 12},  // would wrap to 9999 in 16 bits
      {"COMMRESTARTINTERVAL", "65535", 0, 65535},
      {"COMMRESTARTINTERVAL", "65536", RC_OPTION_INVALID, 15},
      {"MAXCMDRETRIES", "0", 0, 0},
      {"CHANGINGRETRIES", "5", RC_OPTION_INVALID, 4},
      {"NETBIOSBUFFERSIZE", "31", 0, 31744},
      {"IPXBUFFERSIZE", "16", 0, 16384},
      {"SCROLLLINES", "80", 0, 80},
      {"SCROLLLINES", "81", RC_OPTION_INVALID, 20},
      {"NFSTIMEOUT", "0", 0, 0},
  };
  checkNumberCases(cases, sizeof cases / sizeof cases[0]);
}

// TRACEMAX reaches beyond the option record into the trace object. The flag still being 0 after
// two calls covers both the check-only 20 and the stored 0; the 10 then sets it, with a size of 10
// times 1024 or 10240 bytes.
TEST_F(NumberRules, TraceMaxSetsTheTraceFileMaximumWhenNotZero) {
  delete_TraceObject();  // a fresh object, whatever ran before in this process
  ASSERT_EQ(new_TraceObject(), 0);
  EXPECT_EQ(validate("TRACEMAX", "20", 0), 0);  // checked only
  EXPECT_EQ(validate("TRACEMAX", "0"), 0);
  EXPECT_EQ(traceObj->maximumSet, 0);
  EXPECT_EQ(validate("TRACEMAX", "10"), 0);
  EXPECT_EQ(traceObj->maximumSize, 10240u);
  EXPECT_EQ(traceObj->maximumSet, 1);
  delete_TraceObject();
}

// A third argument of 0 asks for a check only. The value still meets its limits, as the refusal of
// 2147483648, one above the int32 maximum, shows, but accepted values leave the defaults 1500 and
// 2097152 in place.
TEST_F(NumberRules, CheckingStoresNothing) {
  EXPECT_EQ(validate("TCPPORT", "2000", 0), 0);
  EXPECT_EQ(validate("TXNBYTELIMIT", "300", 0), 0);
  EXPECT_EQ(validate("ENDTXNWAIT", "2147483648", 0), RC_OPTION_INVALID);
  EXPECT_EQ(options()->tcpPortNum, 1500);
  EXPECT_EQ(options()->maxTxnByteLimit, 2097152);
}

// ---- Words ------------------------------------------------------------------------------

class WordRules : public RuleTest {};

// Abbreviations work as long as they stay clear: for SCHEDMODE p could be polling or prompted and
// is refused, while pr is enough. REPLACE knows words of its own besides yes and no, so all is
// accepted there and refused for FOLLOWSYMBOLIC.
TEST_F(WordRules, TogglesAndKeywordChoices) {
  // SCHEDRUNS stores 10000 for never, one above the largest number it takes, so a typed 10000 must
  // be refused or it would be read as never. As 10000 is also the default, only the return code
  // separates an accepted never from a refused value. QUIET takes even an empty value because the
  // keyword alone sets the mode.
  const NumberCase cases[] = {
      {"REPLACE", "all", 0, OPT_REPLACE_ALL},
      {"REPLACE", "Always", 0, OPT_REPLACE_ALL},
      {"REPLACE", "p", 0, OPT_REPLACE_PROMPT},
      {"REPLACE", "Prompt", 0, OPT_REPLACE_PROMPT},
      {"REPLACE", "yes", 0, OPT_REPLACE_YES},
      {"REPLACE", "AFFIRMATIVE", 0, OPT_REPLACE_YES},  // a yes word before the A rule
      {"REPLACE", "no", 0, OPT_REPLACE_NO},
      {"REPLACE", "x", RC_OPTION_INVALID, OPT_REPLACE_PROMPT},
      {"REPLACE", "", RC_OPTION_INVALID, OPT_REPLACE_PROMPT},
      {"FOLLOWSYMBOLIC", "yes", 0, 1},
      {"FOLLOWSYMBOLIC", "no", 0, 2},
      {"FOLLOWSYMBOLIC", "all", RC_OPTION_INVALID, 2},
      {"SUBDIR", "y", 0, 1},
      {"COMPRESSION", "yes", 0, 1},
      {"COMPRESSION", "off", 0, 0},
      {"COMPRESSION", "maybe", RC_OPTION_INVALID, 0},
      {"COMPRESSALWAYS", "no", 0, 0},
      {"ADMINPROMPTNL", "yes", 0, 1},
      {"SCHEDCOMPLETEACTION", "q", 0, OPT_SCHED_QUIT},
      {"SCHEDCOMPLETEACTION", "shut", 0, OPT_SCHED_SHUTDOWN},
      {"SCHEDCOMPLETEACTION", "sh", RC_OPTION_INVALID, 0},
      {"SCHEDCOMPLETEACTION", "", RC_OPTION_INVALID, 0},
      {"SCHEDMODE", "p", RC_OPTION_INVALID, OPT_SCHED_POLLING},
      {"SCHEDMODE", "pr", 0, OPT_SCHED_PROMPTED},
      {"SCHEDMODE", "POlling", 0, OPT_SCHED_POLLING},
      {"PASSWORDACCESS", "generate", 0, OPT_PASSWORD_GENERATE},
      {"PASSWORDACCESS", "g", 0, OPT_PASSWORD_GENERATE},
      {"PASSWORDACCESS", "prompt", 0, OPT_PASSWORD_PROMPT},
      {"PASSWORDACCESS", "store", RC_OPTION_INVALID, OPT_PASSWORD_PROMPT},
      {"OPTIONFORMAT", "short", 0, 1},
      {"OPTIONFORMAT", "st", 0, 0},
      {"OPTIONFORMAT", "s", RC_OPTION_INVALID, 0},
      {"GUIFILESYSINFO", "local", 0, 1},
      {"GUIFILESYSINFO", "a", 0, 0},
      {"GUIFILESYSINFO", "x", RC_OPTION_INVALID, 0},
      {"QUIET", "", 0, OPT_MSG_QUIET},
      {"VERBOSE", "anything", 0, OPT_MSG_VERBOSE},
      {"COMMMETHOD", "tcpip", 0, OPT_COMM_TCPIP},
      {"COMMMETHOD", "tcp", 0, OPT_COMM_TCPIP},
      {"COMMMETHOD", "tc", RC_OPTION_INVALID, OPT_COMM_TCPIP},
      {"COMMMETHOD", "netbios", RC_OPTION_INVALID, OPT_COMM_TCPIP},  // not in force in this build
      {"COMMMETHOD", "sharedmem", RC_OPTION_INVALID, OPT_COMM_TCPIP},
      {"COMMMETHOD", "slip", 0, OPT_COMM_TCPIP},
      {"SCHEDRUNS", "n", 0, 10000},
      {"SCHEDRUNS", "Never", 0, 10000},
      {"SCHEDRUNS", "9999", 0, 9999},
      {"SCHEDRUNS", "10000", RC_OPTION_INVALID, 10000},
      {"SCHEDRUNS", "-1", RC_OPTION_INVALID, 10000},  // would wrap in 16 bits
      {"SCHEDRUNS", "always", RC_OPTION_INVALID, 10000},
  };
  checkNumberCases(cases, sizeof cases / sizeof cases[0]);
}

// SLIP is not a method of its own: commMethod becomes the same value as for TCP/IP, and
// tcpOverSLIP records the difference. The tcpip line comes first to show that this choice leaves
// the mark at 0.
TEST_F(WordRules, SlipChoosesTcpIpAndMarksIt) {
  EXPECT_EQ(validate("COMMMETHOD", "tcpip"), 0);
  EXPECT_EQ(options()->tcpOverSLIP, 0);
  EXPECT_EQ(validate("COMMMETHOD", "SLIP"), 0);
  EXPECT_EQ(options()->commMethod, OPT_COMM_TCPIP);
  EXPECT_EQ(options()->tcpOverSLIP, 1);
}

// The order matters: the node name from the user file sets virtualMachine, and a later generate is
// then stored as prompt while still returning 0. On fresh defaults the same word is stored as
// generate.
TEST_F(WordRules, GenerateCountsAsPromptAfterANodeNameInTheUserFile) {
  setKind(ctCLBackup);
  EXPECT_EQ(validateIn(VALID_USER, "VIRTUALNODENAME", "mynode"), 0);
  EXPECT_EQ(options()->virtualMachine, 1);
  EXPECT_EQ(validateIn(VALID_USER, "PASSWORDACCESS", "generate"), 0);
  EXPECT_EQ(options()->passwordAccess, OPT_PASSWORD_PROMPT);
}

// The value is a number of days up to 9999, then a blank or comma and a disposition whose first
// letter counts in either case: save and s both give S, and D is used when it is left out. N
// stores 10000 days, one above the largest typed number.
TEST_F(WordRules, LogRetentionTakesDaysAndADisposition) {
  struct RetentionCase {
    const char *keyword;
    const char *value;
    int rc;
    uint16_t days;
    int32_t disposition;
  } cases[] = {
      {"ERRORLOGRETENTION", "7 S", 0, 7, 'S'},
      {"ERRORLOGRETENTION", "7,s", 0, 7, 'S'},
      {"ERRORLOGRETENTION", "7 d", 0, 7, 'D'},
      {"ERRORLOGRETENTION", "30", 0, 30, 'D'},
      {"ERRORLOGRETENTION", "9999 save", 0, 9999, 'S'},
      {"ERRORLOGRETENTION", "n s", 0, 10000, 'D'},  // nothing read after N
      {"ERRORLOGRETENTION", "No", 0, 10000, 'D'},
      {"ERRORLOGRETENTION", "10000", RC_OPTION_INVALID, 10000, 'D'},
      {"ERRORLOGRETENTION", "99999999999999999999", RC_OPTION_INVALID, 10000, 'D'},
      {"ERRORLOGRETENTION", "yes", RC_OPTION_INVALID, 10000, 'D'},
      {"ERRORLOGRETENTION", "-5", RC_OPTION_INVALID, 10000, 'D'},
      {"ERRORLOGRETENTION", "", RC_OPTION_INVALID, 10000, 'D'},
      {"SCHEDLOGRETENTION", "14,S", 0, 14, 'S'},
  };
  for (const RetentionCase &c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.value);
    ASSERT_EQ(optSetOptionDefaults(obj_, 1), 0);
    EXPECT_EQ(validate(c.keyword, c.value), c.rc);
    // Both keywords share one handler with different target fields, so the keyword decides which
    // pair to read. The last check looks at the days of the other option, which must still be
    // 10000; it fails if a value lands in the wrong log's field.
    bool errorLog = std::strcmp(c.keyword, "ERRORLOGRETENTION") == 0;
    EXPECT_EQ(errorLog ? options()->errorLogRetDays : options()->schedLogRetDays, c.days);
    EXPECT_EQ(errorLog ? options()->errorLogDisposition : options()->schedLogDisposition, c.disposition);
    EXPECT_EQ(errorLog ? options()->schedLogRetDays : options()->errorLogRetDays, 10000);
  }
}

// The field is a mask that starts with all bits set, and each accepted line replaces it: access
// clears the lowest bit, giving 0xFFFE, and none brings back 0xFFFF. The none between the two
// access lines is what lets the second one show an effect.
TEST_F(WordRules, RevokeRemoteAccessClearsPrivilegeClasses) {
  EXPECT_EQ(validate("REVOKEREMOTEACCESS", "access"), 0);
  EXPECT_EQ(options()->revokeRemoteAccess, 0xFFFE);
  EXPECT_EQ(validate("REVOKEREMOTEACCESS", "\"none\""), 0);
  EXPECT_EQ(options()->revokeRemoteAccess, 0xFFFF);
  EXPECT_EQ(validate("REVOKEREMOTEACCESS", "access,owner"), 0);  // only the first is read
  EXPECT_EQ(options()->revokeRemoteAccess, 0xFFFE);
  EXPECT_EQ(validate("REVOKEREMOTEACCESS", "owner"), RC_OPTION_INVALID);
  EXPECT_EQ(validate("REVOKEREMOTEACCESS", "\"\""), RC_OPTION_INVALID);
  EXPECT_EQ(validate("REVOKEREMOTEACCESS", "\"access"), RC_OPTION_QUOTE_ERROR);
  EXPECT_EQ(validate("REVOKEREMOTEACCESS", "owner", 0), 0);  // checked only: quoting alone
}

// Twenty hexadecimal digits make ten bytes: the first eight digits fill the 4-byte network, the
// other twelve the 6-byte node. The length has to match exactly, so eighteen digits are refused.
TEST_F(WordRules, IpxAddressesAreHexadecimalPairs) {
  EXPECT_EQ(validate("IPXSERVERADDRESS", "0011223344aabbccddee"), 0);
  const uint8_t net[] = {0x00, 0x11, 0x22, 0x33};
  const uint8_t node[] = {0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  EXPECT_EQ(std::memcmp(options()->ipxServerNet, net, sizeof net), 0);
  EXPECT_EQ(std::memcmp(options()->ipxServerNode, node, sizeof node), 0);
  EXPECT_EQ(validate("IPXSERVERADDRESS", "0011223344aabbccdd"), RC_OPTION_INVALID);
  EXPECT_EQ(validate("IPXSERVERADDRESS", "0011223344aabbccddgg"), RC_OPTION_INVALID);
  // The refused address ended in gg, so a last byte still at 0xEE shows that the failed line did
  // not overwrite it. The socket has an option of its own and keeps its default bytes until then.
  EXPECT_EQ(options()->ipxServerNode[5], 0xEE);
  EXPECT_EQ(options()->ipxServerSock0[0], 0x85);
  EXPECT_EQ(options()->ipxServerSock0[1], 0x22);
  EXPECT_EQ(validate("IPXSOCKET", "1a2B"), 0);
  EXPECT_EQ(options()->ipxServerSock0[0], 0x1A);
  EXPECT_EQ(options()->ipxServerSock0[1], 0x2B);
  EXPECT_EQ(validate("IPXSOCKET", "1a2"), RC_OPTION_INVALID);
}

// ---- Texts -------------------------------------------------------------------------------

struct TextCase {
  const char *keyword;
  std::string value;
  int rc;
  std::string stored;
};

class TextRules : public RuleTest {};

// Ordinary texts such as SERVERNAME are stored in upper case, while TPNAME and the quoted texts
// keep theirs. Quotes do not count toward the length, so 1279 characters inside quotes fit a field
// of 1280 bytes. SYMBOLICDESTINATION is filled with blanks to 8 characters.
TEST_F(TextRules, LengthsCaseAndQuotes) {
  // MAILPROG follows a rule of its own: leading blanks go, trailing ones stay, a name without a
  // leading slash is refused, and a blank value is accepted but stores nothing. A value of 201
  // characters is cut and not refused, leaving the slash and 126 letters, which with the
  // terminator fill 128 bytes.
  const TextCase cases[] = {
      {"PASSWORD", "secret", 0, "SECRET"},
      {"PASSWORD", std::string(64, 'p'), 0, std::string(64, 'P')},
      {"PASSWORD", std::string(65, 'p'), RC_OPTION_INVALID, ""},
      {"SERVERNAME", "server1", 0, "SERVER1"},
      {"SERVERNAME", "", RC_OPTION_INVALID, ""},
      {"TCPSERVERADDRESS", "host.example.com", 0, "HOST.EXAMPLE.COM"},
      {"TPNAME", "MixedCase", 0, "MixedCase"},
      {"NETBIOSNAME", std::string(17, 'n'), RC_OPTION_INVALID, "ZEMO"},
      {"KVOCDEFAULTCOMMAND", "loop", 0, "LOOP"},
      {"SYMBOLICDESTINATION", "DEST", 0, "DEST    "},
      {"PARTNERLUNAME", "'Lu Name'", 0, "Lu Name"},
      {"PARTNERLUNAME", "'Lu Name", RC_OPTION_QUOTE_ERROR, ""},
      {"PASSWORDDIR", "\"/etc/My Dir\"", 0, "/etc/My Dir"},
      {"SCHEDLOGNAME", "\"\"", RC_OPTION_INVALID, "kvosched.log"},
      {"SCHEDLOGNAME", "/var/log/Sched.log", 0, "/var/log/Sched.log"},
      {"SCHEDLOGNAME", "\"" + std::string(1279, 's') + "\"", 0, std::string(1279, 's')},
      {"SCHEDLOGNAME", std::string(1280, 's'), RC_OPTION_INVALID, "kvosched.log"},
      {"BOOKS", "'xterm -e books'", 0, "xterm -e books"},
      {"BOOKS", "\"\"", 0, ""},
      {"MAILPROG", "  /usr/bin/mail -s report  ", 0, "/usr/bin/mail -s report  "},
      {"MAILPROG", "mail", RC_OPTION_INVALID, ""},
      {"MAILPROG", "   ", 0, ""},
      {"MAILPROG", "/" + std::string(200, 'm'), 0, "/" + std::string(126, 'm')},
      {"CLIENTUSE", std::string(1023, 'c'), 0, std::string(1023, 'C')},
      {"CLIENTUSE", std::string(1024, 'c'), RC_OPTION_INVALID, ""},
      {"CLIENTUSE", std::string(5000, 'c'), RC_OPTION_INVALID, ""},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.value.substr(0, 40));
    ASSERT_EQ(optSetOptionDefaults(obj_, 1), 0);
    EXPECT_EQ(validate(c.keyword, c.value), c.rc);
    EXPECT_EQ(textIn(optGetOptionId(c.keyword)), c.stored);
  }
}

TEST_F(TextRules, ScheduleCommandsSetTheirWaitFlags) {
  EXPECT_EQ(validate("PRESCHEDULECMD", "\"echo before\""), 0);
  EXPECT_STREQ(options()->preScheduleCmd, "echo before");
  EXPECT_EQ(options()->waitforPreCmd, 1);
  EXPECT_EQ(validate("PRENSCHEDULECMD", "'echo now'"), 0);
  EXPECT_EQ(options()->waitforPreCmd, 0);
  EXPECT_EQ(validate("POSTSCHEDULECMD", "after"), 0);
  EXPECT_EQ(options()->waitforPostCmd, 1);
  EXPECT_EQ(validate("POSTNSCHEDULECMD", "after"), 0);
  EXPECT_EQ(options()->waitforPostCmd, 0);
  EXPECT_EQ(options()->blockCmd, 0);
  // An empty command returns 0 and sets blockCmd, but does not touch the command already stored.
  // That text is still echo before, not echo now, because PRENSCHEDULECMD does not write to this
  // field.
  EXPECT_EQ(validate("PRESCHEDULECMD", "\"\""), 0);
  EXPECT_EQ(options()->blockCmd, 1);
  EXPECT_STREQ(options()->preScheduleCmd, "echo before");
  EXPECT_EQ(validate("POSTSCHEDULECMD", "\"unclosed"), RC_OPTION_QUOTE_ERROR);
  EXPECT_EQ(validate("POSTSCHEDULECMD", "x", 0), 0);
  EXPECT_EQ(options()->waitforPostCmd, 1);  // set by the failed line, not by the check
}

// These options own a copy on the heap instead of a fixed array, so a new value replaces the
// pointer's text whatever its length. Blanks at both ends go, inner ones stay.
TEST_F(TextRules, OwnedTextsTakeTheWholeRest) {
  EXPECT_EQ(validate("INCLEXCL", "  /etc/kvo/incl excl.list  "), 0);
  ASSERT_NE(options()->inclExcl, nullptr);
  EXPECT_STREQ(options()->inclExcl, "/etc/kvo/incl excl.list");
  EXPECT_EQ(validate("INCLEXCL", "/etc/other.list"), 0);
  EXPECT_STREQ(options()->inclExcl, "/etc/other.list");
  EXPECT_EQ(validate("INCLEXCL", "   "), 0);  // an empty value changes nothing
  EXPECT_STREQ(options()->inclExcl, "/etc/other.list");
  EXPECT_EQ(validate("DIRMC", "DirClass", 0), 0);
  EXPECT_EQ(options()->dirMC.name, nullptr);
  EXPECT_EQ(validate("DIRMC", "DirClass"), 0);
  EXPECT_STREQ(options()->dirMC.name, "DirClass");
  // A value of 3001 characters is stored whole, while the last token is cut to OPT_TOKEN_SIZE - 1
  // characters. The stored text must therefore come from the rest of the line and not from the
  // token buffer.
  std::string longName(3000, 'l');
  EXPECT_EQ(validate("INCLEXCL", "/" + longName), 0);
  EXPECT_EQ(std::strlen(options()->inclExcl), 3001u);
  EXPECT_EQ(std::strlen(lastToken()), OPT_TOKEN_SIZE - 1u);
}

// For OPTFILE the fifth argument, 0 for a check only, does not stop the name from being stored. An
// empty name is refused, and the limit is 1279 characters, since the field of 1280 bytes also
// holds the terminator.
TEST_F(TextRules, OptionFileIsStoredEvenWhenOnlyChecked) {
  char keyword[OPT_TOKEN_SIZE] = "OPTFILE";
  std::string rest = "'/home/u/my.opt'";
  EXPECT_EQ(optValidateOption2(obj_, rest.data(), keyword, 0, 0, 8, OPT_OPTFILE), 0);
  EXPECT_STREQ(options()->optFileName, "/home/u/my.opt");
  rest = "''";
  EXPECT_EQ(optValidateOption2(obj_, rest.data(), keyword, 0, 1, 8, OPT_OPTFILE), RC_OPTION_INVALID);
  rest = std::string(1279, 'f');
  EXPECT_EQ(optValidateOption2(obj_, rest.data(), keyword, 0, 1, 8, OPT_OPTFILE), 0);
  EXPECT_EQ(std::strlen(options()->optFileName), 1279u);
  rest = std::string(1280, 'f');
  EXPECT_EQ(optValidateOption2(obj_, rest.data(), keyword, 0, 1, 8, OPT_OPTFILE), RC_OPTION_INVALID);
}

// ---- Node names ---------------------------------------------------------------------------

class NodeNames : public RuleTest {};

TEST_F(NodeNames, AreUpperCasedAndChecked) {
  const TextCase cases[] = {
      {"NODENAME", "node-1.example", 0, "NODE-1.EXAMPLE"},
      {"NODENAME", "a_b+c%", 0, "A_B+C%"},
      {"NODENAME", "bad*name", RC_NODENAME_CHARACTER, ""},
      {"NODENAME", "bad#name", RC_NODENAME_CHARACTER, ""},
      {"NODENAME", std::string(64, 'n'), 0, std::string(64, 'N')},
      {"NODENAME", std::string(65, 'n'), RC_OPTION_INVALID, ""},
      {"NODENAME", "", RC_OPTION_INVALID, ""},
      {"MACHINENAME", "box", 0, "BOX"},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(optSetOptionDefaults(obj_, 1), 0);
    // Cleared by hand for each case, because a 1 left by an accepted name would make the next
    // refused one look as if it had set the mark.
    obj_->privateData->nodeNameSet = 0;
    EXPECT_EQ(validateIn(VALID_SYSTEM, c.keyword, c.value), c.rc);
    EXPECT_STREQ(options()->machineName, c.stored.c_str());
    EXPECT_EQ(obj_->privateData->nodeNameSet, c.rc == 0 ? 1 : 0);
  }
}

// The comparison with the host name ignores case, so hostbox equals HOSTBOX and is refused, yet
// virtualMachine is 1 all the same.
TEST_F(NodeNames, TheUserFilesNameWinsOverTheSystemFile) {
  std::strcpy(options()->machineName, "HOSTBOX");  // the host name, as the reader sets it
  EXPECT_EQ(validateIn(VALID_USER, "VIRTUALNODENAME", "hostbox"), RC_NODENAME_IS_HOSTNAME);
  EXPECT_EQ(options()->virtualMachine, 1);
  EXPECT_EQ(validateIn(VALID_USER, "VIRTUALNODENAME", "client7"), 0);
  EXPECT_STREQ(options()->machineName, "CLIENT7");
  // A system-file name returns 0 but is not stored once the user file has given one. Its
  // characters are still checked, so bad* fails although it would not have been used.
  EXPECT_EQ(validateIn(VALID_SYSTEM, "NODENAME", "fromsystem"), 0);
  EXPECT_STREQ(options()->machineName, "CLIENT7");
  EXPECT_EQ(validateIn(VALID_SYSTEM, "NODENAME", "bad*"), RC_NODENAME_CHARACTER);
}

TEST_F(NodeNames, TheSystemFileSetsTheNameWithoutAUserName) {
  EXPECT_EQ(validateIn(VALID_SYSTEM, "NODENAME", "fromsystem"), 0);
  EXPECT_STREQ(options()->machineName, "FROMSYSTEM");
  EXPECT_EQ(options()->virtualMachine, 0);
  EXPECT_EQ(validateIn(VALID_SYSTEM, "NODENAME", "other", 0), 0);
  EXPECT_STREQ(options()->machineName, "FROMSYSTEM");
}

// A plain test with an object of its own, which it must delete. Blanks, tabs and bytes above 0x7F
// are refused; the two escaped bytes are one UTF-8 letter and are negative where char is signed.
TEST(NodeNameCheck, LettersDigitsAndMostPunctuation) {
  optionObject *obj = new_optionObject(ctCLBackup, nullptr);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(optCheckNodeName(obj, "A.B-C_D@E!1"), 0);
  EXPECT_EQ(optCheckNodeName(obj, "A B"), RC_NODENAME_CHARACTER);
  EXPECT_EQ(optCheckNodeName(obj, "A\tB"), RC_NODENAME_CHARACTER);
  EXPECT_EQ(optCheckNodeName(obj, "\xC3\xA9"), RC_NODENAME_CHARACTER);
  EXPECT_EQ(optCheckNodeName(obj, nullptr), RC_BAD_PARAMETER);
  EXPECT_EQ(obj->optCheckNodeName(obj, "*"), RC_NODENAME_CHARACTER);
  delete_optionObject(obj);
}

// ---- Language -------------------------------------------------------------------------------

class LanguageOption : public RuleTest {};

// The name is matched in any case, and its abbreviation builds the path from kv_dir, a slash, kvc,
// the abbreviation and .txt: german with /opt/kvo gives /opt/kvo/kvcdeu.txt. kv_dir has to be set
// first, as the path is put together when the option is read.
TEST_F(LanguageOption, SelectsTheRepositoryFileByItsAbbreviation) {
  std::strcpy(options()->kv_dir, "/opt/kvo");
  EXPECT_EQ(validate("LANGUAGE", "german"), 0);
  EXPECT_STREQ(options()->languageAbbrev, "deu");
  EXPECT_STREQ(options()->language, "/opt/kvo/kvcdeu.txt");
  EXPECT_EQ(validate("LANGUAGE", "'SPANISH'"), 0);
  EXPECT_STREQ(options()->language, "/opt/kvo/kvcesp.txt");
  EXPECT_EQ(validate("LANGUAGE", "klingon"), RC_OPTION_INVALID);
  EXPECT_EQ(validate("LANGUAGE", "klingon", 0), RC_OPTION_INVALID);
  EXPECT_EQ(validate("LANGUAGE", "french", 0), 0);
  EXPECT_EQ(validate("LANGUAGE", "'french"), RC_OPTION_QUOTE_ERROR);
  EXPECT_STREQ(options()->language, "/opt/kvo/kvcesp.txt");
  EXPECT_STREQ(options()->languageAbbrev, "esp");
}

TEST_F(LanguageOption, ARepositoryNameThatDoesNotFitIsRefused) {
  // Fills all but the last byte, which has to be zero already to end the text. With the file name
  // added the path is too long, and the option is refused instead of storing a cut path.
  std::memset(options()->kv_dir, 'd', sizeof options()->kv_dir - 1);
  EXPECT_EQ(validate("LANGUAGE", "german"), RC_OPTION_INVALID);
  EXPECT_STREQ(options()->language, "kvcameng.txt");
}

// ---- Trace facility options ----------------------------------------------------------------

// The trace options go to the real trace facility; each test starts it
// afresh and reads back what it was set to.
class TraceOptions : public RuleTest {
 protected:
  // The facility is process-wide, so a leftover object is deleted before a new one is made.
  // mkdtemp replaces the six X in place and needs a writable array, not a string literal.
  void SetUp() override {
    RuleTest::SetUp();
    delete_TraceObject();
    ASSERT_EQ(new_TraceObject(), 0);
    char pattern[] = "/tmp/kvo-trace-options-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // The trace file is closed before its object is deleted and its directory removed; the base, set
  // up first, goes last.
  void TearDown() override {
    trClose();
    delete_TraceObject();
    std::filesystem::remove_all(dir_);
    RuleTest::TearDown();
  }
  std::string dir_;
};

// Flags add up over several lines, and a minus sign clears one: after service,general the next
// line turns NLS on and GENERAL off. A check-only call does not look at the names, so nonsense
// passes there.
TEST_F(TraceOptions, AreHandedToTheTraceFacility) {
  EXPECT_EQ(validate("TRACEFLAGS", "nonsense", 0), 0);  // checked only: nothing set
  EXPECT_EQ(Trace[TR_GENERAL], 0);

  EXPECT_EQ(validate("TRACEFLAGS", "service,general"), 0);
  EXPECT_EQ(Trace[TR_GENERAL], 1);
  EXPECT_EQ(Trace[TR_NLS], 0);  // SERVICE leaves NLS off
  EXPECT_EQ(validate("TFLAGS", "nls,-general"), 0);
  EXPECT_EQ(Trace[TR_NLS], 1);
  EXPECT_EQ(Trace[TR_GENERAL], 0);

  // A colon attaches a number to a test flag. A flag without one is on with the value 0, so a
  // reader has to look at on and not at value to see whether it was set.
  EXPECT_EQ(validate("TESTFLAGS", "polldelaytime:2000,nodetach"), 0);
  EXPECT_EQ(trTestVec[23].on, 1);
  EXPECT_EQ(trTestVec[23].value, 2000u);
  EXPECT_EQ(trTestVec[7].on, 1);
  EXPECT_EQ(trTestVec[7].value, 0u);

  std::string file = dir_ + "/trace";
  EXPECT_EQ(validate("TRACEFILE", (" " + file + ",out").c_str()), 0);  // the comma ends the name
  EXPECT_EQ(trGetTraceFileName(), file);
  EXPECT_TRUE(std::filesystem::exists(file));
}

// Each of these failures inside the facility comes back as RC_OPTION_INVALID. The file name is one
// character over TRACE_NAME_LIMIT, counting its slash. A refused option must not be recorded as
// set, so its source stays 0.
TEST_F(TraceOptions, AFailureOfTheFacilityRefusesTheOption) {
  EXPECT_EQ(validate("TRACEFLAGS", "nonsense"), RC_OPTION_INVALID);
  EXPECT_EQ(validate("TESTFLAGS", "nonsense"), RC_OPTION_INVALID);
  EXPECT_EQ(validate("TRACEFILE", ("/" + std::string(TRACE_NAME_LIMIT, 'x')).c_str()), RC_OPTION_INVALID);
  EXPECT_EQ(sourceOf(OPT_TRACEFLAGS), 0);
}

// A name already in traceFileName counts as an open trace file. The second TRACEFILE then returns
// 0 without taking effect: the facility has no name and no file is created.
TEST_F(TraceOptions, ASecondTraceFileIsIgnoredOnceOneIsOpen) {
  std::strcpy(options()->traceFileName, "/tmp/first.trace");
  std::string second = dir_ + "/second.trace";
  EXPECT_EQ(validate("TRACEFILE", second.c_str()), 0);
  EXPECT_STREQ(trGetTraceFileName(), "");
  EXPECT_FALSE(std::filesystem::exists(second));
}

// ---- Options that are accepted and ignored --------------------------------------------------

TEST_F(RuleTest, OptionsThatDoNothing) {
  EXPECT_EQ(validate("NWUSER", "server/user:password"), 0);
  EXPECT_EQ(options()->nwPasswords, nullptr);
  const optionTableEntry *matchAll = row(OPT_MATCHALLCHAR);
  char token[OPT_TOKEN_SIZE] = "";
  char rest[] = "#";
  EXPECT_EQ(matchAll->callback(obj_, rest, token, 0, matchAll, 1, 1), 0);
  EXPECT_EQ(options()->MatchAllChar, '*');
  EXPECT_EQ(validate("MATCHALLCHAR", "#"), 0);  // and its environment filters it anyway
}

// Handlers check their own arguments: no object, no row or no text gives RC_BAD_PARAMETER. A row
// that exists but has no field to store into gives RC_OPTION_INVALID, as does the closing row.
TEST_F(RuleTest, HandlersRefuseAnIncompleteCall) {
  char token[OPT_TOKEN_SIZE] = "";
  char rest[] = "1500";
  const optionTableEntry *tcpPort = row(OPT_TCPPORT);
  EXPECT_EQ(optGeneralCallBack(nullptr, rest, token, 0, tcpPort, 1, 1), RC_BAD_PARAMETER);
  EXPECT_EQ(optGeneralCallBack(obj_, rest, token, 0, nullptr, 1, 1), RC_BAD_PARAMETER);
  EXPECT_EQ(optSchedRunsCallBack(obj_, nullptr, token, 0, row(OPT_SCHEDRUNS), 1, 1), RC_BAD_PARAMETER);
  // Rows without a field in this build store nothing, even when called directly.
  const optionTableEntry *noField = row(OPT_NWBINDERY);
  EXPECT_EQ(noField->callback(obj_, rest, token, 0, noField, 1, 1), RC_OPTION_INVALID);
  const optionTableEntry *end = row(OPT_LAST_ENTRY);
  EXPECT_EQ(end->callback(obj_, rest, token, 0, end, 1, 1), RC_OPTION_INVALID);
}

// ---- Formats and the error log name: the message layer's side --------------------------------

class FormatOptions : public MessageFixture {
 protected:
  void SetUp() override {
    MessageFixture::SetUp();
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
  }
  void TearDown() override {
    delete_optionObject(obj_);
    MessageFixture::TearDown();
  }
  int validate(const char *keyword, const char *value) {
    char token[OPT_TOKEN_SIZE] = {};
    std::strcpy(token, keyword);
    std::string rest = value;
    return optValidateOption(obj_, rest.data(), token, 1, 1, OPT_SOURCE_FILE);
  }
  optionObject *obj_ = nullptr;
};

// No reset between the cases, so a refused value leaves the one accepted before: DATEFORMAT 6
// keeps 5. NUMBERFORMAT starts at 1, so its 0 is refused. 3x gives 3 here, though a digits-only
// option such as PROCESSORUTILIZATION refuses 12x.
TEST_F(FormatOptions, FormatsAreCheckedStoredAndMarkedAsChosen) {
  struct FormatCase {
    const char *keyword;
    const char *value;
    int rc;
    int32_t stored;
  } cases[] = {
      {"DATEFORMAT", "0", 0, 0},   {"DATEFORMAT", "5", 0, 5},   {"DATEFORMAT", "6", RC_OPTION_INVALID, 5},
      {"TIMEFORMAT", "4", 0, 4},   {"TIMEFORMAT", "5", RC_OPTION_INVALID, 4},
      {"NUMBERFORMAT", "0", RC_OPTION_INVALID, 0}, {"NUMBERFORMAT", "6", 0, 6},
      {"NUMBERFORMAT", "7", RC_OPTION_INVALID, 6}, {"NUMBERFORMAT", "3x", 0, 3},  // read as atoi reads
  };
  for (const FormatCase &c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.value);
    EXPECT_EQ(validate(c.keyword, c.value), c.rc);
    uint16_t id = optGetOptionId(c.keyword);
    const int32_t *field = reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(obj_->options) +
                                                             obj_->privateData->rowIndex[id]->field);
    EXPECT_EQ(*field, c.stored);
  }
  NlsGlobalObject *messages = getNlsGlobalObjectHandle();
  EXPECT_EQ(messages->dateFormatFlag, 1u);
  EXPECT_EQ(messages->timeFormatFlag, 1u);
  EXPECT_EQ(messages->numberFormatFlag, 1u);
}

// The separators change in the global nls as soon as the option is read, with no later load step,
// and decimalSep2 must follow decimalSep.
TEST_F(FormatOptions, NumberFormatSetsTheSeparatorsAtOnce) {
  const struct {
    const char *value;
    char thousands, decimal;
  } cases[] = {{"1", ',', '.'}, {"2", ',', ','}, {"3", ' ', ','}, {"4", ' ', '.'}, {"5", '.', ','}, {"6", '\'', ','}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(validate("NUMBERFORMAT", c.value), 0);
    EXPECT_EQ(nls.thousandsSep, c.thousands);
    EXPECT_EQ(nls.decimalSep, c.decimal);
    EXPECT_EQ(nls.decimalSep2, c.decimal);
  }
}

// An unusable name is no failure here: the option returns 0, keeps the old name and reports it
// with two messages, the second one naming the log still in use. An unclosed quote, in contrast,
// is returned as an error.
TEST_F(FormatOptions, AnEmptyOrOverlongErrorLogNameKeepsTheOldName) {
  ASSERT_EQ(nlinit(KVO_STAGE_DIR "/kvcameng.txt", 20, nullptr), 0) << lastFailure();
  hookCalls().clear();
  EXPECT_EQ(validate("ERRORLOGNAME", "'/var/log/kvo/error.log'"), 0);
  EXPECT_STREQ(obj_->options->error_log, "/var/log/kvo/error.log");
  ASSERT_NE(instance()->errorLogName, nullptr);
  EXPECT_STREQ(instance()->errorLogName, "/var/log/kvo/error.log");
  EXPECT_TRUE(hookCalls().empty());
  std::string tooLong = std::string(1280, 'e');
  for (const std::string &value : {std::string("\"\""), tooLong}) {
    hookCalls().clear();
    EXPECT_EQ(validate("ERRORLOGNAME", value.c_str()), 0);
    EXPECT_STREQ(obj_->options->error_log, "/var/log/kvo/error.log");
    ASSERT_EQ(hookCalls().size(), 2u);
    EXPECT_EQ(hookCalls()[0].second.rfind("ERQ1340E ", 0), 0u) << hookCalls()[0].second;
    EXPECT_EQ(hookCalls()[1].second.rfind("ERQ1341I ", 0), 0u) << hookCalls()[1].second;
    EXPECT_NE(hookCalls()[1].second.find("/var/log/kvo/error.log"), std::string::npos);
  }
  EXPECT_EQ(validate("ERRORLOGNAME", "'unclosed"), RC_OPTION_QUOTE_ERROR);
  EXPECT_EQ(validate("ERRORLOGNAME", std::string(1279, 'e').c_str()), 0);
  EXPECT_EQ(std::strlen(obj_->options->error_log), 1279u);
}

// ---- Defaults ---------------------------------------------------------------------------------

// The defaults of every option with a field, as the option lists give them;
// every other option field starts as zero or empty.
const std::map<std::string, long long> numberDefaults = {
    {"ALLOWWILDCARDCH", 2}, {"CHANGINGRETRIES", 4}, {"CHECKTHRESHOLDS", 5}, {"COMMMETHOD", 1},
    {"COMMRESTARTDURATION", 60}, {"COMMRESTARTINTERVAL", 15}, {"COMPRESSALWAYS", 1},
    {"CONFIRMFILESIZE", 2097152}, {"CPICBUFFERSIZE", 31744}, {"DOTDIRCHECK", 1}, {"E2AOBJNAME", 2},
    {"EDITOR", 1}, {"ERRORLOGRETENTION", 10000}, {"FASTQUERYBACKUP", 2}, {"FOLLOWSYMBOLIC", 2},
    {"ARCHSYMLINKASFILE", 1}, {"HTTPPORT", 1581}, {"IPXBUFFERSIZE", 16384}, {"KERNELMESSAGES", 1},
    {"LOGO", 1}, {"MAKESPARSEFILE", 1}, {"MAXCMDRETRIES", 2}, {"MAXRECALLDAEMONS", 20},
    {"MAXRECONCILEPROC", 3}, {"MAXTHRESHOLDPROC", 3}, {"MIGFILEEXPIRATION", 7}, {"MINRECALLDAEMONS", 3},
    {"NETBIOSBUFFERSIZE", 16384}, {"NETBIOSTIMEOUT", 60}, {"NFSTIMEOUT", 10}, {"QUERYSCHEDPERIOD", 12},
    {"QUIET", 4}, {"RECONCILEINTERVAL", 24}, {"REPLACE", 1}, {"RETRYPERIOD", 20},
    {"REVOKEREMOTEACCESS", 0xFFFF}, {"SCHEDLOGRETENTION", 10000}, {"SCHEDMODE", 1}, {"SCHEDRUNS", 10000},
    {"SCROLLLINES", 20}, {"SHMPORT", 1510}, {"SUBDIR", 2}, {"TCPBUFFSIZE", 31744}, {"TCPCLIENTPORT", 1501},
    {"TCPPORT", 1500}, {"TCPWINDOWSIZE", 32768}, {"TXNBYTELIMIT", 2097152}, {"VERBOSE", 4},
    {"VIRTUALROOTUSER", 1},
    // Options of other platforms whose fields the option display shows.
    {"ACTIVATEKEY", 1}, {"AFSBACKUPMNTPNT", 1}, {"BACKUPREGISTRY", 1}, {"DFSBACKUPMNTPNT", 1},
    {"FILTERFS", 1}, {"MATCHALLCHAR", '*'}, {"MATCHONECHAR", '?'}, {"NWWAITONERROR", 1},
    {"RESTOREMIGSTATE", 1},
};
const std::map<std::string, std::string> textDefaults = {
    {"KVOCDEFAULTCOMMAND", "LOOP"}, {"LANGUAGE", "kvcameng.txt"}, {"NAMEDPIPENAME", "\\PIPE\\KVOSERV"},
    {"NETBIOSNAME", "ZEMO"}, {"NETBIOSSERVERNAME", "ZEMOSERV1"}, {"SCHEDLOGNAME", "kvosched.log"},
    {"SHMQUEUENAME", "\\QUEUES\\ZEMO\\KVOSERV"},
};

class Defaults : public OptionTest {
 protected:
  // Walks the live table instead of a fixed list, so a new option is covered at once: unless it
  // has an entry in one of the two maps, its field must be zero, null or empty. Rows without a
  // field or keyword are skipped, having nothing to read or to look up.
  void expectEveryRowAtItsDefault() {
    for (const optionTableEntry &entry : optionTable) {
      const char *keyword = optSTGetKeyWord(obj_->sharedTable, entry.id);
      if (entry.field == OPT_NO_FIELD || keyword == nullptr) continue;
      SCOPED_TRACE(keyword);
      const char *field = reinterpret_cast<const char *>(options()) + entry.field;
      if (entry.type == charPtrType || entry.type == OptInclExclPtrType || entry.type == OptDirExclPtrType ||
          entry.type == DomainEntryPtrType || entry.type == FSnameEntryPtrType ||
          entry.type == nwPasswordEntryPtrType) {
        // A single pointer has an array size of 0, so the bound is raised to 1; FSTYPES has 3 and
        // gets all three slots checked.
        for (int i = 0; i < std::max(entry.arraySize, 1); ++i)
          EXPECT_EQ(reinterpret_cast<void *const *>(field)[i], nullptr);
      } else if (entry.type == charType && entry.arraySize > 0) {
        auto text = textDefaults.find(keyword);
        EXPECT_EQ(textIn(entry.id), text != textDefaults.end() ? text->second : "");
      } else {
        auto number = numberDefaults.find(keyword);
        EXPECT_EQ(numberIn(entry.id), number != numberDefaults.end() ? number->second : 0);
      }
    }
  }
};

TEST_F(Defaults, EveryOptionHoldsItsDefaultAfterCreation) {
  expectEveryRowAtItsDefault();
  EXPECT_EQ(options()->msgMode, OPT_MSG_VERBOSE);
  EXPECT_EQ(options()->errorLogDisposition, 'D');
  EXPECT_EQ(options()->schedLogDisposition, 'D');
  EXPECT_EQ(options()->ipxServerSock0[0], 0x85);
  EXPECT_EQ(options()->ipxServerSock0[1], 0x22);
  EXPECT_EQ(options()->mfsDevFd, -1);
  EXPECT_EQ(options()->migfsck, -1);
  EXPECT_EQ(options()->passwordAccess, OPT_PASSWORD_PROMPT);
  EXPECT_EQ(options()->optionObject, obj_);
  EXPECT_EQ(options()->fileInExList, nullptr);
  EXPECT_EQ(options()->errorList, nullptr);
  EXPECT_EQ(options()->archMC.name, nullptr);
}

// The default depends on the kind given at creation. The PASSWORDACCESS row leaves CLIENT_SPACEMGT
// out of its client kinds, so this kind relies on the default and not on an option line.
TEST_F(Defaults, SpaceManagementGeneratesPasswords) {
  optionObject *obj = new_optionObject(ctCLSpaceMGT, nullptr);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->options->passwordAccess, OPT_PASSWORD_GENERATE);
  delete_optionObject(obj);
}

// A second argument of 0 resets for a reread: ordinary options go back to their defaults and owned
// memory is released, but directories, log and trace names, language, queue name and the three
// formats stay. With 1 the options among those return to their defaults as well, which the final
// walk proves.
TEST_F(Defaults, ARereadResetsOptionsButKeepsWhatOnlyCreationSets) {
  ASSERT_EQ(optSetValidMode(obj_, VALID_ANY), 0);
  std::strcpy(options()->kv_dir, "/opt/kvo");
  std::strcpy(options()->kv_log, "/var/log");
  std::strcpy(options()->error_log, "/var/log/kvoerror.log");
  std::strcpy(options()->traceFileName, "/tmp/t.trace");
  const char *lines[][2] = {
      {"TCPPORT", "1777"},        {"LANGUAGE", "german"},      {"SHMQUEUENAME", "Q"},
      {"DATEFORMAT", "3"},        {"TIMEFORMAT", "2"},          {"NUMBERFORMAT", "4"},
      {"PASSWORD", "pw"},         {"COMPRESSION", "yes"},       {"MACHINENAME", "box"},
      {"INCLEXCL", "/etc/ie"},    {"DIRMC", "dirclass"},        {"PRESCHEDULECMD", "''"},
      {"COMMMETHOD", "slip"},     {"ERRORLOGRETENTION", "3 s"}, {"QUIET", ""},
  };
  for (const auto &line : lines) ASSERT_EQ(validate(line[0], line[1]), 0) << line[0];
  // Entry and name share one block: the name starts right after the structure, and /home with its
  // terminator takes 6 of the 8 extra bytes. The name must not be freed on its own.
  DomainEntry *domain = static_cast<DomainEntry *>(KVO_CALLOC(1, sizeof(DomainEntry) + 8));
  domain->name = reinterpret_cast<char *>(domain + 1);
  std::strcpy(domain->name, "/home");
  options()->domainList = domain;
  // A second pointer to the same entry. Once the reset frees the list it would dangle, so it has
  // to be cleared along with domainList.
  obj_->privateData->LastNotAllLocal = domain;
  obj_->privateData->localExpanded = 1;
  options()->users = KVO_STRDUP(" alice ");
  options()->FSTypes[1] = KVO_STRDUP("EXT4");

  ASSERT_EQ(optSetOptionDefaults(obj_, 0), 0);
  EXPECT_EQ(options()->tcpPortNum, 1500);
  EXPECT_STREQ(options()->curVerifier, "");
  EXPECT_EQ(options()->compression, 0);
  EXPECT_STREQ(options()->machineName, "");
  EXPECT_EQ(options()->inclExcl, nullptr);
  EXPECT_EQ(options()->dirMC.name, nullptr);
  EXPECT_EQ(options()->blockCmd, 0);
  EXPECT_EQ(options()->tcpOverSLIP, 0);
  EXPECT_EQ(options()->errorLogRetDays, 10000);
  EXPECT_EQ(options()->errorLogDisposition, 'D');
  EXPECT_EQ(options()->msgMode, OPT_MSG_VERBOSE);
  EXPECT_EQ(options()->domainList, nullptr);
  EXPECT_EQ(obj_->privateData->LastNotAllLocal, nullptr);
  EXPECT_EQ(obj_->privateData->localExpanded, 0);
  EXPECT_EQ(options()->users, nullptr);
  EXPECT_EQ(options()->FSTypes[1], nullptr);
  // Kept: what the environment, the pre-scan and creation set.
  EXPECT_STREQ(options()->kv_dir, "/opt/kvo");
  EXPECT_STREQ(options()->kv_log, "/var/log");
  EXPECT_STREQ(options()->error_log, "/var/log/kvoerror.log");
  EXPECT_STREQ(options()->traceFileName, "/tmp/t.trace");
  EXPECT_STREQ(options()->language, "/opt/kvo/kvcdeu.txt");
  EXPECT_STREQ(options()->languageAbbrev, "deu");
  EXPECT_STREQ(options()->servqueueName, "Q");
  EXPECT_EQ(options()->date_format, 3);
  EXPECT_EQ(options()->time_format, 2);
  EXPECT_EQ(options()->number_format, 4);

  ASSERT_EQ(optSetOptionDefaults(obj_, 1), 0);
  expectEveryRowAtItsDefault();
}

// The pointers are made with the KVO allocation macros because optFreeOptions releases them. They
// must be null afterwards, since the record stays in use and a second free would otherwise release
// them again.
TEST_F(Defaults, FreeingTheRecordReleasesEverythingItOwns) {
  options()->S_preScheduleCmd = KVO_STRDUP("echo");
  options()->inclExcl = KVO_STRDUP("/etc/ie");
  OptInclExcl *entry = static_cast<OptInclExcl *>(KVO_CALLOC(1, sizeof(OptInclExcl)));
  entry->pattern = KVO_STRDUP("/tmp/*");
  entry->mcName = KVO_STRDUP("");
  options()->fileInExList = entry;
  OptionErrorNode *error = static_cast<OptionErrorNode *>(KVO_CALLOC(1, sizeof(OptionErrorNode)));
  error->lineText = KVO_STRDUP("BAD LINE");
  options()->errorList = error;
  ASSERT_EQ(optFreeOptions(obj_), 0);
  EXPECT_EQ(options()->S_preScheduleCmd, nullptr);
  EXPECT_EQ(options()->fileInExList, nullptr);
  EXPECT_EQ(options()->errorList, nullptr);
  EXPECT_EQ(optFreeOptions(nullptr), RC_BAD_PARAMETER);
}

}  // namespace
