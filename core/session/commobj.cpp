/*
 * Puts one calling interface over several communication methods and keeps each session's
 * connection settings. commNewCommMethod creates an object whose public routines forward through a
 * method table that is still empty; commLoad fills that table, for TCP/IP alone, and setCommInfo
 * copies the client options into the object's comm info. Forwarded calls on an empty slot return a
 * fixed value instead of failing. Process-wide start and end routines sit in a separate static
 * table shared by all objects, so that a method is initialized on its first load and not once per
 * session.
 */
#include "commobj.h"

#include <cstddef>
#include <cstring>

#include "mempool.h"
#include "session.h"
#include "tcpip.h"
#include "trace.h"

// The process-wide table of global routines, indexed by method number (1 to
// 13; entry 0 is never used) and kind. It is written only by commLoad.
struct commGlobalEntry {
  // Null means nothing is installed; commInstallGlobalFunc fills only null entries and
  // commCallGlobalFunc answers 0 for them.
  commGlobalRoutine_t routine;
  uintptr_t reserved;  // stays 0
};
static commGlobalEntry commGlobalFunctionTable[COMM_METHOD_HIGHEST + 1][COMM_GLOBAL_KINDS];

namespace {

// The session's pool base in the mapping of the process that holds this
// session object.
uintptr_t sessionPoolBase(const Sess_o *session) { return reinterpret_cast<uintptr_t>(session->poolBase); }

// One copyable field group of a method's comm-info layout.
struct FieldGroup {
  // Counted from the start of the comm info, since the accessors add it directly to the record's
  // address.
  size_t offset;
  size_t size;
};

#define COMM_FIELD(layout, field) {offsetof(layout, field), sizeof(layout::field)}
#define COMM_FIELD_BYTES(layout, field, bytes) {offsetof(layout, field), (bytes)}

// The position in each of these tables is the option index callers pass, so 0 is the port here and
// 7 the server address. Reordering or inserting entries renumbers the options; new ones belong at
// the end.
const FieldGroup tcpGroups[] = {
    COMM_FIELD(TcpCommInfo, port),          COMM_FIELD(TcpCommInfo, clientPort),
    COMM_FIELD(TcpCommInfo, windowSize),    COMM_FIELD(TcpCommInfo, debug),
    COMM_FIELD(TcpCommInfo, noDelay),       COMM_FIELD(TcpCommInfo, bufferSize),
    COMM_FIELD(TcpCommInfo, reservedName),  COMM_FIELD(TcpCommInfo, serverAddress),
    COMM_FIELD(TcpCommInfo, clientAddress),
};
// For tpName and modeName just the first 64 and 8 bytes are exchanged; whatever follows them in
// the field is left as it was.
const FieldGroup cpicGroups[] = {
    COMM_FIELD(CpicCommInfo, symbolicDestination), COMM_FIELD(CpicCommInfo, partnerLuName),
    COMM_FIELD_BYTES(CpicCommInfo, tpName, 64),    COMM_FIELD_BYTES(CpicCommInfo, modeName, 8),
    COMM_FIELD(CpicCommInfo, bufferSize),
};
// Index 3 moves six bytes at once: the 32-bit second word and the 16-bit value right behind it.
const FieldGroup ipxGroups[] = {
    COMM_FIELD(IpxCommInfo, socket),
    COMM_FIELD(IpxCommInfo, serverAddress),
    COMM_FIELD(IpxCommInfo, firstWord),
    COMM_FIELD_BYTES(IpxCommInfo, secondWord, sizeof(uint32_t) + sizeof(uint16_t)),
    COMM_FIELD(IpxCommInfo, firstByte),
    COMM_FIELD(IpxCommInfo, secondByte),
    COMM_FIELD(IpxCommInfo, bufferSize),
};
const FieldGroup nbGroups[] = {
    COMM_FIELD(NbCommInfo, name),    COMM_FIELD(NbCommInfo, serverName),
    COMM_FIELD(NbCommInfo, bufferSize), COMM_FIELD(NbCommInfo, timeOut),
    COMM_FIELD(NbCommInfo, adapter),
};
const FieldGroup npGroups[] = {COMM_FIELD(NpCommInfo, pipeName)};
const FieldGroup shmGroups[] = {COMM_FIELD(ShmCommInfo, queueName), COMM_FIELD(ShmCommInfo, port)};

// Padding between the two members would make the six-byte copy of index 3 cut off part of the
// value, so the build stops if they ever drift apart.
static_assert(offsetof(IpxCommInfo, value) == offsetof(IpxCommInfo, secondWord) + sizeof(uint32_t),
              "the second internal word and the 16-bit value form one group");

// The table alone decides how many bytes are read from value, so the caller must supply at least
// the size of the chosen group. Returns 1 after storing and 0, with nothing changed, for an index
// past the table's end.
template <size_t N>
int setFieldGroup(CommObj *obj, const FieldGroup (&groups)[N], uint8_t index, const void *value) {
  if (index >= N) return 0;
  auto *record = reinterpret_cast<unsigned char *>(commGetCommInfo(obj));
  std::memcpy(record + groups[index].offset, value, groups[index].size);
  return 1;
}

// The mirror of setFieldGroup: value must have room for the whole group, and on a 0 return it has
// not been written.
template <size_t N>
int getFieldGroup(CommObj *obj, const FieldGroup (&groups)[N], uint8_t index, void *value) {
  if (index >= N) return 0;
  const auto *record = reinterpret_cast<const unsigned char *>(commGetCommInfo(obj));
  std::memcpy(value, record + groups[index].offset, groups[index].size);
  return 1;
}

// Copies a record into the object's comm info; the record may be that comm
// info itself.
void copyRecord(CommObj *obj, const CommInfo *record) {
  CommInfo *info = commGetCommInfo(obj);
  // The whole CommInfo is copied whatever the method, so record must be a full CommInfo and not
  // just one method's layout. memmove also allows for a partial overlap.
  if (info != record) std::memmove(info, record, sizeof(CommInfo));
}

// A text field copied whole, including its terminating byte.
template <size_t To, size_t From>
void copyText(char (&to)[To], const char (&from)[From]) {
  // Changing the length of an option text without changing its comm-info field breaks the build
  // here, instead of overrunning or truncating at run time.
  static_assert(To == From, "text fields are copied whole");
  std::memcpy(to, from, To);
}

// The initializer is positional: the order of the routines must match the member order of
// CommMethodTable, and a change to one needs the same change to the other.
void storeTcpRoutines(CommMethodTable *table) {
  *table = CommMethodTable{TcpInit,          TcpOpen,           TcpRead,
                           TcpReadAvailable, TcpWrite,          TcpFlush,
                           TcpClose,         TcpAbort,          TcpEnd,
                           TcpInitInbound,   TcpAcceptInbound,  TcpTerminateInbound,
                           TcpGetValue,      TcpLoadCommObjOptions, TcpSetCommObjOption,
                           TcpGetCommObjOption, TcpGetLastError};
}

// Method 0 is refused although the array has a row for it, and both bounds are checked because the
// numbers index the table directly.
bool validGlobalEntry(int method, int kind) {
  return method >= 1 && method <= COMM_METHOD_HIGHEST && kind >= 0 && kind < COMM_GLOBAL_KINDS;
}

}  // namespace

