// The password file: its path, key and layout, reading and writing it,
// generated passwords and mailing them. The pieces are checked against
// OpenSSL's DES, the key against OpenSSL's traditional crypt.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "pswdfile.h"
#include "pswdsession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "errorlog.h"
#include "options.h"
#include "pswdsetup.h"
#include "session.h"
#include "support.h"
#include "sysinfo.h"
#include "trace.h"

namespace {

namespace fs = std::filesystem;

using Key = std::array<uint8_t, PSWD_KEY_SIZE>;

// A fresh directory, removed with everything in it afterwards.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = fs::temp_directory_path().string() + "/pswdfile-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory &) = delete;
  TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The key as the file's reader must derive it, built independently: the
// host name folded with the built-in modulus, printed "%8d", through
// OpenSSL's traditional crypt with its first two characters as salt.
Key expectedKey() {
  char host[PSWD_HOST_NAME_SIZE + 1] = {};
  gethostname(host, PSWD_HOST_NAME_SIZE);
  long long number = 1;
  for (size_t i = 0; i < PSWD_HOST_NAME_SIZE && host[i] != '\0'; ++i)
    number = number * static_cast<signed char>(host[i]) % KVO_PASSWORD_KEY_MODULUS;
  char printed[16];
  std::snprintf(printed, sizeof printed, "%8lld", number);
  printed[8] = '\0';
  char salt[3] = {printed[0], printed[1], '\0'};
  char result[14] = {};
  DES_fcrypt(printed, salt, result);
  Key key;
  std::memcpy(key.data(), result + 2, key.size());
  return key;
}

// One 8-byte block through OpenSSL's DES-CBC with the file's chaining value.
std::string opensslCipher(const Key &key, const std::string &block, int direction) {
  DES_cblock desKey;
  std::memcpy(desKey, key.data(), sizeof desKey);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&desKey, &schedule);
  DES_cblock chaining;
  std::memset(chaining, PSWD_CHAINING_BYTE, sizeof chaining);
  unsigned char out[8];
  DES_ncbc_encrypt(reinterpret_cast<const unsigned char *>(block.data()), out, 8, &schedule, &chaining, direction);
  return std::string(reinterpret_cast<char *>(out), 8);
}

// A file as an independent writer would build it: a notice line, then for
// each piece its digit and its enciphered 8 bytes.
std::string buildFile(const Key &key, const std::vector<std::string> &pieces, const std::string &notice = "notice\n") {
  std::string bytes = notice;
  for (const std::string &piece : pieces) {
    bytes += static_cast<char>('0' + piece.size());
    std::string block = piece;
    block.resize(8, '\0');
    bytes += opensslCipher(key, block, DES_ENCRYPT);
  }
  return bytes;
}

// A written file taken apart: the notice line, then the digits and the
// deciphered blocks of its pieces.
struct ParsedFile {
  std::string notice;
  std::string digits;
  std::vector<std::string> blocks;
  bool wellFormed = true;
};

ParsedFile parseFile(const Key &key, const std::string &bytes) {
  ParsedFile parsed;
  size_t newline = bytes.find('\n');
  if (newline == std::string::npos) {
    parsed.wellFormed = false;
    return parsed;
  }
  parsed.notice = bytes.substr(0, newline + 1);
  for (size_t at = newline + 1; at < bytes.size(); at += 9) {
    if (at + 9 > bytes.size()) {
      parsed.wellFormed = false;
      break;
    }
    parsed.digits += bytes[at];
    parsed.blocks.push_back(opensslCipher(key, bytes.substr(at + 1, 8), DES_DECRYPT));
  }
  return parsed;
}

// The expected deciphered blocks of a password: 8 bytes at a time, the last
// zero-filled.
std::vector<std::string> blocksOf(const std::string &password) {
  std::vector<std::string> blocks;
  for (size_t at = 0; at < password.size(); at += 8) {
    std::string block = password.substr(at, 8);
    block.resize(8, '\0');
    blocks.push_back(block);
  }
  return blocks;
}

std::string digitsOf(const std::string &password) {
  std::string digits;
  for (size_t at = 0; at < password.size(); at += 8)
    digits += static_cast<char>('0' + std::min<size_t>(8, password.size() - at));
  return digits;
}

