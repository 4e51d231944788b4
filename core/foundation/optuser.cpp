// The user check: whether the user who started the program may run it,
// by the names in USERS and GROUPS.
//
// Both lists come from the system options file. For a program that runs
// with the user's own rights the check is advisory: the user can choose
// another system options file through KVO_DIR. A set-uid program ignores
// KVO_*, so there the check holds.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "mem.h"
#include "optdisplay.h"
#include "sysinfo.h"

namespace {

constexpr uint16_t checkedKinds = CLIENT_BACKUP | CLIENT_GUIBACKUP | CLIENT_DIAGENT;

bool isComplete(const optionObject *obj) {
  return obj != nullptr && obj->options != nullptr && obj->privateData != nullptr;
}

bool isSet(const char *names) { return names != nullptr; }

// Whether the blank-framed list holds " name " as a whole word. An empty
// name (an id without a name) is never found.
bool listHolds(const char *list, const char *name) {
  if (list == nullptr || name[0] == '\0') return false;
  size_t length = std::strlen(name);
  for (const char *p = std::strstr(list, name); p != nullptr; p = std::strstr(p + 1, name))
    if (p > list && p[-1] == ' ' && p[length] == ' ') return true;
  return false;
}

bool idListed(const optUserIdentity *identity, uint32_t id, int kind, const char *list) {
  char name[ID_NAME_SIZE];
  name[0] = '\0';
  identity->nameOf(id, kind, name, sizeof name);
  name[sizeof name - 1] = '\0';
  return listHolds(list, name);
}

// The names the system gives an id; empty when it has none.
void systemIdName(uint32_t id, int kind, char *name, size_t size) {
  const char *found = nullptr;
  if (kind == ID_KIND_USER) {
    const struct passwd *entry = getpwuid(static_cast<uid_t>(id));
    if (entry != nullptr) found = entry->pw_name;
  } else {
    const struct group *entry = getgrgid(static_cast<gid_t>(id));
    if (entry != nullptr) found = entry->gr_name;
  }
  if (size == 0) return;
  size_t length = found != nullptr ? std::strlen(found) : 0;
  if (length >= size) length = size - 1;
  if (length > 0) std::memcpy(name, found, length);
  name[length] = '\0';
}

// Every supplementary group of the process, however many it has, into a
// tracked array (NULL and 0 when there are none or they cannot be read).
uint32_t *supplementaryGroups(int *count) {
  *count = 0;
  int total = getgroups(0, nullptr);
  if (total <= 0) return nullptr;
  gid_t *ids = static_cast<gid_t *>(KVO_MALLOC(static_cast<size_t>(total) * sizeof(gid_t)));
  if (ids == nullptr) return nullptr;
  int got = getgroups(total, ids);
  if (got <= 0) {
    KVO_FREE(ids);
    return nullptr;
  }
  static_assert(sizeof(gid_t) == sizeof(uint32_t), "group ids are 32-bit");
  *count = got;
  return reinterpret_cast<uint32_t *>(ids);
}

}  // namespace

int optCheckUserIdentity(optionObject *obj, const optUserIdentity *identity) {
  if (!isComplete(obj) || identity == nullptr || identity->nameOf == nullptr) return RC_BAD_PARAMETER;
  if ((obj->privateData->environment & ENV_DGUX) == 0) return RC_BAD_PARAMETER;
  const clientOptions *options = obj->options;
  // 1 to 3.
  if ((obj->privateData->clientType & checkedKinds) == 0) return RC_USER_ALLOWED;
  if (identity->uid == 0) return RC_USER_ALLOWED;
  if (!isSet(options->users) && !isSet(options->groups)) return RC_USER_ALLOWED;
  // 4. The user's own name.
  if (isSet(options->users) && idListed(identity, identity->uid, ID_KIND_USER, options->users))
    return RC_USER_ALLOWED;
  // 5.
  if (!isSet(options->groups)) return RC_USER_NOT_ALLOWED;
  // 6. The real group and the first supplementary groups.
  if (idListed(identity, identity->gid, ID_KIND_GROUP, options->groups)) return RC_USER_ALLOWED;
  int checked = identity->groups != nullptr ? identity->groupCount : 0;
  if (checked > OPT_CHECKED_GROUPS) checked = OPT_CHECKED_GROUPS;
  for (int index = 0; index < checked; ++index)
    if (idListed(identity, identity->groups[index], ID_KIND_GROUP, options->groups)) return RC_USER_ALLOWED;
  // 7.
  return RC_USER_NOT_ALLOWED;
}

int optCheckUser(optionObject *obj) {
  if (!isComplete(obj)) return RC_BAD_PARAMETER;
  optUserIdentity identity = {static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid()), nullptr, 0,
                              systemIdName};
  uint32_t *groups = supplementaryGroups(&identity.groupCount);
  identity.groups = groups;
  int rc = optCheckUserIdentity(obj, &identity);
  if (groups != nullptr) KVO_FREE(groups);
  return rc;
}
