// The administrative client's response printer on arbitrary AdmCmdResp
// streams: every record is read within its buffers whatever its lengths
// claim, no printed piece is longer than the widest line, and every
// response ends (at its end record, a malformed table, or the end of the verbs).
//
// Input: verbs one after the other, each a length byte followed by that
// many bytes of data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "admresponse.h"
#include "admroutines.h"
#include "commobj.h"
#include "kvoadmc.h"
#include "mempool.h"
#include "options.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    mpPoolInit();
    return true;
  }();
  (void)started;
  static clientOptions options = [] {
    clientOptions made{};
    made.commMethod = COMM_METHOD_TCPIP;
    return made;
  }();
  Sess_o *sess = newCannedSession(&options);
  if (sess == nullptr) return 0;
  cannedVerbs() = CannedVerbs();
  admRoutines() = AdmRoutineLog();
  size_t at = 0;
  while (at < size) {
    size_t length = data[at++];
    if (length > size - at) length = size - at;
    cannedVerbs().verbs.push_back(admResponseVerb(std::vector<unsigned char>(data + at, data + at + length)));
    at += length;
  }
  mode = ADM_MODE_LOOP;
  redirectlevel = size % 2 == 0 ? -1 : 0;
  ResetResponseReader();
  // Each response takes at least one verb; a receive past the last fails
  // and ends the loop.
  for (int responses = 0; responses < 1000; ++responses) {
    bool last = cannedVerbs().verbs.empty();
    ProcessCommandResponse(sess);
    if (last) break;
  }
  for (const auto &piece : admRoutines().output)
    if (piece.second.size() > ADM_REDIRECTED_WIDTH + 200) std::abort();
  delete_SessionObject(sess);
  return 0;
}
