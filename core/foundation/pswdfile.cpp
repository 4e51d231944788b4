// The password file: its layout, key, reading, writing, generated passwords
// and mailing them.
#include "pswdfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "childreaper.h"
#include "descipher.h"
#include "descrypt.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "psutil.h"
#include "replacefile.h"
#include "sysinfo.h"
#include "trace.h"

#ifndef KVO_PASSWORD_KEY_MODULUS
#error "KVO_PASSWORD_KEY_MODULUS must be set by the build"
#endif
static_assert(KVO_PASSWORD_KEY_MODULUS >= 10000000 && KVO_PASSWORD_KEY_MODULUS <= 99999999,
              "the modulus of the password key derivation has eight digits");

namespace {

// Characters of a number printed with "%8d".
constexpr int FOLDED_NAME_LENGTH = 8;
// Bytes a salt takes in front of crypt's result.
constexpr int SALT_LENGTH = 2;

// ---- Messages without copies to any log -------------------------------------

// Formats a message into buffer (NL_MSG_BUFFER_SIZE bytes) without copying
// it to the error or schedule log: the texts here may hold a password.
int formatQuietly(char *buffer, unsigned msgNum, ...) {
  buffer[0] = '\0';
  va_list args;
  va_start(args, msgNum);
  int length = nlvsformat(buffer, msgNum, args, nullptr);
  va_end(args);
  if (length <= 0) buffer[0] = '\0';
  return length > 0 ? length : 0;
}

// The notice line of the file: one line, newline included, below
// PSWD_NOTICE_LINE_SIZE bytes, so that the reader's one fgets takes all of
// it and nothing of the first piece. Its length.
size_t buildNoticeLine(char *line) {
  char text[NL_MSG_BUFFER_SIZE];
  formatQuietly(text, NL_CHECKED(11342));
  size_t length = strcspn(text, "\n");
  if (length > PSWD_NOTICE_LINE_SIZE - 2) length = PSWD_NOTICE_LINE_SIZE - 2;
  memcpy(line, text, length);
  line[length] = '\n';
  line[length + 1] = '\0';
  return length + 1;
}

// ---- Pieces ----------------------------------------------------------------------

// Enciphers or deciphers one 8-byte piece in place with a fresh chaining value.
int cipherPiece(CryptObj *cipher, int mode, const uint8_t key[PSWD_KEY_SIZE], uint8_t piece[PSWD_PIECE_SIZE]) {
  uint8_t chaining[PSWD_PIECE_SIZE];
  memset(chaining, PSWD_CHAINING_BYTE, sizeof chaining);
  int rc = cipher->desCipherData(cipher, mode, key, chaining, piece, PSWD_PIECE_SIZE);
  explicit_bzero(chaining, sizeof chaining);
  return rc;
}

// Writes every byte or fails; keeps errno of the failure.
bool writeAll(int descriptor, const void *data, size_t length) {
  const char *bytes = static_cast<const char *>(data);
  while (length > 0) {
    ssize_t written = write(descriptor, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// The pieces of the password, enciphered, to the descriptor.
bool writePieces(int descriptor, CryptObj *cipher, const uint8_t key[PSWD_KEY_SIZE], const char *password) {
  size_t remaining = strnlen(password, PSWD_MAX_LENGTH);
  const char *next = password;
  bool written = true;
  while (written && remaining > 0) {
    size_t count = remaining < PSWD_PIECE_SIZE ? remaining : static_cast<size_t>(PSWD_PIECE_SIZE);
    uint8_t record[1 + PSWD_PIECE_SIZE] = {};
    record[0] = static_cast<uint8_t>('0' + count);
    memcpy(record + 1, next, count);
    written = cipherPiece(cipher, DES_MODE_ENCRYPT, key, record + 1) == 0 &&
              writeAll(descriptor, record, sizeof record);
    explicit_bzero(record, sizeof record);
    next += count;
    remaining -= count;
  }
  return written;
}

// Reads the pieces that follow the notice line into password (at most
// PSWD_MAX_LENGTH bytes); a character other than "1" to "8" or a piece cut
// short ends the reading.
void readPieces(FILE *file, CryptObj *cipher, const uint8_t key[PSWD_KEY_SIZE], char *password) {
  size_t length = 0;
  uint8_t piece[PSWD_PIECE_SIZE];
  while (length < PSWD_MAX_LENGTH) {
    int digit = fgetc(file);
    if (digit < '1' || digit > '8') break;
    if (fread(piece, 1, sizeof piece, file) != sizeof piece) break;
    if (cipherPiece(cipher, DES_MODE_DECRYPT, key, piece) != 0) break;
    size_t count = static_cast<size_t>(digit - '0');
    if (length + count > PSWD_MAX_LENGTH) count = PSWD_MAX_LENGTH - length;
    memcpy(password + length, piece, count);
    length += count;
  }
  password[length] = '\0';
  explicit_bzero(piece, sizeof piece);
}

// ---- The directory -----------------------------------------------------------------

// Makes each missing component of directory with mode 0700: 0, or -1.
// (The file layer's directory builder lies above this layer and makes
// directories with mode 0777 under the umask; the password file's
// directories are for their owner only.)
int buildDirectoryPath(char *directory) {
  for (char *slash = strchr(directory + 1, '/');; slash = strchr(slash + 1, '/')) {
    if (slash != nullptr) *slash = '\0';
    int rc = mkdir(directory, S_IRWXU);
    bool present = rc == 0 || errno == EEXIST;
    if (slash != nullptr) *slash = '/';
    if (!present) return -1;
    if (slash == nullptr || slash[1] == '\0') return 0;
  }
}

// How writing ended. Failures are logged only once the owner's rights are
// given up again: the error log is the user's file.
enum writeOutcome { WRITE_DONE, WRITE_DIRECTORY_FAILED, WRITE_FILE_FAILED, WRITE_CIPHER_FAILED };

// Step 1 of writing: the directory exists or is made.
writeOutcome ensureDirectory(const char *path) {
  char *directory = kvDirectoryOf(path);
  if (directory == nullptr) return WRITE_FILE_FAILED;
  writeOutcome outcome = WRITE_DONE;
  DIR *listing = opendir(directory);
  if (listing != nullptr) {
    closedir(listing);
  } else if (errno != ENOENT || buildDirectoryPath(directory) != 0) {
    outcome = WRITE_DIRECTORY_FAILED;
  }
  KVO_FREE(directory);
  return outcome;
}

void logWriteOutcome(writeOutcome outcome, const char *path) {
  if (outcome == WRITE_DIRECTORY_FAILED) {
    char *directory = kvDirectoryOf(path);
    trNlsLogPrintf(TRACE_SRC, TR_TRUSTED, NL_CHECKED(1834, directory != nullptr ? directory : path));
    KVO_FREE(directory);
  } else if (outcome == WRITE_FILE_FAILED) {
    trNlsLogPrintf(TRACE_SRC, TR_TRUSTED, NL_CHECKED(1834, path));
  } else if (outcome == WRITE_CIPHER_FAILED) {
    trNlsLogPrintf(TRACE_SRC, TR_TRUSTED, NL_CHECKED(1075));
  }
}

// ---- The temporary file --------------------------------------------------------------

// Mode 0600 whatever the umask, and the owner when asked: true on success.
bool setAttributes(int descriptor, const pswdFileOwner *owner) {
  if (fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) return false;
  return owner == nullptr || !owner->changeOwner || fchown(descriptor, owner->uid, owner->gid) == 0;
}

// Flushes the directory that holds path, so that the rename survives a crash.
void syncDirectory(const char *path) {
  char *directory = kvDirectoryOf(path);
  if (directory == nullptr) return;
  int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    (void)fsync(descriptor);
    close(descriptor);
  }
  KVO_FREE(directory);
}

// Step 3 of writing: notice and pieces to the open file, then to the disk.
bool writeContent(int descriptor, CryptObj *cipher, const char *password, const uint8_t key[PSWD_KEY_SIZE]) {
  char notice[PSWD_NOTICE_LINE_SIZE];
  size_t noticeLength = buildNoticeLine(notice);
  return writeAll(descriptor, notice, noticeLength) && writePieces(descriptor, cipher, key, password) &&
         fsync(descriptor) == 0;
}

// Steps 2 and 3 of writing: the temporary file, written and renamed over
// path; the old file stays until the new one is complete.
writeOutcome replaceFile(const char *path, const char *password, const uint8_t key[PSWD_KEY_SIZE],
                         const pswdFileOwner *owner, CryptObj *cipher, char *temporary) {
  kvRemoveStaleTemporaries(path, KV_TEMPORARY_NO_ENDING,
                           owner != nullptr && owner->changeOwner ? owner->uid : KV_NO_OTHER_OWNER);
  int descriptor = kvCreateTemporary(path, KV_TEMPORARY_NO_ENDING, temporary);
  if (descriptor < 0) return WRITE_FILE_FAILED;
  // The file is renamed and removed while its lock is held (the content is
  // on the disk once writeContent has synced it).
  bool written = setAttributes(descriptor, owner) && writeContent(descriptor, cipher, password, key);
  if (written && rename(temporary, path) != 0) written = false;
  if (!written) unlink(temporary);
  close(descriptor);
  if (!written) return WRITE_FILE_FAILED;
  syncDirectory(path);
  return WRITE_DONE;
}

// Opens and reads the file with the owner's rights; the effective uid it
// was read with goes to *effectiveUid. 0 or 168.
int readWithRights(const char *path, CryptObj *cipher, const uint8_t key[PSWD_KEY_SIZE], char *password,
                   uid_t *effectiveUid) {
  (void)psExtPEnable();
  *effectiveUid = geteuid();
  int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  FILE *file = descriptor >= 0 ? fdopen(descriptor, "rb") : nullptr;
  int rc = RC_OK;
  if (file == nullptr) {
    if (descriptor >= 0) close(descriptor);
    rc = RC_PASSWORD_FILE_MISSING;
  } else {
    // The notice line is skipped.
    char notice[PSWD_NOTICE_LINE_SIZE];
    if (fgets(notice, sizeof notice, file) != nullptr) readPieces(file, cipher, key, password);
    fclose(file);
  }
  (void)psExtPDisable();
  return rc;
}

// ---- Key derivation ------------------------------------------------------------------

// The host name folded into one number: from 1, times each byte taken as a
// signed value, reduced modulo the built-in modulus after each step.
int64_t foldHostName(const char *name) {
  int64_t number = 1;
  for (size_t i = 0; i < PSWD_HOST_NAME_SIZE && name[i] != '\0'; ++i) {
    number *= static_cast<signed char>(name[i]);
    number %= KVO_PASSWORD_KEY_MODULUS;
  }
  return number;
}

// ---- Mailing --------------------------------------------------------------------------

// Gives up every raised right for good: supplementary groups, then the real
// group and the real user as real, effective and saved ids. True when the
// process holds nothing but the real user's rights.
bool dropEveryRight(void) {
  uid_t realUid = getuid();
  gid_t realGid = getgid();
  // Setting the groups needs the owner's rights where the program has them.
  (void)psExtPEnable();
  bool privileged = geteuid() == 0;
  if (setgroups(1, &realGid) != 0 && privileged) return false;
  if (setresgid(realGid, realGid, realGid) != 0 || setresuid(realUid, realUid, realUid) != 0) return false;
  uid_t ids[3];
  gid_t groups[3];
  if (getresuid(&ids[0], &ids[1], &ids[2]) != 0 || getresgid(&groups[0], &groups[1], &groups[2]) != 0) return false;
  for (int i = 0; i < 3; ++i)
    if (ids[i] != realUid || groups[i] != realGid) return false;
  return true;
}

// The child of mailing: the text goes to the command's standard input.
[[noreturn]] void mailChild(const char *mailCommand, const char *path, const char *password) {
  // A command that ends without reading its input must not kill the child
  // before the failure is logged.
  pkInstallSignalHandler(SIGPIPE, SIG_IGN);
  char text[NL_MSG_BUFFER_SIZE];
  size_t length = static_cast<size_t>(formatQuietly(text, NL_CHECKED(11332, kvFileNameOf(path), password)));
  FILE *pipe = dropEveryRight() && setenv("IFS", "", 1) == 0 ? popen(mailCommand, "w") : nullptr;
  if (pipe == nullptr) {
    trNlsLogPrintf(TRACE_SRC, TR_TRUSTED, NL_CHECKED(1832, mailCommand));
  } else {
    (void)fwrite(text, 1, length, pipe);
    int status = pclose(pipe);
    if (status != 0) trNlsLogPrintf(TRACE_SRC, TR_TRUSTED, NL_CHECKED(1836, mailCommand, status));
  }
  explicit_bzero(text, sizeof text);
  _exit(0);
}

// Leaves the child to the reaper; without a free slot there it is waited
// for here, so that it never stays a zombie.
void reapLater(pid_t child) {
  if (childReaperRegister(child, nullptr, nullptr) == 0) return;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// ---- The file and its key -----------------------------------------------------------

int pswdFGeneratePswd(char *out) {
  constexpr unsigned alphabetSize = sizeof PSWD_GENERATED_ALPHABET - 1;
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so that every character has the same chance.
  constexpr unsigned accepted = 256 - 256 % alphabetSize;
  int length = 0;
  while (length < PSWD_GENERATED_LENGTH) {
    uint8_t random[PSWD_GENERATED_LENGTH];
    ssize_t got = getrandom(random, sizeof random, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      explicit_bzero(out, PSWD_GENERATED_SIZE);
      return -1;
    }
    for (ssize_t i = 0; i < got && length < PSWD_GENERATED_LENGTH; ++i)
      if (random[i] < accepted) out[length++] = PSWD_GENERATED_ALPHABET[random[i] % alphabetSize];
    explicit_bzero(random, sizeof random);
  }
  out[PSWD_GENERATED_LENGTH] = '\0';
  return 0;
}

int psSetUpDesKey(uint8_t key[PSWD_KEY_SIZE]) {
  // Room for the longest host name the system allows; its first
  // PSWD_HOST_NAME_SIZE bytes are folded.
  char hostName[HOST_NAME_MAX + 1] = {};
  if (gethostname(hostName, sizeof hostName) != 0) return -1;
  hostName[HOST_NAME_MAX] = '\0';
  // The folded number as 8 characters; a negative number of 8 digits would
  // print 9, of which the first 8 are taken.
  char printed[16];
  snprintf(printed, sizeof printed, "%8d", static_cast<int>(foldHostName(hostName)));
  printed[FOLDED_NAME_LENGTH] = '\0';
  char salt[SALT_LENGTH + 1] = {printed[0], printed[1], '\0'};
  char result[DES_CRYPT_SIZE];
  int rc = desTraditionalCrypt(printed, salt, result) == 0 ? 0 : -1;
  if (rc == 0) memcpy(key, result + SALT_LENGTH, PSWD_KEY_SIZE);
  explicit_bzero(printed, sizeof printed);
  explicit_bzero(result, sizeof result);
  return rc;
}

int pswdFWriteFile(const char *path, const char *password, const uint8_t key[PSWD_KEY_SIZE],
                   const pswdFileOwner *owner) {
  if (path == nullptr || password == nullptr || key == nullptr) return -1;
  char *temporary =
      static_cast<char *>(KVO_MALLOC(static_cast<int32_t>(kvTemporaryNameSize(path, KV_TEMPORARY_NO_ENDING))));
  CryptObj *cipher = new_CryptObj();
  writeOutcome outcome = temporary == nullptr ? WRITE_FILE_FAILED : cipher == nullptr ? WRITE_CIPHER_FAILED : WRITE_DONE;
  if (outcome == WRITE_DONE) {
    (void)psExtPEnable();
    // Step 1: the directory.
    outcome = ensureDirectory(path);
    // Steps 2 and 3: the file.
    if (outcome == WRITE_DONE) outcome = replaceFile(path, password, key, owner, cipher, temporary);
    (void)psExtPDisable();
  }
  logWriteOutcome(outcome, path);
  delete_CryptObj(cipher);
  KVO_FREE(temporary);
  return outcome == WRITE_DONE ? 0 : -1;
}

int pswdFReadFile(const char *path, const uint8_t key[PSWD_KEY_SIZE], char *password) {
  password[0] = '\0';
  if (path == nullptr) return RC_PASSWORD_FILE_MISSING;
  CryptObj *cipher = new_CryptObj();
  if (cipher == nullptr) return RC_NO_MEMORY;
  uid_t effectiveUid = 0;
  int rc = readWithRights(path, cipher, key, password, &effectiveUid);
  delete_CryptObj(cipher);
  if (Trace[TR_TRUSTED]) {
    trPrintf(TRACE_SRC, "Reading password from file %s, eff uid = %d.\n", path, static_cast<int>(effectiveUid));
    if (rc == RC_PASSWORD_FILE_MISSING) trPrintf(TRACE_SRC, "File not found.\n");
  }
  return rc;
}

pid_t pswdFMailText(const char *mailCommand, const char *path, const char *password) {
  if (mailCommand == nullptr || path == nullptr || password == nullptr) return -1;
  if (Trace[TR_TRUSTED]) trPrintf(TRACE_SRC, "Mailing new password.\n");
  // The child is reaped by the one SIGCHLD reaper, by its pid; SIGCHLD is
  // held back until it is registered.
  (void)childReaperInstall();
  sigset_t previousMask;
  childReaperBlock(&previousMask);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    childReaperRestore(&previousMask);
    mailChild(mailCommand, path, password);
  }
  if (child > 0) reapLater(child);
  childReaperRestore(&previousMask);
  if (child < 0) trNlsLogPrintf(TRACE_SRC, TR_TRUSTED, NL_CHECKED(1832, mailCommand));
  return child > 0 ? child : -1;
}

// ---- The object --------------------------------------------------------------

int pswdFIgetneedTA(const pswdFI *object) { return object != nullptr ? object->needsAgent : 0; }

void pswdFIsetWritePswd(pswdFI *object) {
  if (object != nullptr) object->writeFlag = 1;
}

void pswdFIsetMailPswd(pswdFI *object) {
  if (object != nullptr) object->mailFlag = 1;
}

void pswdFIresetMailPswd(pswdFI *object) {
  if (object != nullptr) object->mailFlag = 0;
}

void pswdFISetGetVer(pswdFI *object, pswdFIFallback_t fallback) {
  if (object != nullptr) object->fallback = fallback;
}
