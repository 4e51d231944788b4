// Block handlers for an object's access control list. The platform's ACL
// hooks do the work; on this platform they report no list.
#include <cstring>

#include "datastream.h"
#include "mem.h"
#include "mounttab.h"

namespace {

int32_t aclSequence;  // numbers the handles in traces only

// Gives the handle back only if it is non-null and carries the magic that ACLOpen sets. Both paths
// that free a handle overwrite the magic first.
fioAclHandle *aclValid(void *handle) {
  auto *acl = static_cast<fioAclHandle *>(handle);
  return acl != nullptr && acl->magic == FIO_ACL_MAGIC ? acl : nullptr;
}

// ACLOpen treats modes outside these four as writing and does not look at the recorded list size
// for them.
bool aclReadMode(uint16_t mode) {
  return mode == FIO_MODE_READ || mode == FIO_MODE_READ_LOCKED || mode == FIO_MODE_READ_DEVICE ||
         mode == FIO_MODE_READ_DM;
}

}  // namespace

// In a read mode a recorded size of 0, or no attrib, returns RC_OK with a null handle: there is no
// list to read. ACLRead and ACLClose answer such a handle with RC_WRONG_HANDLE, so callers must
// test for it. The length is set in read modes only.
int ACLOpen(fileSpec_t *spec, const Attrib *attrib, uint16_t mode, kvUint64_t *length, void **handle,
            fioHlHandle *hlHandle) {
  *handle = nullptr;
  if (aclReadMode(mode)) {
    uint32_t size = attrib != nullptr ? attrib->aclSize : 0;
    if (length != nullptr) *length = pkMake64(size);
    if (size == 0) return RC_OK;
  }
  const char *name = fmGetFullName(spec);
  if (name == nullptr) return RC_NO_MEMORY;
  auto *acl = static_cast<fioAclHandle *>(KVO_CALLOC(1, sizeof(fioAclHandle)));
  if (acl == nullptr) return RC_NO_MEMORY;
  acl->magic = FIO_ACL_MAGIC;
  acl->seqNum = ++aclSequence;
  // Borrowed, not owned: ACLWrite reads it and ACLClose leaves it alone, so it must stay valid
  // while writes can come.
  acl->hlHandle = hlHandle;
  int rc = psACLOpen(name, &acl->platformHandle);
  if (rc != RC_OK) {
    acl->magic = FIO_CLOSED_MAGIC;
    KVO_FREE(acl);
    return rc;
  }
  *handle = acl;
  return RC_OK;
}

// The handle is freed even when psACLClose fails, so it must not be used again whatever is
// returned.
int ACLClose(void *handle) {
  fioAclHandle *acl = aclValid(handle);
  if (acl == nullptr) return RC_WRONG_HANDLE;
  int rc = psACLClose(acl->platformHandle);
  acl->magic = FIO_CLOSED_MAGIC;
  KVO_FREE(acl);
  return rc;
}

// Delivers the list in a single call. Later calls return RC_OK with a count of 0, which marks the
// end.
int ACLRead(void *handle, void *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  fioAclHandle *acl = aclValid(handle);
  if (acl == nullptr) return RC_WRONG_HANDLE;
  if (acl->flags & FIO_ACL_DELIVERED) return RC_OK;
  // Set before the read, so a failed read is not tried again.
  acl->flags |= FIO_ACL_DELIVERED;
  int rc = psACLRead(acl->platformHandle, buffer, length, count);
  if (*count > length) *count = length;
  return rc;
}

int ACLWrite(void *handle, const void *buffer, uint32_t length, uint32_t *count) {
  *count = 0;
  fioAclHandle *acl = aclValid(handle);
  // A handle opened without an hlHandle can be read but not written.
  if (acl == nullptr || acl->hlHandle == nullptr) return RC_WRONG_HANDLE;
  fioHlHandle *hl = acl->hlHandle;
  if (hl->mode == FIO_MODE_WRITE_DEVICE) {
    *count = length;
    return RC_OK;
  }
  // The list may name the owner and group: they come first, as at the close.
  if (!(hl->flags & FIO_HL_NO_ATTRIB)) fioSetOwnerAndGroup(hl->fd, hl->directoryFd, hl->name + hl->leafOffset, &hl->attrib);
  if (hl->mode != FIO_MODE_REPLACE && hl->mode != FIO_MODE_CREATE) return RC_ACCESS_DENIED;
  int rc = psACLWrite(acl->platformHandle, buffer, length, count);
  if (*count > length) *count = length;
  return rc;
}

// Works from the name alone and needs no ACLOpen.
int fioGetACL_Attrib(fileSpec_t *spec, void *attributes) {
  const char *name = fmGetFullName(spec);
  if (name == nullptr) return RC_NO_MEMORY;
  return psGetACLAttrib(name, attributes);
}