// ---- Construction and housekeeping -------------------------------------------------

CommObj *commNewCommMethod(int pool, Sess_o *session) {
  // Object and comm info are two allocations from the same pool. Both are zeroed before use, so
  // the settings start out as zeros until setCommInfo or an option setter changes them.
  auto *obj = static_cast<CommObj *>(mpAlloc(pool, sizeof(CommObj)));
  if (obj == nullptr) return nullptr;
  std::memset(obj, 0, sizeof(CommObj));
  obj->poolHandle = pool;
  void *info = mpAlloc(pool, sizeof(CommInfo));
  if (info == nullptr) return nullptr;  // the pool is released whole
  std::memset(info, 0, sizeof(CommInfo));
  uintptr_t address = reinterpret_cast<uintptr_t>(info);
  // With a session the reference is an offset from the pool base, which stays valid where the pool
  // is mapped at another address. With the base at 0x1000 and the info at 0x1240 it is 0x240; a
  // process that maps the pool at 0x5000 finds the info at 0x5240. Without a session the plain
  // address is kept.
  obj->commInfoRef = session != nullptr ? address - sessionPoolBase(session) : address;
  obj->session = session;
  commNewCommLoad(obj);
  return obj;
}

// Points the public routines at the forwarding functions below and empties the method table. It
// must run before commLoad is used on an object, because commLoad calls back through
// obj->commInit. Running it on a loaded object unloads its method but leaves the comm info alone.
void commNewCommLoad(CommObj *obj) {
  obj->commLoad = commLoad;
  obj->commInit = commInit;
  obj->commOpen = commOpen;
  obj->commRead = commRead;
  obj->commReadAvailable = commReadAvailable;
  obj->commWrite = commWrite;
  obj->commFlush = commFlush;
  obj->commClose = commClose;
  obj->commAbort = commAbort;
  obj->commTerminate = commTerminate;
  obj->commInitInbound = commInitInbound;
  obj->commAcceptInbound = commAcceptInbound;
  obj->commTerminateInbound = commTerminateInbound;
  obj->commGetValue = commGetValue;
  obj->commLoadCommOptions = commLoadCommOptions;
  obj->commSetCommOption = commSetCommOption;
  obj->commGetCommOption = commGetCommOption;
  obj->commGetLastError = commGetLastError;
  obj->reserved = 0;
  obj->methods = CommMethodTable{};
}

