// The list-valued options read from options files and from the server, on
// a temporary directory and a mount table of our own: the backup domain
// and its local file systems, file spaces and automounted directories,
// file-system types, USERS and GROUPS, and the environment references in
// their values.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mounttab.h"
#include "nlmsg_support.h"
#include "optdomain.h"
#include "optfiles.h"
#include "options_support.h"

namespace {

namespace fs = std::filesystem;

// The mount table most cases read: three local file systems besides /tmp
// and /vrm, a pseudo file system, and two mount points inside the
// temporary directory ("@"): a remote one and an optical one.
const char standardMounts[] =
    "/dev/sda1 / ext4 rw 0 0\n"
    "/dev/sda2 /home ext4 rw 0 0\n"
    "/dev/sda3 /tmp ext4 rw 0 0\n"
    "/dev/sda4 /vrm xfs rw 0 0\n"
    "/dev/sda5 /data xfs rw 0 0\n"
    "proc /proc proc rw 0 0\n"
    "server:/export @/net nfs rw 0 0\n"
    "/dev/sr0 @/mnt iso9660 ro 0 0\n";

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  // Copies the old value into a string before setenv, because the pointer that getenv returns need
  // not stay valid once the variable is changed.
  ScopedVariable(const char *name, const std::string &value) : name_(name) {
    const char *old = std::getenv(name);
    if (old != nullptr) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was unset before is removed, not set to an empty text. One that was set but
  // empty has a saved value and comes back as empty.
  ~ScopedVariable() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char *name_;
  std::optional<std::string> saved_;
};

// Goes on searching behind the inserted text, so a replacement that itself contains the searched
// text is not expanded again. The searched text must not be empty: an empty one matches at every
// position and the loop would not end.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Works for any list whose nodes have next and name; a null list gives an empty text. A node is
// compared with the marker by address, through void pointers because the node type need not be
// DomainEntry. With the marker on the first of three entries the result reads "/home*|/|/data".
template <typename Node>
std::string joined(const Node *list, const DomainEntry *marker = nullptr) {
  std::string text;
  for (const Node *node = list; node != nullptr; node = node->next) {
    if (!text.empty()) text += "|";
    text += node->name;
    if (marker != nullptr && static_cast<const void *>(node) == static_cast<const void *>(marker)) text += "*";
  }
  return text;
}

// Fixture that gives each case its own directory tree and mount table, and points the global
// optionObjectP at the object under test. Inputs write the directory as "@" through here(), and
// state() turns it back, so expected texts do not depend on the random directory name.
class NameListTest : public OptionTest {
 protected:
  void SetUp() override {
    OptionTest::SetUp();
    // mkdtemp writes the chosen name into this array, so it has to be a modifiable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/optdomain.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The resolved path matters where /tmp is itself a symbolic link: file spaces reached through
    // a link are refused with 1837, so unresolved names would fail for the wrong reason.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(pattern, resolved), nullptr);
    directory_ = resolved;
    // "real" has to come before "real/sub", since mkdir creates one level only.
    for (const char *name : {"real", "real/sub", "net", "mnt"})
      ASSERT_EQ(mkdir((directory_ + "/" + name).c_str(), 0755), 0);
    std::ofstream(directory_ + "/file") << "x";
    ASSERT_EQ(symlink((directory_ + "/real").c_str(), (directory_ + "/link").c_str()), 0);
    // Needs directory_ to be set already, both for the place of the file and for the "@" mount
    // points in the table.
    writeMounts(standardMounts);
    fsSetMountTablePath((directory_ + "/mounts").c_str());
    savedObject_ = optionObjectP;
    optionObjectP = obj_;
    messages_ = std::make_unique<MessageRepository>(recordingHooks);
    // Cleared last, so that messages shown during the set-up do not count for the first case.
    hookCalls().clear();
  }
  // Undoes the set-up before the base class ends: the global pointer is put back and the mount
  // table path reset while the temporary table still exists, and only then is the directory
  // removed.
  void TearDown() override {
    messages_.reset();
    optionObjectP = savedObject_;
    fsSetMountTablePath(nullptr);
    fs::remove_all(directory_);
    OptionTest::TearDown();
  }

