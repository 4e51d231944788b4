// The message repository loader on arbitrary file contents: every message
// fetched must either load whole or be refused, never read outside the file
// or its buffers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "coreinit.h"
#include "nlmsg.h"

namespace {

// Message numbers to fetch: a few fixed ones and some taken from the input.
void fetchMessages(const uint8_t *data, size_t size) {
  const unsigned fixed[] = {1, 2, 100, 1823, 11000, 21150, 65535};
  for (unsigned number : fixed) {
    NlsMsg *msg = GetMsg(number);
    if (msg != nullptr) nlValidateText(msg->text, msg->textLength);
  }
  for (size_t i = 0; i + 1 < size && i < 64; i += 2) GetMsg(static_cast<unsigned>(data[i]) << 8 | data[i + 1]);
  char response[NL_RESPONSE_SIZE + 1];
  nlresponse(1, response);
}

// The layer's own failure texts are expected here; keep them off the output.
int quiet(const char *) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("repository", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  kvCoreInit();
  for (nlOutputHook_t &hook : getNlsGlobalObjectHandle()->outputHook) hook = quiet;
  if (nlinit(path, 3, nullptr) == 0) fetchMessages(data, size);
  nlterm();
  kvCoreCleanUp();
  close(fd);
  return 0;
}