// Releases nothing, because the object and its comm info belong to the pool they were allocated
// from. It does not close a connection either; that is the work of commClose or commAbort.
int commDestroyCommMethod(CommObj *) { return 0; }

// Undoes the encoding of commNewCommMethod: a plain address without a session, base plus offset
// with one. The result depends on the current session and its pool base, so fetch it again after
// commSetSessPtr rather than keeping the pointer.
CommInfo *commGetCommInfo(CommObj *obj) {
  if (obj->session == nullptr) return reinterpret_cast<CommInfo *>(obj->commInfoRef);
  // An offset of 0 would be the pool base itself, so it serves as the mark for "no comm info".
  if (obj->commInfoRef == 0) return nullptr;
  return reinterpret_cast<CommInfo *>(sessionPoolBase(obj->session) + obj->commInfoRef);
}

int sizeofCommInfo(void) { return static_cast<int>(sizeof(CommInfo)); }

// commInfoRef is not recalculated. The new session's pool base must therefore fit the stored
// offset, and switching between a null and a non-null session changes how the same number is read.
void commSetSessPtr(CommObj *obj, Sess_o *session) { obj->session = session; }

// Copies contents, not the reference, so the target keeps its own comm-info storage. Both objects
// need comm info, and they must be different objects because memcpy does not allow overlap.
void commCopyComm(CommObj *source, CommObj *target) {
  std::memcpy(target->methodArea, source->methodArea, COMM_METHOD_AREA_SIZE);
  std::memcpy(commGetCommInfo(target), commGetCommInfo(source), sizeof(CommInfo));
}

// Empties the entries of all methods, after which the next commLoad of a method installs its
// routines and runs its initialization again.
void commInitGlobalFuncTable(void) {
  for (int method = 1; method <= COMM_METHOD_HIGHEST; ++method)
    for (commGlobalEntry &entry : commGlobalFunctionTable[method]) entry = commGlobalEntry{};
}

int commGlobalTerminate(void) {
  int rc = 0;
  // Methods that were never loaded have no routine installed, so the call does nothing for them
  // and the loop needs no list of the loaded ones.
  for (int method = 1; method <= COMM_METHOD_HIGHEST; ++method) rc = commTerminate(method);
  return rc;
}

// The programs are single-threaded: nothing to guard.
void commMutexInit(void) {}
void commMutexDestroy(void) {}

// ---- Method selection and settings -----------------------------------------------------