  // Each case starts from a new object, as each program does.
  void freshObject() {
    // The global still points at the deleted object until it is set again below. A failed ASSERT
    // leaves only this helper, not the calling test.
    delete_optionObject(obj_);
    obj_ = new_optionObject(ctCLBackup, nullptr);
    ASSERT_NE(obj_, nullptr);
    optionObjectP = obj_;
  }

  std::string here(const std::string &text) const { return replaceAll(text, "@", directory_); }
  // Replaces the whole table. The temporary stream is closed at the end of the statement, so the
  // next read of the mount table sees the complete text.
  void writeMounts(const std::string &text) { std::ofstream(directory_ + "/mounts") << here(text); }

  // Reads lines as the system options file (with its stanza) or as an
  // options file in combined mode.
  int readFile(bool system, const std::string &lines) {
    // The two added lines open a stanza and give it the address it must have; without them the
    // reading would end with a stanza or address error before the lists could be checked.
    std::string content = system ? "SERVERNAME s\nTCPSERVERADDRESS h\n" + here(lines) : here(lines);
    std::string path = directory_ + "/options";
    std::ofstream(path) << content;
    optError err;
    std::memset(&err, 0, sizeof err);
    return optProcessOptions(obj_, system ? OPT_FILE_SYSTEM : OPT_FILE_COMBINED, path.c_str(), OPT_SOURCE_FILE,
                             &err);
  }

  // Validates each line "KEYWORD value" with the source byte, as the
  // server's options are applied; the result of the first failure.
  int applyLines(uint8_t source, const std::string &lines) {
    std::istringstream in(here(lines));
    std::string line;
    // The keywords are validated against the current mode, so it is set before the first line, as
    // no file reader does it here.
    EXPECT_EQ(optSetValidMode(obj_, VALID_COMBINED), 0);
    while (std::getline(in, line)) {
      // Splits at the first blank, so "DOMAIN ${HOME}" gives the keyword DOMAIN and the value
      // "${HOME}". Each line needs a blank: without one the whole line would be passed as the
      // value too.
      size_t blank = line.find(' ');
      int rc = validate(line.substr(0, blank).c_str(), line.substr(blank + 1), 1, source);
      if (rc != 0) return rc;
    }
    return 0;
  }

  // The message numbers shown so far, in order.
  static std::vector<unsigned> shownNumbers() {
    std::vector<unsigned> numbers;
    // A message text counts only if it begins with ERQ, four digits, a capital letter and a blank;
    // the digits become the number, such as 1044. Other recorded calls are passed over.
    static const std::regex number("^ERQ([0-9]{4})[A-Z] ");
    for (const auto &call : hookCalls()) {
      std::smatch match;
      if (std::regex_search(call.second, match, number)) numbers.push_back(std::stoul(match[1]));
    }
    return numbers;
  }

  // The lists and texts that the statements fill, the non-empty ones only;
  // "*" marks the domain entry that the marker points at.
  std::string state() const {
    const clientOptions *values = options();
    // Empty values are left out further down, so an untouched object gives an empty text. USERS
    // and GROUPS stand in angle brackets to make leading and trailing blanks visible, as in "< a b
    // c >".
    std::vector<std::pair<std::string, std::string>> parts = {
        {"domain", joined(values->domainList, obj_->privateData->LastNotAllLocal)},
        {"fs", joined(values->fileSpaceList)},
        {"auto", joined(values->automountList)},
        {"users", values->users != nullptr ? "<" + std::string(values->users) + ">" : ""},
        {"groups", values->groups != nullptr ? "<" + std::string(values->groups) + ">" : ""},
    };
    // FSTypes is a fixed array whose unused entries are null, so it is walked by index order and
    // not through next pointers.
    std::string types;
    for (const char *type : values->FSTypes)
      if (type != nullptr) types += (types.empty() ? "" : "|") + std::string(type);
    parts.emplace_back("types", types);
    // The filter appears only when it is off; expected texts without "filter=" therefore also
    // claim that it is on.
    if (!values->filterFS) parts.emplace_back("filter", "no");
    std::string text;
    for (const auto &[name, value] : parts)
      if (!value.empty()) text += (text.empty() ? "" : " ") + name + "=" + value;
    return replaceAll(text, directory_, "@");
  }

