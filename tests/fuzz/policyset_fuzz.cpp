// The policy-set answer's item area on arbitrary bytes: the parser may read
// nothing outside the area, and whatever it stores must survive the closing
// steps, the dump and the destruction of the set.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mem.h"
#include "mempool.h"
#include "policy.h"
#include "trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::memset(Trace, 0, sizeof Trace);
  pmPolicySetHeader *set = nullptr;
  if (psqNewPolicySet(&set) != 0) return 0;
  uint8_t codeSet = size > 0 && (data[0] & 1) ? 22 : 21;
  int rc = psqParsePolicyItems(set, data, static_cast<uint32_t>(size), codeSet);
  if (rc == 0) rc = psqFinishPolicySet(set);
  PolicyObject *policy = new_PolicyObject(nullptr);
  if (policy == nullptr) {
    psqDestroyPolicySet(set);
    return 0;
  }
  // The set belongs to the object from here on, or is destroyed on an error.
  if (psqStorePolicySet(policy, nullptr, nullptr, set, rc) == 0) {
    char **names = psqGetMCList(policy, 0);
    if (names != nullptr) KVO_FREE(names);
  }
  delete_PolicyObject(policy);
  return 0;
}