int setCommInfo(CommObj *obj, clientOptions *optionValues, uint16_t method) {
  if (Trace[TR_COMMDETAIL])
    trPrintf(TRACE_SRC, "setCommInfo: Entry: Getting information for communication method %d.\n",
             static_cast<int>(method));
  // This is the object's own record, not a copy: each loader below writes straight into it, and
  // the copier called next sees the same address and skips its copy.
  CommInfo *record = commGetCommInfo(obj);
  int rc = 0;
  switch (method) {
    case COMM_METHOD_TCPIP:
    case COMM_METHOD_TCPIP_OTHER:
      TcpLoadOptions(record, optionValues);
      TcpLoadCommObjOptions(obj, record);
      break;
    case COMM_METHOD_CPIC:
      CpicLoadOptions(record, optionValues);
      CpicLoadCommObjOptions(obj, record);
      break;
    case COMM_METHOD_IPXSPX:
      IpxLoadOptions(record, optionValues);
      IpxLoadCommObjOptions(obj, record);
      break;
    case COMM_METHOD_NETBIOS:
      NbLoadOptions(record, optionValues);
      NbLoadCommObjOptions(obj, record);
      break;
    case COMM_METHOD_NAMEDPIPES:
      NpLoadOptions(record, optionValues);
      NpLoadCommObjOptions(obj, record);
      break;
    case COMM_METHOD_SHAREDMEM:
      ShmLoadOptions(record, optionValues);
      ShmLoadCommObjOptions(obj, record);
      break;
    default:
      // Nothing has been written to the comm info in this case. Acceptance here does not mean
      // commLoad takes the method too, since that accepts only COMM_METHOD_TCPIP.
      rc = RC_COMM_METHOD_UNSUPPORTED;
      break;
  }
  if (Trace[TR_COMMDETAIL]) trPrintf(TRACE_SRC, "setCommInfo: Exit.\n");
  return rc;
}

int commLoad(CommObj *obj, uint16_t method) {
  if (method != COMM_METHOD_TCPIP) {
    // A refused method also drops the one loaded before, so later forwarded calls find empty slots
    // instead of the old routines. obj->method keeps its previous value.
    obj->methods = CommMethodTable{};
    return RC_COMM_METHOD_UNSUPPORTED;
  }
  storeTcpRoutines(&obj->methods);
  obj->method = method;
  // Installed ahead of the initialization, so the end routine is already registered when TcpInit
  // runs. On later loads the entry is taken and this call changes nothing.
  commInstallGlobalFunc(method, COMM_GLOBAL_TERMINATE, TcpEnd);
  // A 0 means another object has already installed the routine, so this load returns success
  // without a second TcpInit. On the first load the install yields 1 and the next line runs it
  // through the global table.
  if (commInstallGlobalFunc(method, COMM_GLOBAL_INIT, TcpInit) == 0) return 0;
  return obj->commInit(method);
}

// The first routine installed stays until commInitGlobalFuncTable clears the table. Returns 1 only
// when this call filled the entry; an invalid method or kind and an occupied entry both give 0.
int commInstallGlobalFunc(int method, int kind, commGlobalRoutine_t routine) {
  if (!validGlobalEntry(method, kind)) return 0;
  commGlobalEntry &entry = commGlobalFunctionTable[method][kind];
  if (entry.routine != nullptr) return 0;
  entry.routine = routine;
  return 1;
}

// Calling leaves the entry in place. An invalid pair or an empty entry gives 0, the same value
// commLoad returns when there is nothing left to initialize.
int commCallGlobalFunc(int method, int kind) {
  if (!validGlobalEntry(method, kind)) return 0;
  commGlobalRoutine_t routine = commGlobalFunctionTable[method][kind].routine;
  return routine == nullptr ? 0 : routine(method);
}

int commInit(int method) { return commCallGlobalFunc(method, COMM_GLOBAL_INIT); }
int commTerminate(int method) { return commCallGlobalFunc(method, COMM_GLOBAL_TERMINATE); }

// ---- Forwarding operations ---------------------------------------------------------------

int commOpen(CommObj *obj) { return obj->methods.open ? obj->methods.open(obj) : 0; }

int commRead(CommObj *obj, unsigned char *buffer, uint32_t length) {
  return obj->methods.read ? obj->methods.read(obj, buffer, length) : 0;
}