// Files written and read in a temporary directory, with the staged message
// repository and the key this host derives.
class PasswordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    ASSERT_EQ(psSetUpDesKey(key_.data()), 0);
  }

  std::string pathOf(const std::string &name) const { return directory_.path() + "/" + name; }

  int write(const std::string &path, const std::string &password, const pswdFileOwner *owner = nullptr) {
    return pswdFWriteFile(path.c_str(), password.c_str(), key_.data(), owner);
  }

  // The result of reading and the password read.
  std::pair<int, std::string> read(const std::string &path) {
    char password[PSWD_BUFFER_SIZE];
    std::memset(password, 'x', sizeof password);
    int rc = pswdFReadFile(path.c_str(), key_.data(), password);
    EXPECT_NE(std::memchr(password, '\0', sizeof password), nullptr);
    return {rc, std::string(password, strnlen(password, sizeof password))};
  }

  MessageRepository repository_;
  TemporaryDirectory directory_;
  Key key_{};
};

TEST_F(PasswordFileTest, KeyIsTheTraditionalCryptOfTheFoldedHostName) {
  EXPECT_EQ(key_, expectedKey());
  Key again{};
  ASSERT_EQ(psSetUpDesKey(again.data()), 0);
  EXPECT_EQ(again, key_) << "the key is the same on every call";
}

TEST_F(PasswordFileTest, PasswordIsStoredAsEnciphered8BytePieces) {
  const std::string sixtyFour(64, 'Q');
  struct {
    std::string password;
    std::string digits;
  } cases[] = {
      {"", ""},
      {"A", "1"},
      {"SECRET12", "8"},
      {"SECRET123", "81"},
      {"SIXTEENCHARSLONG", "88"},
      {"SEVENTEENCHARSLON", "881"},
      {sixtyFour, "88888888"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.password);
    std::string path = pathOf("SERVER1");
    ASSERT_EQ(write(path, c.password), 0);
    ParsedFile parsed = parseFile(expectedKey(), readFile(path));
    ASSERT_TRUE(parsed.wellFormed);
    EXPECT_EQ(parsed.notice, "Password file of the backup client: do not edit this file.\n");
    EXPECT_EQ(parsed.digits, c.digits);
    EXPECT_EQ(parsed.digits, digitsOf(c.password));
    EXPECT_EQ(parsed.blocks, blocksOf(c.password));
    struct stat status;
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(read(path), std::make_pair(0, c.password));
  }
}

TEST_F(PasswordFileTest, ReaderTakesWhatThePiecesHold) {
  std::string nine(9, '\0');
  std::string damagedBlock = opensslCipher(key_, std::string("ABCDEFGH"), DES_ENCRYPT);
  damagedBlock[3] ^= 0x10;
  std::string damagedPlain = opensslCipher(key_, damagedBlock, DES_DECRYPT);
  std::vector<std::string> nineFullPieces(9, "12345678");
  struct {
    const char *name;
    std::string file;
    std::string password;
  } cases[] = {
      {"second line begins with 9", "notice\n9" + opensslCipher(key_, "ABCDEFGH", DES_ENCRYPT), ""},
      {"no pieces", "notice\n", ""},
      {"nothing at all", "", ""},
      {"two pieces", buildFile(key_, {"ABCDEFGH", "IJ"}), "ABCDEFGHIJ"},
      {"more than 8 pieces stop at 64 bytes", buildFile(key_, nineFullPieces), std::string(64, '\0')},
      {"a digit 0 after a piece", buildFile(key_, {"ABCDEFGH"}) + "0" + std::string(8, 'z'), "ABCDEFGH"},
      {"a piece cut short", buildFile(key_, {"ABCDEFGH"}) + "3abc", "ABCDEFGH"},
      {"a damaged block", "notice\n8" + damagedBlock, damagedPlain.substr(0, strnlen(damagedPlain.c_str(), 8))},
      {"a short piece reads only its bytes", "notice\n3" + opensslCipher(key_, std::string("ABCDEFGH"), DES_ENCRYPT),
       "ABC"},
  };
  // 64 bytes from nine pieces of "12345678".
  std::string sixtyFour;
  for (int i = 0; i < 8; ++i) sixtyFour += "12345678";
  cases[4].password = sixtyFour;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = pathOf("READ");
    writeFile(path, c.file);
    EXPECT_EQ(read(path), std::make_pair(0, c.password));
  }
}

TEST_F(PasswordFileTest, MissingFileOrLinkIsNotRead) {
  EXPECT_EQ(read(pathOf("ABSENT")), std::make_pair(static_cast<int>(RC_PASSWORD_FILE_MISSING), std::string()));
  std::string target = pathOf("TARGET");
  ASSERT_EQ(write(target, "LINKED12"), 0);
  std::string link = pathOf("LINK");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(read(link), std::make_pair(static_cast<int>(RC_PASSWORD_FILE_MISSING), std::string()));
}

