// The state of the process's rights recorded at entry.
#include "entryrights.h"

#include <unistd.h>

namespace {

// Set once by the identity code before it drops to the real user; never
// cleared.
bool otherRightsAtEntry = false;

}  // namespace

void kvRecordOtherRightsAtEntry(void) { otherRightsAtEntry = true; }

bool kvRunsWithOtherRights(void) {
  return otherRightsAtEntry || getuid() != geteuid() || getgid() != getegid();
}
