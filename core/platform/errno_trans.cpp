// Translation of errno values into the client's return codes.
//
// The mapping is written by errno name, so that it holds whatever numbers
// the host gives its errno values; it is expanded at compile time into a
// table indexed by errno value.
#include "errno_trans.h"

#include <cerrno>
#include <cstdint>

#include "kvtypes.h"
#include "trace.h"

namespace {

struct ErrnoMapping {
  int errnoValue;
  uint32_t returnCode;
};

// Every errno with a code of its own; the rest give RC_UNEXPECTED_ERROR.
// EDEADLOCK is the same value as EDEADLK on this host. A file status call
// that the stat program link gives up on fails with ESTALE.
constexpr ErrnoMapping errnoMappings[] = {
    {E2BIG, RC_NO_MEMORY},
    {ENOMEM, RC_NO_MEMORY},
    {ENOENT, RC_NOT_FOUND},
    {ENODEV, RC_NOT_FOUND},
    {EPERM, RC_ACCESS_DENIED},
    {EACCES, RC_ACCESS_DENIED},
    {ENOTDIR, RC_ACCESS_DENIED},
    {EISDIR, RC_ACCESS_DENIED},
    {EROFS, RC_ACCESS_DENIED},
    {EDEADLOCK, RC_ACCESS_DENIED},
    {EEXIST, RC_ALREADY_EXISTS},
    {ENOSPC, RC_DISK_FULL},
    {EAGAIN, RC_TRY_AGAIN},
    {ETXTBSY, RC_TEXT_FILE_BUSY},
    {ELOOP, RC_LINK_LOOP},
    {ENAMETOOLONG, RC_NAME_TOO_LONG},
    {EREMOTE, RC_REMOTE_OBJECT},
    {EIO, RC_SYSTEM_FAILURE},
    {ENFILE, RC_SYSTEM_FAILURE},
    {EMFILE, RC_SYSTEM_FAILURE},
    {ENOTEMPTY, RC_SYSTEM_FAILURE},
    {ECONNREFUSED, RC_SYSTEM_FAILURE},
    {EHOSTDOWN, RC_SYSTEM_FAILURE},
    {EHOSTUNREACH, RC_SYSTEM_FAILURE},
    {EFBIG, RC_OBJECT_TOO_LARGE},
    {ESTALE, RC_FILE_STATUS_TIMEOUT},
};

struct ErrnoTable {
  uint32_t returnCodes[ERRNO_TABLE_SIZE];
};

constexpr ErrnoTable buildErrnoTable() {
  ErrnoTable table{};
  for (uint32_t &code : table.returnCodes) code = RC_UNEXPECTED_ERROR;
  table.returnCodes[0] = RC_OK;
  for (const ErrnoMapping &mapping : errnoMappings) table.returnCodes[mapping.errnoValue] = mapping.returnCode;
  return table;
}

constexpr bool mappingsFitTable() {
  for (const ErrnoMapping &mapping : errnoMappings)
    if (mapping.errnoValue <= 0 || mapping.errnoValue >= ERRNO_TABLE_SIZE) return false;
  return true;
}
static_assert(mappingsFitTable(), "every mapped errno value indexes the table");

constexpr ErrnoTable errnoTable = buildErrnoTable();

}  // namespace

int TransErrno(int errnoValue, const char *callName) {
  int returnCode = RC_UNEXPECTED_ERROR;
  // 1. Beyond the table (a negative value included): unexpected.
  if (static_cast<unsigned>(errnoValue) >= ERRNO_TABLE_SIZE) {
    trLogPrintf(TRACE_SRC, TR_FILEOPS, "TransErrno: Larger than errno in %s, errno = %d\n", callName, errnoValue);
  } else {
    // 2. The table's code; a value without one of its own is logged.
    returnCode = static_cast<int>(errnoTable.returnCodes[errnoValue]);
    if (returnCode == RC_UNEXPECTED_ERROR)
      trLogPrintf(TRACE_SRC, TR_FILEOPS, "TransErrno: Unexpected error from %s, errno = %d\n", callName,
                  errnoValue);
  }
  // 3. The translation itself.
  if (Trace[TR_FILEOPS] || Trace[TR_ERROR])
    trPrintf(TRACE_SRC, "TransErrno: Received error from %s, errno = %d, rc = %d\n", callName, errnoValue,
             returnCode);
  return returnCode;
}