  std::string directory_;
  optionObject *savedObject_ = nullptr;
  std::unique_ptr<MessageRepository> messages_;
};

// ---- The statements ------------------------------------------------------------------------

enum class Reading { systemFile, combinedFile, server, serverForced };

// One row of the table below. The expected state is compared only when the reading returns 0, so
// rows with another result leave it empty. The last two members are given only by rows that also
// test a refresh.
struct NameListCase {
  const char *title;
  Reading reading;
  const char *lines;
  int rc;
  const char *expected;               // state() after reading
  std::vector<unsigned> messages;
  const char *mountsForRefresh = nullptr;  // a new mount table, then the refresh
  const char *refreshed = nullptr;         // state() after the refresh
};

TEST_F(NameListTest, StatementsFillTheLists) {
  // HOME is the temporary directory, so "${HOME}/x" appears as "@/x" in the state, while a value
  // left literal still shows "${HOME}".
  ScopedVariable home("HOME", directory_);
  unsetenv("KVO_TEST_NOT_SET");
  // Some results need tracing. In "DOMAIN /a ALL-LOFS /b" the name behind the ALL word is dropped,
  // leaving "/a". "FSTYPES jfs" after three types overwrites only the first entry, giving
  // JFS|XFS|BTRFS. Two USERS lines are appended with their own blanks, hence the two blanks
  // between b and c.
  const NameListCase cases[] = {
      {"a comma and a blank separate two names", Reading::systemFile, "DOMAIN /a, /b\n", 0, "domain=/a|/b", {}},
      {"ALL-LOCAL and a name in one statement add no name", Reading::systemFile, "DOMAIN ALL-LOCAL /x\n", 0,
       "domain=/|/home|/data", {}},
      {"the name in a second statement is added", Reading::systemFile, "DOMAIN ALL-LOCAL /x\nDOMAIN /x\n", 0,
       "domain=/x*|/|/home|/data", {}},
      {"ALL-LOC is an ordinary name", Reading::systemFile, "DOMAIN ALL-LOC\n", 0, "domain=ALL-LOC", {}},
      {"ALL-LOFS names no file system", Reading::systemFile, "DOMAIN /a ALL-LOFS /b\n", 0, "domain=/a", {}},
      {"without DOMAIN every local file system but /tmp and /vrm, no marker", Reading::systemFile, "", 0,
       "domain=/|/home|/data", {}, "/dev/sda1 / ext4 rw 0 0\n/dev/sdc1 /new ext4 rw 0 0\n", "domain=/|/new"},
      {"a named one first with the marker; a refresh drops only what is behind it", Reading::systemFile,
       "DOMAIN /home\nDOMAIN ALL-LOCAL\n", 0, "domain=/home*|/|/data", {},
       "/dev/sda1 / ext4 rw 0 0\n/dev/sdc1 /new ext4 rw 0 0\n", "domain=/home*|/|/new"},
      {"the named one stays when no local file system is left behind it", Reading::systemFile,
       "DOMAIN /home\nDOMAIN ALL-LOCAL\n", 0, "domain=/home*|/|/data", {}, "proc /proc proc rw 0 0\n",
       "domain=/home*"},
      {"${HOME}/x expands", Reading::systemFile, "DOMAIN ${HOME}/x\n", 0, "domain=@/x", {}},
      {"an unset variable gives 1044 and adds nothing", Reading::systemFile,
       "DOMAIN /a\nDOMAIN ${KVO_TEST_NOT_SET}/x /y\n", 0, "domain=/a", {1044}},
      {"an unclosed reference gives 1045 and 400", Reading::systemFile, "DOMAIN ${HOME/x\n", 400, "", {1045}},
      {"a DOMAIN value from the server stays literal", Reading::server, "DOMAIN ${HOME}\n", 0, "domain=${HOME}", {}},
      {"a forced DOMAIN value from the server stays literal", Reading::serverForced, "DOMAIN ${HOME}/x\n", 0,
       "domain=${HOME}/x", {}},
      {"a file space is an absolute directory name", Reading::combinedFile, "FILESPACE @/real, @/real/sub\n", 0,
       "fs=@/real|@/real/sub", {}},
      {"a file space through a symbolic link gives 1837", Reading::combinedFile,
       "FILESPACE @/link @/link/sub @/real\n", 0, "fs=@/real", {1837, 1837}},
      {"with FOLLOWSYMBOLIC 1 a symbolic link to a directory serves", Reading::combinedFile,
       "FOLLOWSYMBOLIC yes\nFILESPACE @/link @/link/sub\n", 0, "fs=@/link|@/link/sub", {}},
      {"missing names, files, trailing or dotted parts give 1837", Reading::combinedFile,
       "VIRTUALMOUNTPOINT @/missing @/file @/real/ @/real/../real @/./real real\n", 0, "",
       {1837, 1837, 1837, 1837, 1837, 1837}},
      {"mount points are skipped silently as file spaces", Reading::combinedFile, "FILESPACE @/mnt @/net /\n", 0,
       "", {}},
      {"an automounted directory is kept; a local mount point skipped; others refused", Reading::combinedFile,
       "AUTOMOUNT @/net @/mnt @/real\n", 0, "auto=@/net", {1837}},
      {"FSTYPES with four types stores three", Reading::combinedFile, "FSTYPES ext4, xfs btrfs nfs\n", 0,
       "types=EXT4|XFS|BTRFS", {}},
      {"FSTYPES * turns the filter off", Reading::combinedFile, "FSTYPES ext4 *\n", 0, "types=EXT4 filter=no", {}},
      {"a later FSTYPES stores from the first entry again", Reading::combinedFile,
       "FSTYPES ext4 xfs btrfs\nFSTYPES jfs\n", 0, "types=JFS|XFS|BTRFS", {}},
      {"a type longer than 30 characters is refused", Reading::combinedFile,
       "FSTYPES abcdefghijklmnopqrstuvwxyz12345\n", 400, "", {}},
      {"two USERS lines", Reading::systemFile, "USERS a b\nUSERS c\n", 0, "domain=/|/home|/data users=< a b  c >",
       {}},
      {"GROUPS turns tabs into blanks", Reading::systemFile, "GROUPS  staff\twheel\n", 0,
       "domain=/|/home|/data groups=< staff wheel >", {}},
      {"a quoting error gives 402", Reading::systemFile, "DOMAIN '/a\n", 402, "", {}},
      {"an empty DOMAIN gives 109", Reading::systemFile, "DOMAIN\n", 109, "", {}},
  };
  for (const NameListCase &test : cases) {
    SCOPED_TRACE(test.title);
    freshObject();
    // A refresh row leaves its own table behind, so the standard one is written again. This has to
    // happen before the reading, which already takes the local file systems from it.
    writeMounts(standardMounts);
    hookCalls().clear();
    int rc = 0;
    switch (test.reading) {
      case Reading::systemFile: rc = readFile(true, test.lines); break;
      case Reading::combinedFile: rc = readFile(false, test.lines); break;
      case Reading::server: rc = applyLines(OPT_SOURCE_SERVER, test.lines); break;
      case Reading::serverForced: rc = applyLines(OPT_SOURCE_SERVER_FORCED, test.lines); break;
    }
    EXPECT_EQ(rc, test.rc);
    if (rc == 0) {
      EXPECT_EQ(state(), test.expected);
    }
    // Compared for failing rows as well: an unclosed reference must return 400 and also show 1045.
    EXPECT_EQ(shownNumbers(), test.messages);
    if (test.mountsForRefresh == nullptr) continue;
    writeMounts(test.mountsForRefresh);
    // The refresh takes two calls, and the state is compared after both. With the marker on /home,
    // the new table gives "/home*|/|/new": /home stays although it is no longer mounted, while
    // /data goes.
    ASSERT_EQ(optRefreshLocal(obj_), 1);
    EXPECT_EQ(optGetLocalFS(obj_), 0);
    EXPECT_EQ(state(), test.refreshed);
  }
}

TEST_F(NameListTest, NamesLongerThan1023CharactersAreRefused) {
  ASSERT_EQ(optSetValidMode(obj_, VALID_COMBINED), 0);
  // One slash and 1022 letters make exactly 1023 characters, the longest name accepted. One more
  // letter makes 1024 and gives 400.
  std::string longest = "/" + std::string(1022, 'n');
  EXPECT_EQ(validate("DOMAIN", longest), 0);
  EXPECT_EQ(validate("DOMAIN", longest + "n"), 400);
  EXPECT_EQ(validate("FILESPACE", longest + "n"), 400);
  // The refused name must leave no trace: the list still holds just the first one.
  EXPECT_EQ(joined(options()->domainList), longest);
}

TEST_F(NameListTest, WithoutSetTheNamesAreOnlyChecked) {
  ASSERT_EQ(optSetValidMode(obj_, VALID_COMBINED), 0);
  for (const char *keyword : {"DOMAIN", "FILESPACE", "AUTOMOUNT", "FSTYPES", "USERS", "GROUPS"}) {
    SCOPED_TRACE(keyword);
    EXPECT_EQ(validate(keyword, here("@/real ALL-LOCAL"), 0), 0);
    // USERS and GROUPS accept the unclosed quote, while the other four keywords report 402. The
    // comparison goes through std::string because two char pointers would be compared by address.
    EXPECT_EQ(validate(keyword, "'unclosed", 0), keyword == std::string("USERS") || keyword == std::string("GROUPS")
                                                      ? 0
                                                      : 402);
  }
  EXPECT_EQ(state(), "");
  EXPECT_TRUE(shownNumbers().empty());
  // The "ALL" words are noted even so.
  EXPECT_EQ(obj_->privateData->gotAllLocal, 1);
}

// ---- Entries the command-line client reports ---------------------------------------------

TEST_F(NameListTest, EntriesNamedExplicitlyAreReported) {
  // Pairs a file system name with the answer expected from optFSNotAllLocal: 1 for an entry named
  // in a DOMAIN statement, 0 for one that came from the mount table or is not in the list.
  struct Case {
    const char *lines;
    std::vector<std::pair<const char *, int>> answers;
  };
  const Case cases[] = {
      // Only explicit names: every entry was named.
      {"DOMAIN /a /b\n", {{"/a", 1}, {"/b", 1}, {"/", 0}}},
      // Named ones up to the marker; the local file systems behind it are not.
      {"DOMAIN /home /a\nDOMAIN ALL-LOCAL\n", {{"/home", 1}, {"/a", 1}, {"/", 0}, {"/data", 0}, {"/z", 0}}},
      // No DOMAIN: every entry is a local file system.
      {"", {{"/", 0}, {"/home", 0}}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.lines);
    freshObject();
    ASSERT_EQ(readFile(true, test.lines), 0);
    for (const auto &[name, answer] : test.answers) EXPECT_EQ(optFSNotAllLocal(obj_, name), answer) << name;
  }
  EXPECT_EQ(optFSNotAllLocal(nullptr, "/"), 0);
  EXPECT_EQ(optRefreshLocal(nullptr), 0);
}

TEST_F(NameListTest, KindsWithoutADomainTakeNoLocalFileSystems) {
  // The kind must be changed before the reading. The same empty input gives "/|/home|/data" for
  // the backup kind; here the list stays empty and a refresh returns 0 instead of 1.
  setKind(ctCLAdmin);
  ASSERT_EQ(readFile(true, ""), 0);
  EXPECT_EQ(state(), "");
  EXPECT_EQ(optRefreshLocal(obj_), 0);
}

TEST_F(NameListTest, AddingANameTwiceKeepsOneEntry) {
  // The list is built outside the object, through the address of its head. A repeated name also
  // returns 1, so the return value does not tell whether an entry was added; a null object gives
  // 0.
  DomainEntry *list = nullptr;
  EXPECT_EQ(optAddDomainEntry(obj_, "/a", &list), 1);
  EXPECT_EQ(optAddDomainEntry(obj_, "/b", &list), 1);
  EXPECT_EQ(optAddDomainEntry(obj_, "/a", &list), 1);
  EXPECT_EQ(joined(list), "/a|/b");
  EXPECT_EQ(optAddDomainEntry(nullptr, "/c", &list), 0);
  // Hands the entries over to the object, which releases them; otherwise this test would have to
  // free the list itself.
  options()->domainList = list;  // freed with the values record
}

// ---- Environment references ------------------------------------------------------------

TEST_F(NameListTest, EnvironmentReferences) {
  ScopedVariable home("HOME", "/home/kv");
  // 2000 characters: a value cut at 1024 keeps the 1000 a's and 24 of the b's.
  ScopedVariable longValue("KVO_TEST_LONG", std::string(1000, 'a') + std::string(1000, 'b'));
  ScopedVariable empty("KVO_TEST_EMPTY", "");
  unsetenv("KVO_TEST_NOT_SET");
  struct Case {
    std::string in;
    size_t outSize;
    int rc;
    std::string out;
    std::vector<unsigned> messages;
  };
  // The output size includes the terminating null. "/home/kv/x" has 10 characters, so size 11 is
  // enough and size 10 gives 400; likewise "abc" does not fit into 3. A lone "$" is dropped and
  // "$$" gives one.
  const Case cases[] = {
      {"${HOME}/x", 64, 0, "/home/kv/x", {}},
      {"a${HOME}b${HOME}", 64, 0, "a/home/kvb/home/kv", {}},
      {"$$ and $x", 64, 0, "$ and x", {}},
      {"end$", 64, 0, "end", {}},
      {"${KVO_TEST_EMPTY}/x", 64, 0, "/x", {}},
      {"${KVO_TEST_NOT_SET}/x", 64, 144, "", {1044}},
      {"/a${HOME", 64, 400, "", {1045}},
      {"${" + std::string(64, 'N') + "}", 64, 400, "", {}},
      // A value over 1024 characters: its first 1024, and the output ends there.
      {"<${KVO_TEST_LONG}>", 2048, 0, "<" + std::string(1000, 'a') + std::string(24, 'b'), {1046}},
      // The output's size bounds the expansion.
      {"${HOME}/x", 11, 0, "/home/kv/x", {}},
      {"${HOME}/x", 10, 400, "", {}},
      {"abc", 3, 400, "", {}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.in);
    hookCalls().clear();
    // One byte more than the function is told about, filled with "#", so that a write past the
    // stated size shows up in the check below.
    std::vector<char> out(test.outSize + 1, '#');
    int rc = optGetEnvString(obj_, test.in.c_str(), out.data(), test.outSize);
    EXPECT_EQ(rc, test.rc);
    if (rc == 0) {
      EXPECT_EQ(std::string(out.data()), test.out);
    }
    EXPECT_EQ(out[test.outSize], '#') << "written behind the output";
    EXPECT_EQ(shownNumbers(), test.messages);
  }
}

}  // namespace