TEST_F(PasswordFileTest, WriteReplacesALinkAndNeverWritesThroughIt) {
  std::string target = pathOf("victim");
  writeFile(target, "precious");
  for (const char *kind : {"to a file", "dangling"}) {
    SCOPED_TRACE(kind);
    std::string path = pathOf("SERVER2");
    unlink(path.c_str());
    std::string pointsTo = std::strcmp(kind, "dangling") == 0 ? pathOf("nowhere") : target;
    ASSERT_EQ(symlink(pointsTo.c_str(), path.c_str()), 0);
    ASSERT_EQ(write(path, "NEWPASS1"), 0);
    struct stat status;
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(read(path).second, "NEWPASS1");
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_FALSE(fs::exists(pathOf("nowhere")));
  }
}

TEST_F(PasswordFileTest, WriteReplacesTheOldFileAndLeavesNothingElse) {
  std::string path = pathOf("SERVER3");
  ASSERT_EQ(write(path, "FIRST123"), 0);
  ASSERT_EQ(write(path, "SECOND"), 0);
  EXPECT_EQ(read(path).second, "SECOND");
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(directory_.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"SERVER3"});
}

// A writer killed mid-way leaves its temporary file, which holds the
// enciphered password; the next writer removes it. A temporary a live
// writer still holds, and every other name, stay.
TEST_F(PasswordFileTest, NextWriterRemovesTemporariesLeftByAKilledWriter) {
  std::string path = pathOf("SERVER5");
  struct {
    const char *name;
    bool removed;
  } const cases[] = {
      {"SERVER5.k3x9q0za", true},     // the name a writer uses
      {"SERVER5.abc", false},         // too short for one
      {"SERVER5.abcdefghi", false},   // too long
      {"SERVER5.ABCDEFGH", false},    // letters a writer never draws
      {"SERVER6.abcdefgh", false},    // another server's file
      {"SERVER5.held0001", false},    // a live writer's: it holds the lock
  };
  for (const auto &c : cases) writeFile(pathOf(c.name), "1enciphered");
  int held = open(pathOf("SERVER5.held0001").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // A link with a temporary's name is neither followed nor removed.
  writeFile(pathOf("victim"), "precious");
  ASSERT_EQ(symlink(pathOf("victim").c_str(), pathOf("SERVER5.link0001").c_str()), 0);

  ASSERT_EQ(write(path, "NEWPASS5"), 0);
  close(held);
  for (const auto &c : cases) EXPECT_EQ(fs::exists(pathOf(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(pathOf("SERVER5.link0001")));
  EXPECT_EQ(readFile(pathOf("victim")), "precious");
  EXPECT_EQ(read(path).second, "NEWPASS5");
}

// The same with real writers killed by SIGKILL at a random point of their
// writing, until one has left its temporary behind.
TEST_F(PasswordFileTest, WriterKilledMidWayLeavesNothingAfterTheNextWrite) {
  std::string path = pathOf("SERVER7");
  auto temporaries = [&] {
    size_t count = 0;
    for (const auto &entry : fs::directory_iterator(directory_.path()))
      count += entry.path().filename().string().rfind("SERVER7.", 0) == 0;
    return count;
  };
  for (int attempt = 0; attempt < 500 && temporaries() == 0; ++attempt) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)write(path, "KILLED77");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + attempt % 7));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_GT(temporaries(), 0u) << "no writer was killed mid-way";
  ASSERT_EQ(write(path, "NEXTPASS"), 0);
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_EQ(read(path).second, "NEXTPASS");
}

TEST_F(PasswordFileTest, MissingDirectoriesAreMadeForTheOwnerOnly) {
  std::string path = pathOf("one/two/SERVER4");
  ASSERT_EQ(write(path, "DEEPPASS"), 0);
  for (const char *directory : {"one", "one/two"}) {
    struct stat status;
    ASSERT_EQ(stat(pathOf(directory).c_str(), &status), 0) << directory;
    EXPECT_EQ(status.st_mode & 0777, 0700u) << directory;
  }
  EXPECT_EQ(read(path).second, "DEEPPASS");
}