// error is written before the slot is checked, so it must not be null, and it holds -1 when no
// method is loaded. The result is then -1 too, which keeps it apart from a count of 0 bytes.
int commReadAvailable(CommObj *obj, unsigned char *buffer, uint32_t length, int *error) {
  *error = -1;
  return obj->methods.readAvailable ? obj->methods.readAvailable(obj, buffer, length, error) : -1;
}

int commWrite(CommObj *obj, const unsigned char *data, uint32_t length) {
  return obj->methods.write ? obj->methods.write(obj, data, length) : 0;
}

int commFlush(CommObj *obj) { return obj->methods.flush ? obj->methods.flush(obj) : 0; }
int commClose(CommObj *obj) { return obj->methods.close ? obj->methods.close(obj) : 0; }

void commAbort(CommObj *obj) {
  if (obj->methods.abort) obj->methods.abort(obj);
}

int commInitInbound(CommObj *obj) { return obj->methods.initInbound ? obj->methods.initInbound(obj) : 0; }

// The routine is chosen from obj's table; newObj is only passed along.
int commAcceptInbound(CommObj *obj, CommObj *newObj, int nonBlocking) {
  return obj->methods.acceptInbound ? obj->methods.acceptInbound(obj, newObj, nonBlocking) : 0;
}

int commTerminateInbound(CommObj *obj) {
  return obj->methods.terminateInbound ? obj->methods.terminateInbound(obj) : 0;
}

// The fallback is 1 here, not 0, and text is left unwritten.
int commGetValue(CommObj *obj, uint8_t code, char *text) {
  return obj->methods.getValue ? obj->methods.getValue(obj, code, text) : 1;
}

void commLoadCommOptions(CommObj *obj, CommInfo *record) {
  if (obj->methods.loadOptions) obj->methods.loadOptions(obj, record);
}

int commSetCommOption(CommObj *obj, uint8_t index, const void *value) {
  return obj->methods.setOption ? obj->methods.setOption(obj, index, value) : 1;
}

int commGetCommOption(CommObj *obj, uint8_t index, void *value) {
  return obj->methods.getOption ? obj->methods.getOption(obj, index, value) : 1;
}

int commGetLastError(CommObj *obj) { return obj->methods.getLastError ? obj->methods.getLastError(obj) : 0; }

// ---- Option loaders -------------------------------------------------------------------------

void TcpLoadOptions(CommInfo *record, const clientOptions *values) {
  TcpCommInfo &tcp = record->tcp;
  tcp.port = static_cast<uint32_t>(values->tcpPortNum);
  tcp.clientPort = static_cast<uint32_t>(values->tcpClientPortNum);
  copyText(tcp.clientAddress, values->tcpClientAddr);
  std::memset(tcp.reservedName, 0, sizeof tcp.reservedName);  // its option is not accepted here
  copyText(tcp.serverAddress, values->tcpServerAddr);
  tcp.windowSize = static_cast<uint32_t>(values->tcpWindowSize);
  tcp.bufferSize = values->tcpBuffSize;
  tcp.debug = static_cast<uint32_t>(values->tcpDebug);
  tcp.noDelay = static_cast<uint32_t>(values->tcpDelay);
}

void CpicLoadOptions(CommInfo *record, const clientOptions *values) {
  CpicCommInfo &cpic = record->cpic;
  copyText(cpic.symbolicDestination, values->sym_dest_name);
  copyText(cpic.partnerLuName, values->partner_LU_name);
  copyText(cpic.tpName, values->TP_name);
  copyText(cpic.modeName, values->modeName);
  cpic.bufferSize = static_cast<uint32_t>(values->dCPICBufSize);
}

