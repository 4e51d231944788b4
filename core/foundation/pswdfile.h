// The password file: the node's password kept per server for unattended
// sign-ons (PASSWORDACCESS GENERATE).
//
// The file lies in a root-owned directory and is named after the server
// (SERVERNAME, or the hashed server name and ".PWD"). Layout, written in
// binary mode with file mode 0600:
//   1. one notice line (message 11342), newline included below 256 bytes;
//   2. pieces, one per 8 password bytes until the password is used up: an
//      ASCII digit "1" to "8" (the password bytes n of the piece), then the
//      piece (n bytes, zero-filled to 8) enciphered with DES-CBC under the
//      key derived from the host name, with a fresh chaining value of eight
//      PSWD_CHAINING_BYTE bytes for every piece. An empty password writes
//      no piece.
// The file is replaced through a temporary file in the same directory and
// rename, so an interrupted write keeps the old password (a temporary left
// by a writer killed mid-way is removed by the next writer); it is never
// opened through a symbolic link. A set-uid client holds its owner's rights
// only around opening, reading, writing and removing the file.
//
// The object lives in the session's pool, which the trusted agent maps at
// another address: its texts are stored as offsets from the pool base.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <type_traits>

#include "kvtypes.h"

struct Sess_o;

enum {
  PSWD_KEY_SIZE = 8,
  PSWD_PIECE_SIZE = 8,
  PSWD_MAX_LENGTH = 64,        // password characters
  PSWD_BUFFER_SIZE = 65,       // a password and its NUL
  PSWD_NOTICE_LINE_SIZE = 256, // the reader skips the notice with one fgets of this size
  PSWD_NAME_ROOM = 12,         // room behind the path for "nnnnnnnn.PWD"
  PSWD_GENERATED_LENGTH = 8,
  PSWD_GENERATED_SIZE = 9,     // a generated password and its NUL
  PSWD_HOST_NAME_SIZE = 64,    // bytes of the host name folded into the key
};

// The byte that fills the initial chaining value before every piece, for
// writing and reading alike. It is a constant of the file layout, not a key.
constexpr uint8_t PSWD_CHAINING_BYTE = 0x5A;

// Characters of a generated password, each drawn with equal chance.
constexpr char PSWD_GENERATED_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&";

// The name a path ending in "/" is completed with: the hashed server name
// and this suffix.
constexpr char PSWD_FILE_SUFFIX[] = ".PWD";

// Called when the file cannot be read; obtains the password another way.
typedef int (*pswdFIFallback_t)(Sess_o *session);

// The password-file object, in the session's pool.
struct pswdFI {
  uint64_t path;              // pool offset of the path; PSWD_NAME_ROOM bytes spare behind it
  uint64_t mailCommand;       // pool offset of the MAILPROG copy, or 0
  uint8_t key[PSWD_KEY_SIZE]; // DES key derived from the host name
  pswdFIFallback_t fallback;  // called in this process only, never by the agent
  uint32_t ownerUid;          // owner given to a newly written file
  uint32_t ownerGid;
  int32_t changeOwner;        // 1: the file is given that owner
  int32_t needsAgent;         // 1: the file is reached through the trusted agent
  int32_t writeFlag;          // 1: write the file at clean-up
  int32_t mailFlag;           // 1: mail the new password at clean-up
};
static_assert(std::is_standard_layout_v<pswdFI> && std::is_trivially_copyable_v<pswdFI>,
              "the object lives in the pool shared with the agent");

// ---- The object --------------------------------------------------------------

// The needs-agent flag; 0 for NULL.
int pswdFIgetneedTA(const pswdFI *object);
// Set or clear the write and mail flags; NULL is ignored.
void pswdFIsetWritePswd(pswdFI *object);
void pswdFIsetMailPswd(pswdFI *object);
void pswdFIresetMailPswd(pswdFI *object);
// Installs the fallback.
void pswdFISetGetVer(pswdFI *object, pswdFIFallback_t fallback);

// ---- The file and its key -----------------------------------------------------------

// Eight characters of the alphabet and a NUL from the system's secure random
// source: 0, or -1 when the source fails (out then holds an empty text).
int pswdFGeneratePswd(char *out);

// The DES key derived from this host's name (built at run time, never
// stored): 0, or -1 when it cannot be derived.
int psSetUpDesKey(uint8_t key[PSWD_KEY_SIZE]);

// The owner a written file is given when changeOwner is set.
struct pswdFileOwner {
  int changeOwner;
  uid_t uid;
  gid_t gid;
};

// Writes the file at path with the password enciphered under key, making
// the directory (0700) when it is missing: 0, or -1 (logged under TRUSTED).
int pswdFWriteFile(const char *path, const char *password, const uint8_t key[PSWD_KEY_SIZE],
                   const pswdFileOwner *owner);
// Reads the password stored at path into password (PSWD_BUFFER_SIZE bytes):
// 0; 168 when the file cannot be opened; 102 without memory.
int pswdFReadFile(const char *path, const uint8_t key[PSWD_KEY_SIZE], char *password);
// Mails message 11332 (the file name behind the path's last "/" and the
// password) to the standard input of mailCommand, in a child that has
// given up every raised right; the child is reaped by the one SIGCHLD
// reaper. The child's id, or -1 when fork fails.
pid_t pswdFMailText(const char *mailCommand, const char *path, const char *password);