TEST_F(PasswordFileTest, FailureIsLoggedWithThePathAndGivesMinusOne) {
  writeFile(pathOf("plain"), "a file, not a directory");
  struct {
    const char *name;
    std::string path;
  } cases[] = {
      {"the directory is a file", pathOf("plain/SERVER")},
      {"a component is a file", pathOf("plain/deeper/SERVER")},
      {"the path is a directory", directory_.path()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedStream log;
    logSetStream(log.stream());
    EXPECT_EQ(write(c.path, "NOTSAVED"), -1);
    logSetStream(nullptr);
    EXPECT_NE(log.text().find("ERQ1834E"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("NOTSAVED"), std::string::npos);
  }
  EXPECT_EQ(readFile(pathOf("plain")), "a file, not a directory");
}

TEST_F(PasswordFileTest, ChangeOwnerGivesTheFileItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  std::string path = pathOf("SERVER5");
  pswdFileOwner owner = {1, 4321, 8765};
  ASSERT_EQ(write(path, "OWNED123", &owner), 0);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 4321u);
  EXPECT_EQ(status.st_gid, 8765u);
  pswdFileOwner keep = {0, 4321, 8765};
  ASSERT_EQ(write(path, "OWNED123", &keep), 0);
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, geteuid());
}

TEST_F(PasswordFileTest, TraceNamesThePathButNeverThePassword) {
  CapturedStream trace;
  traceTo(trace.stream());
  ASSERT_EQ(trEnable("TRUSTED"), 0);
  std::string path = pathOf("SERVER6");
  ASSERT_EQ(write(path, "HIDDEN99"), 0);
  EXPECT_EQ(read(path).second, "HIDDEN99");
  trReset();
  traceTo(nullptr);
  std::string text = trace.text();
  EXPECT_NE(text.find("Reading password from file " + path + ", eff uid = " + std::to_string(geteuid()) + ".\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("HIDDEN99"), std::string::npos) << text;
}

// A set-uid client: the owner's rights (here uid 4321) are raised only
// while the file is opened, read or written, and given up afterwards.
TEST_F(PasswordFileTest, OwnersRightsAreHeldOnlyAroundTheFile) {
  if (geteuid() != 0 || getuid() != 0) GTEST_SKIP() << "switching to another uid needs root";
  psExtP *extP = kvGetSystemInfo()->extP;
  psExtP saved = *extP;
  *extP = {};
  extP->savedruid = 0;
  extP->savedFileuid = 4321;
  extP->needSwitchUID = 1;
  chmod(directory_.path().c_str(), 0777);
  std::string path = pathOf("SETUID");
  int written = write(path, "OWNERS12");
  uid_t afterWrite = geteuid();
  struct stat status = {};
  int statRc = stat(path.c_str(), &status);
  CapturedStream trace;
  traceTo(trace.stream());
  ASSERT_EQ(trEnable("TRUSTED"), 0);
  std::pair<int, std::string> readBack = read(path);
  trReset();
  traceTo(nullptr);
  uid_t afterRead = geteuid();
  *extP = saved;
  ASSERT_EQ(setresuid(0, 0, 0), 0);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(afterWrite, 0u);
  ASSERT_EQ(statRc, 0);
  EXPECT_EQ(status.st_uid, 4321u) << "created with the owner's rights";
  EXPECT_EQ(readBack, std::make_pair(0, std::string("OWNERS12")));
  EXPECT_NE(trace.text().find("eff uid = 4321."), std::string::npos) << trace.text();
  EXPECT_EQ(afterRead, 0u);
}

TEST(GeneratedPasswordTest, EightCharactersOfTheAlphabet) {
  const std::string alphabet = PSWD_GENERATED_ALPHABET;
  ASSERT_EQ(alphabet.size(), 41u);
  std::set<char> seen;
  std::set<std::string> passwords;
  for (int i = 0; i < 1000; ++i) {
    char out[PSWD_GENERATED_SIZE + 4];
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(pswdFGeneratePswd(out), 0);
    ASSERT_EQ(out[PSWD_GENERATED_LENGTH], '\0');
    EXPECT_EQ(out[PSWD_GENERATED_SIZE], 'x') << "nothing written behind the terminator";
    std::string password(out);
    ASSERT_EQ(password.size(), 8u);
    ASSERT_EQ(password.find_first_not_of(alphabet), std::string::npos) << password;
    seen.insert(password.begin(), password.end());
    passwords.insert(password);
  }
  // 8000 draws leave a character out with a chance far below 1e-80.
  EXPECT_EQ(seen.size(), alphabet.size());
  EXPECT_EQ(passwords.size(), 1000u);
}

// ---- The path ---------------------------------------------------------------------

// Sets an environment variable (NULL: unsets it) while alive.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    hadValue_ = old != nullptr;
    if (hadValue_) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (hadValue_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment &) = delete;
  ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

 private:
  const char *name_;
  bool hadValue_;
  std::string old_;
};

psExtP rights(uint32_t realUid, uint32_t ownerUid, int setUid) {
  psExtP extP = {};
  extP.savedruid = realUid;
  extP.savedFileuid = ownerUid;
  extP.setFileUID = setUid;
  extP.pswdAuthorized = realUid == 0 || (setUid && ownerUid == realUid) ? 1 : 0;
  extP.needSwitchUID = realUid != 0 && setUid && ownerUid != realUid ? 1 : 0;
  return extP;
}

TEST(PasswordPathTest, DirectoryFollowsItsPrecedence) {
  auto options = std::make_unique<clientOptions>();
  std::strcpy(options->serverName, "SRV");
  const char *programDirectory = "/opt/kvo/bin/";
  struct {
    const char *name;
    const char *passwordDir;
    const char *kvoDir;
    psExtP extP;
    const char *path;
    int needsAgent;
  } cases[] = {
      {"PASSWORDDIR for root", "/pw", "/inst", rights(0, 0, 0), "/pw/SRV", 0},
      {"PASSWORDDIR for a user", "/pw/", "/inst", rights(1000, 0, 0), "/pw/SRV", 1},
      {"PASSWORDDIR for a set-uid user", "/pw", nullptr, rights(1000, 0, 1), "/pw/SRV", 0},
      {"root", "", "/inst", rights(0, 0, 0), "/etc/zemo/SRV", 0},
      {"root from a set-uid root file", "", "/inst", rights(0, 0, 1), "/etc/zemo/SRV", 0},
      {"a user who needs the agent", "", "/inst", rights(1000, 1000, 0), "/etc/zemo/SRV", 1},
      {"a user of a set-uid root file", "", "/inst", rights(1000, 0, 1), "/etc/zemo/SRV", 0},
      {"root from a set-uid file of another user", "", "/inst", rights(0, 500, 1), "/inst/SRV", 0},
      {"the same without KVO_DIR", "", nullptr, rights(0, 500, 1), "/opt/kvo/bin/SRV", 0},
      {"KVO_DIR empty", "", "", rights(0, 500, 1), "/opt/kvo/bin/SRV", 0},
      {"a user of his own set-uid file", "", "/inst/", rights(1000, 1000, 1), "/inst/SRV", 0},
      {"a user running with another user's rights ignores KVO_DIR", "", "/inst", rights(1000, 500, 1),
       "/opt/kvo/bin/SRV", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment environment("KVO_DIR", c.kvoDir);
    std::strcpy(options->kv_pw, c.passwordDir);
    char path[2048];
    ASSERT_EQ(psPasswordFilePath(options.get(), &c.extP, programDirectory, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), c.path);
    EXPECT_EQ(psNeedsAgent(&c.extP), c.needsAgent);
  }
}

TEST(PasswordPathTest, EmptyServerNameLeavesTheDirectoryAndTooLongIsRefused) {
  auto options = std::make_unique<clientOptions>();
  psExtP root = rights(0, 0, 0);
  char path[64];
  ASSERT_EQ(psPasswordFilePath(options.get(), &root, nullptr, path, sizeof path), 0);
  EXPECT_STREQ(path, "/etc/zemo/");
  std::strcpy(options->serverName, "A_SERVER_NAME_OF_SOME_LENGTH_THAT_WILL_NOT_FIT_IN_64_BYTES_");
  GuardedBuffer small(64);
  EXPECT_EQ(psPasswordFilePath(options.get(), &root, nullptr, small.data(), 64), RC_NAME_TOO_LONG);
  EXPECT_TRUE(small.guardsIntact());
}

// ---- Mailing ----------------------------------------------------------------------

// A mail command that records its arguments and its standard input, then
// leaves a marker.
class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    script_ = directory_.path() + "/mailer";
    writeFile(script_,
              "#!/bin/sh\n"
              "d=$(dirname \"$0\")\n"
              "printf '%s\\n' \"$@\" > \"$d/argv\"\n"
              "cat > \"$d/stdin\"\n"
              "touch \"$d/done\"\n"
              "exit ${MAILER_STATUS:-0}\n");
    chmod(script_.c_str(), 0700);
  }

  std::string file(const char *name) const { return directory_.path() + "/" + name; }

  // Waits until the mailing child has been reaped (not merely ended).
  static bool reaped(pid_t child) {
    for (int i = 0; i < 500; ++i) {
      if (kill(child, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  MessageRepository repository_;
  TemporaryDirectory directory_;
  std::string script_;
};

TEST_F(MailTest, PasswordGoesToStandardInputNeverOntoTheCommandLine) {
  std::string command = script_ + " someone@example";
  pid_t child = pswdFMailText(command.c_str(), "/etc/zemo/39226566.PWD", "MAILED42");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(reaped(child));
  ASSERT_TRUE(fs::exists(file("done")));
  EXPECT_EQ(readFile(file("argv")), "someone@example\n");
  EXPECT_EQ(readFile(file("stdin")),
            "A new password was generated and stored in the password file 39226566.PWD.\n"
            "The new password is: MAILED42\n");
}

// A set-uid root client run by user 1000: the mail command runs with
// nothing but the real user's ids and group.
TEST_F(MailTest, CommandRunsWithTheRealUserOnly) {
  if (geteuid() != 0 || getuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  writeFile(script_,
            "#!/bin/sh\n"
            "d=$(dirname \"$0\")\n"
            "grep -E '^(Uid|Gid|Groups):' /proc/self/status > \"$d/ids\"\n"
            "cat > /dev/null\n");
  chmod(script_.c_str(), 0755);
  chmod(directory_.path().c_str(), 0777);
  psExtP *extP = kvGetSystemInfo()->extP;
  psExtP saved = *extP;
  *extP = rights(1000, 0, 1);
  ASSERT_EQ(extP->needSwitchUID, 1);
  ASSERT_EQ(setresgid(1000, 1000, 0), 0);
  ASSERT_EQ(setresuid(1000, 1000, 0), 0);
  pid_t child = pswdFMailText(script_.c_str(), "/etc/zemo/SRV", "DROPPED1");
  bool childReaped = child > 0 && reaped(child);
  ASSERT_EQ(setresuid(-1, 0, -1), 0);
  ASSERT_EQ(setresuid(0, 0, 0), 0);
  ASSERT_EQ(setresgid(0, 0, 0), 0);
  *extP = saved;
  ASSERT_TRUE(childReaped);
  EXPECT_EQ(readFile(file("ids")), "Uid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\nGroups:\t1000 \n");
}

TEST_F(MailTest, FailuresOfTheCommandAreLogged) {
  struct {
    const char *name;
    std::string command;
    const char *logged;
  } cases[] = {
      {"non-zero status", "MAILER_STATUS=3 " + script_, "ERQ1836E"},
      {"no such program", directory_.path() + "/absent-mailer 2>/dev/null", "ERQ1836E"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedStream log;
    logSetStream(log.stream());
    pid_t child = pswdFMailText(c.command.c_str(), "/x/NAME", "SECRET77");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(reaped(child));
    logSetStream(nullptr);
    std::string text = log.text();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET77"), std::string::npos) << text;
  }
}

// ---- The session's object ------------------------------------------------------------

// A session with PASSWORDACCESS GENERATE whose password files lie in a
// temporary directory (PASSWORDDIR). The set-uid record is put back
// afterwards.
class SessionPasswordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    extP_ = kvGetSystemInfo()->extP;
    ASSERT_NE(extP_, nullptr);
    savedExtP_ = *extP_;
    options_->passwordAccess = OPT_PASSWORD_GENERATE;
    std::strcpy(options_->kv_pw, directory_.path().c_str());
  }
  void TearDown() override {
    delete_SessionObject(session_);
    *extP_ = savedExtP_;
  }

  Sess_o *open() {
    session_ = new_SessionObject(options_.get());
    EXPECT_NE(session_, nullptr);
    return session_;
  }

  pswdFI *object() const { return static_cast<pswdFI *>(session_->sessGetpswdFIp(session_)); }

  std::string path() const {
    char *name = nullptr;
    EXPECT_EQ(pswdFGetPswdFileName(session_, &name), 0);
    return name != nullptr ? name : "(none)";
  }

  std::string password() const { return session_->sessGetPasswordAddr(session_); }

  MessageRepository repository_;
  TemporaryDirectory directory_;
  std::unique_ptr<clientOptions> options_ = std::make_unique<clientOptions>();
  Sess_o *session_ = nullptr;
  psExtP *extP_ = nullptr;
  psExtP savedExtP_{};
};

// Fallbacks that record their calls.
int fallbackCalls = 0;
int fallbackGivesPassword(Sess_o *session) {
  ++fallbackCalls;
  session->sessSetPassword(session, "typed42");
  return 0;
}
int fallbackFails(Sess_o *) {
  ++fallbackCalls;
  return RC_AUTH_FAILURE;
}

TEST_F(SessionPasswordFileTest, WithoutTheAgentTheSessionReadsTheFileItself) {
  *extP_ = rights(0, 0, 0);
  CapturedStream trace;
  traceTo(trace.stream());
  ASSERT_EQ(trEnable("TRUSTED"), 0);
  Sess_o *session = open();
  trReset();
  traceTo(nullptr);
  ASSERT_NE(session, nullptr);
  pswdFI *file = object();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(session->sessGetBool(session, SESS_KEY_AGENT_NEEDED), bFalse);
  EXPECT_EQ(pswdFIgetneedTA(file), 0);
  EXPECT_EQ(session->sessGetPswd, &pswdFGetPassword);
  EXPECT_EQ(file->fallback, &GetPassword) << "the object falls back to slot 10";
  EXPECT_EQ(std::memcmp(file->key, expectedKey().data(), PSWD_KEY_SIZE), 0);
  EXPECT_EQ(path(), directory_.path() + "/");
  EXPECT_NE(trace.text().find("Using password file: " + directory_.path() + "/, useTrustedAgent = false.\n"),
            std::string::npos)
      << trace.text();
  EXPECT_NE(trace.text().find("savedruid = 0, savedFileuid = 0, savedFilegid = 0\n"), std::string::npos);
  EXPECT_NE(trace.text().find("setFileUID = false, pswdAuthorized = true needSwitchUID = false\n"),
            std::string::npos);
}

TEST_F(SessionPasswordFileTest, AUserWithoutSetUidNeedsTheAgent) {
  *extP_ = rights(1000, 1000, 0);
  options_->kv_pw[0] = '\0';
  Sess_o *session = open();
  ASSERT_NE(session, nullptr);
  ASSERT_NE(object(), nullptr);
  EXPECT_EQ(session->sessGetBool(session, SESS_KEY_AGENT_NEEDED), bTrue);
  EXPECT_EQ(pswdFIgetneedTA(object()), 1);
  EXPECT_EQ(path(), "/etc/zemo/");
  EXPECT_EQ(object()->fallback, nullptr);
  EXPECT_NE(session->sessGetPswd, &pswdFGetPassword) << "the agent reads the file";
}

TEST_F(SessionPasswordFileTest, EmptyServerNameIsCompletedWithTheHashedServerName) {
  CapturedStream trace;
  Sess_o *session = open();
  ASSERT_NE(session, nullptr);
  session->sessSetString(session, SESS_KEY_SERVER_NAME, "abc");
  traceTo(trace.stream());
  ASSERT_EQ(trEnable("TRUSTED"), 0);
  EXPECT_EQ(pswdFAddserverName(session), 0);
  trReset();
  traceTo(nullptr);
  EXPECT_EQ(path(), directory_.path() + "/39226566.PWD");
  EXPECT_NE(trace.text().find("Hashing abc to a long.\n"), std::string::npos) << trace.text();
  EXPECT_EQ(pswdFAddserverName(session), 0);
  EXPECT_EQ(path(), directory_.path() + "/39226566.PWD") << "a completed path stays";

  std::strcpy(options_->serverName, "PRODUCTION");
  delete_SessionObject(session_);
  session = open();
  session->sessSetString(session, SESS_KEY_SERVER_NAME, "abc");
  EXPECT_EQ(pswdFAddserverName(session), 0);
  EXPECT_EQ(path(), directory_.path() + "/PRODUCTION");
}

TEST_F(SessionPasswordFileTest, StoredPasswordIsReadIntoTheSessionAndClearedAfterUse) {
  Sess_o *session = open();
  ASSERT_NE(session, nullptr);
  session->sessSetString(session, SESS_KEY_SERVER_NAME, "abc");
  ASSERT_EQ(pswdFAddserverName(session), 0);
  session->sessSetPassword(session, "stored99");
  ASSERT_EQ(psWritePswdFile(session), 0);
  EXPECT_EQ(fs::status(path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  session->sessClearPassword(session);

  EXPECT_EQ(session->sessGetPswd(session), 0);
  EXPECT_EQ(password(), "STORED99");
  EXPECT_EQ(session->sessGetBool(session, SESS_KEY_PASSWORD_KNOWN), bTrue);
  // A password the session holds already is not read again.
  ASSERT_EQ(psDeletePasswordFile(session), 0);
  EXPECT_EQ(session->sessGetPswd(session), 0);
  EXPECT_EQ(password(), "STORED99");
  // Clean-up forgets a password that came from the file.
  EXPECT_EQ(pswdFCleanUp(session), 0);
  EXPECT_EQ(password(), "");
  EXPECT_EQ(session->sessGetBool(session, SESS_KEY_PASSWORD_KNOWN), bFalse);
  EXPECT_EQ(psDeletePasswordFile(session), -1);
}

TEST_F(SessionPasswordFileTest, UnreadableFileFallsBackOnlyWithPasswordFileRights) {
  struct {
    const char *name;
    int authorized;
    pswdFIFallback_t fallback;
    pswdFIFallback_t slot10;
    int result;
    int calls;
    bool written;
  } cases[] = {
      {"without rights the fallback is not asked", 0, fallbackGivesPassword, fallbackGivesPassword,
       RC_PASSWORD_FILE_MISSING, 0, false},
      {"a fallback that succeeds has its password stored", 1, fallbackGivesPassword, fallbackGivesPassword, 0, 1,
       true},
      {"a failing fallback gives its error", 1, fallbackFails, fallbackFails, RC_AUTH_FAILURE, 1, false},
      // The object may lie in memory that another process writes: an address
      // found there is never called unless it is this session's own slot 10.
      {"a fallback other than slot 10 is never called", 1, fallbackGivesPassword, GetPassword,
       RC_PASSWORD_FILE_MISSING, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    delete_SessionObject(session_);
    Sess_o *session = open();
    ASSERT_NE(session, nullptr);
    extP_->pswdAuthorized = c.authorized;
    session->sessSetString(session, SESS_KEY_SERVER_NAME, "fallback");
    ASSERT_EQ(pswdFAddserverName(session), 0);
    unlink(path().c_str());
    pswdFISetGetVer(object(), c.fallback);
    session->sessGetPswdVer = c.slot10;
    fallbackCalls = 0;
    EXPECT_EQ(session->sessGetPswd(session), c.result);
    EXPECT_EQ(fallbackCalls, c.calls);
    EXPECT_EQ(object()->writeFlag, c.written ? 1 : 0);
    EXPECT_EQ(pswdFCleanUp(session), 0);
    EXPECT_EQ(object()->writeFlag, 0);
    EXPECT_EQ(fs::exists(path()), c.written);
    if (c.written) {
      session->sessClearPassword(session);
      EXPECT_EQ(session->sessGetPswd(session), 0);
      EXPECT_EQ(password(), "TYPED42");
    }
  }
}

TEST_F(SessionPasswordFileTest, CleanUpMailsTheNewPasswordOnlyWithAMailCommand) {
  std::string script = directory_.path() + "/mailer";
  writeFile(script, "#!/bin/sh\ncat > \"$(dirname \"$0\")/mailed\"\n");
  chmod(script.c_str(), 0700);
  for (bool withCommand : {false, true}) {
    SCOPED_TRACE(withCommand ? "with MAILPROG" : "without MAILPROG");
    std::strcpy(options_->mailprog, withCommand ? script.c_str() : "");
    delete_SessionObject(session_);
    Sess_o *session = open();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(object()->mailCommand != 0, withCommand);
    session->sessSetPassword(session, "newmail1");
    pswdFIsetMailPswd(object());
    EXPECT_EQ(pswdFCleanUp(session), 0);
    EXPECT_EQ(object()->mailFlag, 0);
    EXPECT_EQ(password(), "NEWMAIL1") << "a password not read from the file stays";
  }
  std::string mailed = directory_.path() + "/mailed";
  for (int i = 0; i < 500 && readFile(mailed).find("NEWMAIL1\n") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(readFile(mailed).find("The new password is: NEWMAIL1\n"), std::string::npos) << readFile(mailed);
  pswdFIsetMailPswd(object());
  pswdFIresetMailPswd(object());
  EXPECT_EQ(object()->mailFlag, 0);
}

TEST(PasswordObjectTest, NullObjectIsIgnored) {
  pswdFIsetWritePswd(nullptr);
  pswdFIsetMailPswd(nullptr);
  pswdFIresetMailPswd(nullptr);
  pswdFISetGetVer(nullptr, fallbackFails);
  EXPECT_EQ(pswdFIgetneedTA(nullptr), 0);
}

}  // namespace