void IpxLoadOptions(CommInfo *record, const clientOptions *values) {
  IpxCommInfo &ipx = record->ipx;
  copyText(ipx.socket, values->ipxSocket);
  copyText(ipx.serverAddress, values->ipxServerAddress);
  // The three option fields are copied back to back over the members from firstWord up to
  // bufferSize. The check makes sure they fill that span exactly, so the copies neither run into
  // bufferSize nor leave a gap.
  static_assert(sizeof values->ipxServerNet + sizeof values->ipxServerNode + sizeof values->ipxServerSock0 ==
                offsetof(IpxCommInfo, bufferSize) - offsetof(IpxCommInfo, firstWord));
  // The bytes go in unchanged and in the order net, node, socket, crossing member borders, so the
  // order of both the copies and the members matters.
  unsigned char *internal = reinterpret_cast<unsigned char *>(&ipx.firstWord);
  std::memcpy(internal, values->ipxServerNet, sizeof values->ipxServerNet);
  internal += sizeof values->ipxServerNet;
  std::memcpy(internal, values->ipxServerNode, sizeof values->ipxServerNode);
  internal += sizeof values->ipxServerNode;
  std::memcpy(internal, values->ipxServerSock0, sizeof values->ipxServerSock0);
  ipx.bufferSize = values->ipxBuffSize;
}

void NbLoadOptions(CommInfo *record, const clientOptions *values) {
  NbCommInfo &nb = record->nb;
  copyText(nb.name, values->netbiosName);
  copyText(nb.serverName, values->serverbiosName);
  nb.bufferSize = static_cast<uint32_t>(values->netbiosBufSize);
  nb.timeOut = static_cast<uint32_t>(values->netbiosTimeout);
  nb.adapter = static_cast<uint32_t>(values->lanAdapter);
}

void NpLoadOptions(CommInfo *record, const clientOptions *values) { copyText(record->np.pipeName, values->pipeName); }

void ShmLoadOptions(CommInfo *record, const clientOptions *values) {
  copyText(record->shm.queueName, values->servqueueName);
  record->shm.port = static_cast<uint32_t>(values->shmPortNum);
}

// ---- Record copiers and accessors --------------------------------------------------------

void TcpLoadCommObjOptions(CommObj *obj, CommInfo *record) { copyRecord(obj, record); }
void CpicLoadCommObjOptions(CommObj *obj, CommInfo *record) { copyRecord(obj, record); }
void IpxLoadCommObjOptions(CommObj *obj, CommInfo *record) { copyRecord(obj, record); }
void NbLoadCommObjOptions(CommObj *obj, CommInfo *record) { copyRecord(obj, record); }
void NpLoadCommObjOptions(CommObj *obj, CommInfo *record) { copyRecord(obj, record); }
void ShmLoadCommObjOptions(CommObj *obj, CommInfo *record) { copyRecord(obj, record); }

// The setters and getters from here on differ only in their table. The index is meaningful just
// for the method whose layout the comm info holds, and nothing checks that obj was set up for it.
int TcpSetCommObjOption(CommObj *obj, uint8_t index, const void *value) {
  return setFieldGroup(obj, tcpGroups, index, value);
}
int CpicSetCommObjOption(CommObj *obj, uint8_t index, const void *value) {
  return setFieldGroup(obj, cpicGroups, index, value);
}
int IpxSetCommObjOption(CommObj *obj, uint8_t index, const void *value) {
  return setFieldGroup(obj, ipxGroups, index, value);
}
int NbSetCommObjOption(CommObj *obj, uint8_t index, const void *value) {
  return setFieldGroup(obj, nbGroups, index, value);
}
int NpSetCommObjOption(CommObj *obj, uint8_t index, const void *value) {
  return setFieldGroup(obj, npGroups, index, value);
}
int ShmSetCommObjOption(CommObj *obj, uint8_t index, const void *value) {
  return setFieldGroup(obj, shmGroups, index, value);
}

int TcpGetCommObjOption(CommObj *obj, uint8_t index, void *value) { return getFieldGroup(obj, tcpGroups, index, value); }
int CpicGetCommObjOption(CommObj *obj, uint8_t index, void *value) {
  return getFieldGroup(obj, cpicGroups, index, value);
}
int IpxGetCommObjOption(CommObj *obj, uint8_t index, void *value) { return getFieldGroup(obj, ipxGroups, index, value); }
int NbGetCommObjOption(CommObj *obj, uint8_t index, void *value) { return getFieldGroup(obj, nbGroups, index, value); }
int NpGetCommObjOption(CommObj *obj, uint8_t index, void *value) { return getFieldGroup(obj, npGroups, index, value); }
int ShmGetCommObjOption(CommObj *obj, uint8_t index, void *value) { return getFieldGroup(obj, shmGroups, index, value); }
