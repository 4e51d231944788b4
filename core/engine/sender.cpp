// The object sender: insert verb, data verbs and the confirm timers of a
// transaction (see sender.h).
//
// Data verbs are built in place in the session's verb buffer: the header
// first, the stream bytes read straight behind it, so that every verb goes
// out in one send and no byte is copied twice.
#include "sender.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "attribwire.h"
#include "backverbs.h"
#include "bigendian.h"
#include "datastream.h"
#include "kvtypes.h"
#include "lzw.h"
#include "mem.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "policy.h"
#include "safepath.h"
#include "session.h"
#include "sysinfo.h"
#include "trace.h"
#include "txnverbs.h"

namespace {

// The first Confirm of a transaction comes after this shorter delay; once a timer has popped,
// kvStartTxnConfirmTimer uses the computed interval instead.
constexpr uint32_t CONFIRM_INITIAL_DELAY = 10;
constexpr uint32_t CONFIRM_INTERVAL = 45;
constexpr uint32_t CONFIRM_TIMEOUT_LIMIT = 54;   // time-outs up to this shorten the interval
constexpr uint32_t CONFIRM_TIMEOUT_MARGIN = 10;
// A requested size must stay below this bound of 1048565 bytes. Requests come in steps of 1024, so
// 1023 (1047552 bytes) is the largest one that takes effect and 1024 (1048576 bytes) is ignored.
constexpr uint32_t SENDVERBSIZE_LIMIT = 0xFFFF5;
constexpr uint32_t MSG_CHANGED_SMALLER = 1829;

bool archiveKind(uint32_t kind) {
  return kind == 6 || kind == 24 || kind == 25 || kind == 28 || kind == 29 || kind == 31 || kind == 32;
}

bool backupGroupKind(uint32_t kind) {
  return kind == 1 || kind == 2 || kind == 4 || kind == 8 || kind == 9 || kind == 23 || kind == 30;
}

// The copy-group serialization of the object's binding for this kind.
uint8_t serializationOf(const Attrib *attrib, uint32_t kind) {
  // The record holds its class as an untyped pointer, so the cast relies on it pointing to a
  // pmMgmtClass or being null. An unbound object gets no serialization, and a class without the
  // matching copy group gives 0.
  const auto *mc = static_cast<const pmMgmtClass *>(attrib->managementClass);
  if (mc == nullptr) return TXN_SERIAL_NONE;
  if (backupGroupKind(kind)) return mc->backupGroup != nullptr ? mc->backupGroup->serialization : 0;
  if (archiveKind(kind)) return mc->archiveGroup != nullptr ? mc->archiveGroup->serialization : 0;
  return TXN_SERIAL_NONE;
}

// Only the low six bits of the type take part in the test; the higher bits may hold anything
// without changing the answer.
uint8_t objectTypeOf(const Attrib *attrib) {
  return (attrib->type & 0x3F) == 0x0A ? OBJ_TYPE_DIRECTORY : OBJ_TYPE_FILE;
}

// This one session flag picks the verb format, the header size, the data size and the size of the
// compressor's input. They have to agree, because the data is placed behind the header before the
// header is written.
bool largeBuffers(Sess_o *sess) { return sess->sessGetBool(sess, SESS_KEY_LARGE_BUFFERS) != bFalse; }

uint32_t headerSize(Sess_o *sess) { return largeBuffers(sess) ? SD_EXTENDED_HEADER : SD_DATA_HEADER; }

// The header of a data verb of dataLength bytes behind it.
void putDataHeader(unsigned char *verb, bool extended, uint32_t dataLength) {
  // The extended form leaves the two-byte length at 0 and puts the real one, header included, in
  // the four bytes at offset 8. It has to: 65536 data bytes give 65548, too much for 16 bits. The
  // short form with its largest size gives 32764 + 4 = 32768, which still fits.
  if (extended) {
    SetTwo(verb, 0);
    verb[2] = SD_EXTENDED_DATA_VERB;
    verb[3] = 0xA5;
    SetFour(verb + 4, SD_EXTENDED_DATA_CODE);
    SetFour(verb + 8, dataLength + SD_EXTENDED_HEADER);
  } else {
    SetTwo(verb, static_cast<uint16_t>(dataLength + SD_DATA_HEADER));
    verb[2] = SD_DATA_VERB;
    verb[3] = 0xA5;
  }
}

// Fills up to room bytes from the stream: 0 with *count (short only at the
// end of the stream, which sets *ended), or the read error.
int fillFromStream(fioStreamHandle *stream, unsigned char *at, uint32_t room, uint32_t *count, bool *ended) {
  *count = 0;
  // One read may deliver less than the room left, so reads repeat until the verb is full. Bytes
  // gathered before the end of the stream stay in *count and go out as a short last piece.
  while (*count < room) {
    uint32_t got = 0;
    int rc = fioRead(stream, at + *count, room - *count, &got);
    if (rc == RC_END_OF_LIST) {
      *ended = true;
      return 0;
    }
    if (rc != 0) return rc;
    if (got == 0) return 0;  // no room for the next block header: the verb is full enough
    *count += got;
  }
  return 0;
}

// Sends the built verb, reports it with code 67 kind 16 and does the
// Confirm when its timer has popped: 0, the send's error, a callback answer
// other than 140, or the Confirm's error.
int sendDataVerb(Sess_o *sess, unsigned char *verb, uint32_t verbLength, baCallback_t callback,
                 void *callbackData, ConfirmSettings *confirm) {
  // The two clock readings enclose the send alone, so the time reported to the callback contains
  // neither the reading of the stream nor a Confirm.
  struct timeval before, after;
  GetTod(&before);
  int rc = sess->sessSendVerb(sess, verb);
  GetTod(&after);
  if (rc != 0) return rc;
  baProgressRecord progress{BA_PROGRESS_VERB, 0, pkMake64(verbLength), SubTod(&after, &before), 1};
  int answer = baCallBack(callback, BA_CB_PROGRESS, &progress, callbackData);
  if (answer != RC_CALLBACK_CONTINUE) return answer;
  // The timer is looked at only between verbs, after the server has been sent a whole one. A
  // single slow read or send can therefore delay a Confirm beyond its interval.
  if (kvHasTxnConfirmTimerPopped(confirm)) {
    // Counted before the exchange, so a Confirm that fails is in the totals too.
    kvIncrNumberOfConfirmsDone(confirm);
    rc = cuConfirm(sess);
    if (rc != 0) {
      if (Trace[TR_TXN]) trPrintf(TRACE_SRC, "SendData: Confirm failed, rc = %d\n", rc);
      return rc;
    }
    // Restarted only after a successful Confirm. The pop has set poppedOnce, so this start uses
    // the regular interval and no longer the initial delay.
    kvStartTxnConfirmTimer(confirm);
  }
  return 0;
}

// Reports stream bytes as they are read, with no time and with 2 in the last field, where the
// reports for sent verbs have 1.
int readProgress(baCallback_t callback, void *callbackData, uint32_t bytes) {
  baProgressRecord progress{BA_PROGRESS_READ, 0, pkMake64(bytes), 0.0, 2};
  return baCallBack(callback, BA_CB_PROGRESS, &progress, callbackData);
}

bool isMountPoint(const Attrib *attrib) { return (attrib->type & FIO_POSITION_MASK) == FIO_POSITION_DFS_MOUNT; }

// Null parts count as empty. snprintf returns the length the whole name would need, so a result
// equal to size already means that the name was cut; it is then refused rather than used in part.
int joinName(char *out, size_t size, const char *fs, const char *path, const char *name) {
  int n = std::snprintf(out, size, "%s%s%s", fs != nullptr ? fs : "", path != nullptr ? path : "",
                        name != nullptr ? name : "");
  return n < 0 || static_cast<size_t>(n) >= size ? RC_PATH_TOO_LONG : 0;
}

// A link's text or a mount point's data: one Data verb without marker.
int sendOneDataVerb(Sess_o *sess, unsigned char *verb, uint32_t length, baCallback_t callback, void *callbackData,
                    kvUint64_t *bytesSent) {
  // The short header is used even in a session with large buffers, so callers must place their
  // bytes at SD_DATA_HEADER and keep the length within SD_DATA_SIZE. The reported count includes
  // the four header bytes: a text of 12 bytes gives 16.
  putDataHeader(verb, false, length);
  int rc = sess->sessSendVerb(sess, verb);
  if (rc != 0) return rc;
  *bytesSent = pkMake64(length + SD_DATA_HEADER);
  baProgressRecord progress{BA_PROGRESS_VERB, 0, *bytesSent, 0.0, 1};
  // The byte count is set before this call, so it stays valid when the callback ends the send. No
  // Confirm timer is looked at on this path.
  int answer = baCallBack(callback, BA_CB_PROGRESS, &progress, callbackData);
  return answer == RC_CALLBACK_CONTINUE ? 0 : answer;
}

}  // namespace

// ---- Confirm timers ---------------------------------------------------------------

ConfirmSettings *kvCreateConfirmSettings(uint32_t compression, uint32_t serverTimeout, uint32_t extendedVerbs) {
  // The remaining fields must start at zero: a null timer and an interval of 0 make the start and
  // pop functions do nothing until kvSetupConfirmThresholds has run.
  auto *settings = static_cast<ConfirmSettings *>(KVO_CALLOC(1, sizeof(ConfirmSettings)));
  if (settings == nullptr) return nullptr;
  settings->compression = compression;
  settings->serverTimeout = serverTimeout;
  settings->extendedVerbs = extendedVerbs;
  return settings;
}

// Prepares the settings for a transaction and must run before kvStartTxnConfirmTimer can have an
// effect. It may run again on the same settings: the timer is created once and kept, while the
// count for the transaction and poppedOnce start afresh.
void kvSetupConfirmThresholds(ConfirmSettings *settings) {
  if (settings == nullptr) return;
  settings->confirmsThisTxn = 0;
  settings->txnTimerRunning = 1;
  settings->poppedOnce = 0;
  settings->initialDelay = trTestVec[TT_CONFIRMINIT].on ? trTestVec[TT_CONFIRMINIT].value : CONFIRM_INITIAL_DELAY;
  uint32_t interval = CONFIRM_INTERVAL;
  uint32_t timeout = settings->serverTimeout;
  // The interval stays 10 seconds below a short server time-out: 30 gives 20 and 54 gives 44. From
  // 55 on, and for 0, the standard 45 applies.
  if (timeout != 0 && timeout <= CONFIRM_TIMEOUT_LIMIT) {
    // A time-out of 1 to 9 seconds still confirms every second; exactly 10
    // leaves no interval and so no Confirm.
    interval = timeout > CONFIRM_TIMEOUT_MARGIN ? timeout - CONFIRM_TIMEOUT_MARGIN
               : timeout == CONFIRM_TIMEOUT_MARGIN ? 0 : 1;
  }
  // The test value overrides whatever the server time-out gave. A test value of 0 means 45 here
  // and does not switch the Confirms off.
  if (trTestVec[TT_CONFIRMTXNTIME].on)
    interval = trTestVec[TT_CONFIRMTXNTIME].value != 0 ? trTestVec[TT_CONFIRMTXNTIME].value : CONFIRM_INTERVAL;
  settings->txnInterval = interval;
  // If no timer can be created the pointer stays null, and the transaction simply runs without
  // timed Confirms.
  if (settings->txnTimer == nullptr) settings->txnTimer = kvCreateTimer();
}

void kvDestroyConfirmSettings(ConfirmSettings *settings) {
  if (settings == nullptr) return;
  kvDestroyTimer(settings->objectTimer);
  kvDestroyTimer(settings->txnTimer);
  if (Trace[TR_CONFIRM]) trPrintf(TRACE_SRC, "Confirms done in total: %u\n", settings->confirmsTotal);
  KVO_FREE(settings);
}

void kvStartTxnConfirmTimer(ConfirmSettings *settings) {
  // An interval of 0 means no Confirms at all, so not even the initial delay is started.
  if (settings == nullptr || settings->txnTimer == nullptr || settings->txnInterval == 0) return;
  kvStartTimer(settings->txnTimer, settings->poppedOnce ? settings->txnInterval : settings->initialDelay);
  settings->txnTimerRunning = 1;
}

// Asking has a side effect: the first pop is remembered and changes the length of later starts.
// The caller has to start the timer again after its Confirm.
int kvHasTxnConfirmTimerPopped(ConfirmSettings *settings) {
  if (settings == nullptr || settings->txnTimer == nullptr || settings->txnInterval == 0) return 0;
  if (!settings->txnTimer->running || !kvHasTimerPopped(settings->txnTimer)) return 0;
  settings->poppedOnce = 1;
  return 1;
}

void kvStartObjConfirmTimer(ConfirmSettings *settings) {
  if (settings != nullptr && settings->objectTimer != nullptr) settings->objectTimerRunning = 1;
}

// The object timer does not pop, so Confirms during data are driven by the transaction timer
// alone.
int kvHasObjConfirmTimerPopped(ConfirmSettings *) { return 0; }

// Two counters move together; kvInitNumberOfConfirmsDone clears only the one for the transaction,
// and the total runs on until the settings are destroyed.
void kvIncrNumberOfConfirmsDone(ConfirmSettings *settings) {
  if (settings == nullptr) return;
  settings->confirmsThisTxn++;
  settings->confirmsTotal++;
}

void kvInitNumberOfConfirmsDone(ConfirmSettings *settings) {
  if (settings != nullptr) settings->confirmsThisTxn = 0;
}

uint32_t kvGetNumberOfConfirmsDone(ConfirmSettings *settings) {
  return settings != nullptr ? settings->confirmsThisTxn : 0;
}

uint32_t kvGetTotalConfirmsDone(ConfirmSettings *settings) { return settings != nullptr ? settings->confirmsTotal : 0; }

// ---- Attribute binding --------------------------------------------------------------

void SaveAttrState(sdAttrState *state, const Attrib *attrib) {
  // The class is saved as a pointer, not copied, so it must stay alive until the state has been
  // restored.
  state->managementClass = attrib->managementClass;
  state->classId = attrib->classId;
  state->copyGroupId = attrib->copyGroupId;
  state->bindingWord = attrib->bindingWord;
  state->bindingHalfWord = attrib->bindingHalfWord;
  state->bindingByte = attrib->bindingByte;
  state->flagBits = attrib->flags & (ATTRIB_FLAG_BINDING_MASK | ATTRIB_FLAG_SPARSE);
}

void RestoreAttrState(const sdAttrState *state, Attrib *attrib) {
  attrib->managementClass = state->managementClass;
  attrib->classId = state->classId;
  attrib->copyGroupId = state->copyGroupId;
  attrib->bindingWord = state->bindingWord;
  attrib->bindingHalfWord = state->bindingHalfWord;
  attrib->bindingByte = state->bindingByte;
  // Only the binding and sparse bits come from the saved state; the other flag bits keep what the
  // fresh read found.
  attrib->flags = static_cast<uint8_t>((attrib->flags & ~(ATTRIB_FLAG_BINDING_MASK | ATTRIB_FLAG_SPARSE)) |
                                       state->flagBits);
}

// ---- Sizes ------------------------------------------------------------------------------

kvUint64_t sdEstimate(const Attrib *attrib, uint32_t sizeBump) {
  kvUint64_t estimate;
  fioApproxSize(&estimate, attrib);
  if (trTestVec[TT_NODATA].on) return zero64Const;
  // A zero estimate must stay zero, because sdSendObj takes it as the sign that no data verbs
  // follow the insert.
  if (estimate.hi == 0 && estimate.lo == 0) return estimate;
  // Adding 1024 and then clearing the low ten bits gives 1024 for 1, 2048 for 1500 and also 2048
  // for exactly 1024. Those ten bits lie wholly in the low word, so the high word needs no mask.
  // With the bump, 1500 becomes 2048 + 102400 = 104448.
  estimate = Incr64(estimate, 1024);
  estimate.lo &= ~0x3FFu;
  if (sizeBump) estimate = Incr64(estimate, SD_ESTIMATE_BUMP);
  return estimate;
}

uint32_t sdDataVerbSize(Sess_o *sess) {
  uint32_t size = SD_DATA_SIZE;
  if (largeBuffers(sess)) {
    size = SD_EXTENDED_DATA_SIZE;
    // A test value of 0 would leave no room for the marker: the default stays.
    uint64_t asked = static_cast<uint64_t>(trTestVec[TT_SENDVERBSIZE].value) * 1024;
    // The product was formed in 64 bits, so a huge test value cannot wrap round to a small one
    // that passes this check. A value of 512 gives 524288 bytes.
    if (trTestVec[TT_SENDVERBSIZE].on && asked != 0 && asked < SENDVERBSIZE_LIMIT) size = static_cast<uint32_t>(asked);
  }
  // Never more than the verb buffer holds behind the header.
  uint32_t room = sessGetBufferSize(sess) - headerSize(sess);
  // The smaller of the two wins: a buffer of 32768 bytes with the 4-byte header leaves 32764. The
  // buffer must be larger than the header, since the subtraction is unsigned.
  return size < room ? size : room;
}

// ---- Data ----------------------------------------------------------------------------

int UncompressedFileSend(Sess_o *sess, fioStreamHandle *stream, unsigned char *verb, kvUint64_t,
                         baCallback_t callback, void *callbackData, kvUint64_t *bytesSent, uint8_t,
                         uint32_t verbSize, ConfirmSettings *confirm) {
  // Sends the stream as it is, with one marker byte before the very first data byte. With verbSize
  // 32764, a stream of 40000 bytes goes out as 1 + 32763 and then 7237 data bytes, and 40001 is
  // reported. On an error *bytesSent is left as the caller set it.
  bool extended = largeBuffers(sess);
  uint32_t header = extended ? SD_EXTENDED_HEADER : SD_DATA_HEADER;
  unsigned char *data = verb + header;
  kvUint64_t sent = zero64Const;
  bool first = true, ended = false;
  while (!ended) {
    uint32_t at = 0;
    // The marker takes one byte of the first verb's room, so the stream gets verbSize - 1 bytes
    // there and verbSize in later verbs.
    if (first) data[at++] = SD_MARKER_PLAIN;
    uint32_t count = 0;
    int rc = fillFromStream(stream, data + at, verbSize - at, &count, &ended);
    if (rc != 0) return rc;
    at += count;
    // A stream that ends exactly at a verb boundary is noticed only by the next fill, which finds
    // nothing; no empty verb is sent for it. An empty stream still sends its first verb, which
    // then holds the marker alone.
    if (count == 0 && !first) break;
    first = false;
    putDataHeader(verb, extended, at);
    rc = sendDataVerb(sess, verb, at + header, callback, callbackData, confirm);
    if (rc != 0) return rc;
    // Counts data and marker but not the verb header.
    sent = Incr64(sent, at);
  }
  *bytesSent = sent;
  return 0;
}

namespace {

// The state shared by the steps of one compressed send. It owns nothing: stream, verb buffer and
// input belong to the callers, and CompressedFileSend frees the input afterwards.
struct CompressedSend {
  Sess_o *sess;
  fioStreamHandle *stream;
  unsigned char *verb;
  uint32_t header;
  bool extended;
  uint32_t verbSize;
  // The caller's compress value, sent as the first data byte where an uncompressed stream has
  // SD_MARKER_PLAIN.
  uint8_t marker;
  // Nonzero switches off both growth checks, so the data stays compressed even when it gets
  // larger.
  uint32_t compressAlways;
  baCallback_t callback;
  void *callbackData;
  ConfirmSettings *confirm;
  unsigned char *input;
  uint32_t inputSize;
  kvUint64_t read;  // stream bytes read so far
  kvUint64_t sent;  // compressed bytes sent, the marker included
};

// The next input chunk: 0 with *length (0 at the end of the stream), the
// read error, or a progress answer other than 140.
int nextChunk(CompressedSend *send, uint32_t *length) {
  bool ended = false;
  // The end flag is not passed on. A short last chunk is returned normally, and only a call that
  // reads nothing gives the length 0 by which compressLoop knows the end.
  int rc = fillFromStream(send->stream, send->input, send->inputSize, length, &ended);
  if (rc != 0) return rc;
  // Added before any output of this chunk is sent, because the growth checks compare the output
  // with all the input read so far.
  send->read = Incr64(send->read, *length);
  int answer = readProgress(send->callback, send->callbackData, *length);
  return answer == RC_CALLBACK_CONTINUE ? 0 : answer;
}

// One verb's worth of compressed output, produced bytes behind the marker
// room of the first verb.
int sendCompressedVerb(CompressedSend *send, bool first, uint32_t produced) {
  uint32_t dataLength = produced + (first ? 1 : 0);
  // Compares before sending. If the first chunk read 32764 bytes, 32763 produced bytes plus the
  // marker just pass, while 32764 make 32765 and give SD_COMPRESSED_GREW. On the first verb
  // nothing has been sent yet, so SendFileData can still start over uncompressed; on a later verb
  // it can't.
  if (!send->compressAlways) {
    if (first && Cmp64(pkMake64(produced), send->read) > 0) return SD_COMPRESSED_GREW;
    if (Cmp64(Incr64(send->sent, dataLength), send->read) > 0) return SD_COMPRESSED_GREW;
  }
  // The compressor wrote from the second data byte on, so this byte is free for the marker.
  if (first) send->verb[send->header] = send->marker;
  putDataHeader(send->verb, send->extended, dataLength);
  int rc = sendDataVerb(send->sess, send->verb, dataLength + send->header, send->callback, send->callbackData,
                        send->confirm);
  if (rc != 0) return rc;
  // Raised only after the verb, its callback and a due Confirm have succeeded.
  send->sent = Incr64(send->sent, dataLength);
  return 0;
}

// Drives the compressor by its status: it asks for input when a chunk is used up and sends a verb
// when the output is full. The same chunk is offered again after a full output, so the compressor
// itself must keep its place within it.
int compressLoop(CompressedSend *send, cmCompressObj_t *compressor) {
  uint32_t length = 0;
  int rc = nextChunk(send, &length);
  if (rc != 0) return rc;
  bool first = true;
  unsigned char *data = send->verb + send->header;
  for (;;) {
    unsigned char *out = first ? data + 1 : data;
    uint32_t room = first ? send->verbSize - 1 : send->verbSize;
    uint32_t produced = 0;
    int status = 0;
    // At the end of the stream the input is null with length 0, which asks the compressor to
    // finish what it still holds.
    rc = compressor->cmCompressData(compressor, length != 0 ? send->input : nullptr, length, out, room, &produced,
                                    &status);
    // An end code from the compressor is a normal finish and not an error.
    if (rc != 0) return rc == RC_END_OF_LIST ? 0 : rc;
    // Nothing is sent at this point; the next round offers the same output area again along with
    // the new chunk.
    if (status == CM_STATUS_INPUT_USED) {
      rc = nextChunk(send, &length);
      if (rc != 0) return rc;
    } else if (status == CM_STATUS_OUTPUT_FULL && produced != 0) {
      // A full output with nothing produced is not sent and leads to another round, so no verb
      // without compressed bytes goes out.
      rc = sendCompressedVerb(send, first, produced);
      if (rc != 0) return rc;
      first = false;
    } else if (status == CM_STATUS_FINISHED) {
      return 0;
    }
  }
}

}  // namespace

int CompressedFileSend(Sess_o *sess, fioStreamHandle *stream, unsigned char *verb, kvUint64_t, uint8_t compress,
                       uint32_t compressAlways, baCallback_t callback, void *callbackData, kvUint64_t *bytesRead,
                       kvUint64_t *bytesSent, uint8_t, uint32_t verbSize, ConfirmSettings *confirm) {
  *bytesRead = zero64Const;
  *bytesSent = zero64Const;
  // Each failure from here on frees what has been obtained so far. Lack of memory is reported as
  // SD_NO_COMPRESSOR, while other start-up errors pass through unchanged.
  cmCompressObj_t *compressor = cmNewCompression();
  if (compressor == nullptr) return SD_NO_COMPRESSOR;
  int rc = compressor->cmInitCompress(compressor, CM_LZW_MAX_CMP_BITS);
  if (rc != 0) {
    cmDeleteCompression(compressor);
    return rc == RC_NO_MEMORY ? SD_NO_COMPRESSOR : rc;
  }
  uint32_t inputSize = largeBuffers(sess) ? SD_LARGE_READ_SIZE : SD_READ_SIZE;
  auto *input = static_cast<unsigned char *>(KVO_MALLOC(static_cast<int32_t>(inputSize)));
  if (input == nullptr) {
    cmDeleteCompression(compressor);
    return SD_NO_COMPRESSOR;
  }
  bool extended = largeBuffers(sess);
  // The values are matched to the fields of CompressedSend by position, so a change in the order
  // of the fields has to be made here too.
  CompressedSend send{sess,     stream,       verb,     extended ? uint32_t{SD_EXTENDED_HEADER} : uint32_t{SD_DATA_HEADER},
                      extended, verbSize,     compress, compressAlways,
                      callback, callbackData, confirm,  input,
                      inputSize, zero64Const, zero64Const};
  rc = compressLoop(&send, compressor);
  // Success and failure both pass through here, so the buffers are released and the counts handed
  // back in either case. SendFileData relies on the sent count after SD_COMPRESSED_GREW.
  KVO_FREE(input);
  cmDeleteCompression(compressor);
  *bytesRead = send.read;
  *bytesSent = send.sent;
  return rc;
}

// Runs after the insert verb: opens the object, streams it, closes it and then compares its
// attributes with those sent. Kind 21 decides the open mode before serialization does. Only
// TXN_SERIAL_STATIC reads locked; the shared static kind is opened normally and relies on the
// comparison at the end.
int SendFileData(Sess_o *sess, fileSpec_t *spec, Attrib *attrib, uint8_t compress, uint32_t compressAlways,
                 baCallback_t callback, void *callbackData, int readMode, uint32_t estimateHigh,
                 uint32_t estimateLow, kvUint64_t *bytesRead, kvUint64_t *bytesSent, uint32_t kind,
                 ConfirmSettings *confirm) {
  *bytesRead = zero64Const;
  *bytesSent = zero64Const;
  // 1.
  uint8_t serialization = serializationOf(attrib, kind);
  // 2.
  uint16_t mode = kind == 21 ? FIO_MODE_READ_DEVICE
                  : serialization == TXN_SERIAL_STATIC ? FIO_MODE_READ_LOCKED
                                                       : FIO_MODE_READ;
  fioStreamHandle *stream = nullptr;
  int rc = fioOpen(spec, attrib, mode, nullptr, &stream);
  if (rc != 0) {
    if (Trace[TR_TXN]) trPrintf(TRACE_SRC, "SendFileData: open failed, rc = %d\n", rc);
    return rc;
  }
  // 3.
  uint32_t verbSize = sdDataVerbSize(sess);
  unsigned char *verb = sess->sessGetBufferP(sess);
  kvUint64_t estimate = pkSet64(estimateHigh, estimateLow);
  // 4.
  if (compress) {
    rc = CompressedFileSend(sess, stream, verb, estimate, compress, compressAlways, callback, callbackData,
                            bytesRead, bytesSent, serialization, verbSize, confirm);
    // Falling back is possible only while no verb has gone out, since the marker at the start of
    // the data tells how all of it is coded.
    if (rc == SD_COMPRESSED_GREW && bytesSent->hi == 0 && bytesSent->lo == 0) {
      // At least one chunk has been read by now, so the stream must go back to its start or the
      // plain send would lose those bytes. If that fails, its error ends the send.
      rc = fioGotoStart(stream);
      if (rc == 0) {
        rc = UncompressedFileSend(sess, stream, verb, estimate, callback, callbackData, bytesSent, serialization,
                                  verbSize, confirm);
        *bytesRead = *bytesSent;
      }
    }
  } else {
    rc = UncompressedFileSend(sess, stream, verb, estimate, callback, callbackData, bytesSent, serialization,
                              verbSize, confirm);
    *bytesRead = *bytesSent;
  }
  // 6.
  if (rc != 0) {
    (void)fioClose(stream);
    // The send's own error is returned; the result of the close is dropped so that it can't hide
    // the cause.
    return rc;
  }
  // 5.
  rc = fioClose(stream);
  // A failed close fails the whole send, even though all the data has gone out.
  if (rc != 0) return rc;
  Attrib now{};
  sdAttrState kept;
  // The fresh record knows nothing of the policy binding, so the old one is saved here and put
  // into it before it can replace the caller's record.
  SaveAttrState(&kept, attrib);
  rc = fioGetAttrib(spec, &now, readMode);
  // An object that vanished while it was being sent is reported as a read error, not as missing.
  if (rc == RC_NOT_FOUND) return RC_READ_ERROR;
  if (rc != 0) {
    if (Trace[TR_TXN]) trPrintf(TRACE_SRC, "SendFileData: attributes not read again, rc = %d\n", rc);
    return rc;
  }
  RestoreAttrState(&kept, &now);
  // Differences are ignored if the object was or has become a mount point.
  if (fioCmpAttribs(attrib, &now) != ATTRIBS_EQUAL && !isMountPoint(attrib) && !isMountPoint(&now)) {
    // The message is given only for shared static objects that shrank, for example from 5000 to
    // 4000 bytes; other changes are reported by the result alone.
    if (serialization == TXN_SERIAL_SHARED_STATIC && Cmp64(now.size, attrib->size) < 0) {
      const char *name = fmGetFullName(spec);
      (void)nlmessage(NL_CHECKED(MSG_CHANGED_SMALLER, name));
    }
    *attrib = now;
    // The caller's record already holds the new attributes with the old binding, although the
    // server was sent the earlier ones.
    return SD_OBJECT_CHANGED;
  }
  return 0;
}

// ---- Links and mount points -------------------------------------------------------------

namespace {

// The text of the link name (relative to directory, AT_FDCWD for a whole
// name) in one Data verb. The whole of a Linux link text (at most
// PATH_MAX - 1 bytes) fits one Data verb; a text that fills the buffer was
// cut and is refused.
int sendLinkText(Sess_o *sess, int directory, const char *name, baCallback_t callback, void *callbackData,
                 kvUint64_t *bytesSent) {
  *bytesSent = zero64Const;
  unsigned char *verb = sess->sessGetBufferP(sess);
  // The text is read straight to its place behind the short header, so the verb buffer must hold
  // PATH_MAX + 4 bytes. readlinkat adds no terminator; the returned length alone marks the end.
  ssize_t length = readlinkat(directory, name, reinterpret_cast<char *>(verb + SD_DATA_HEADER), PATH_MAX);
  if (length < 0 || length >= PATH_MAX) {
    if (Trace[TR_TXN]) trPrintf(TRACE_SRC, "SendSymData: readlink of '%s' failed, errno = %d\n", name, errno);
    return RC_READ_ERROR;
  }
  return sendOneDataVerb(sess, verb, static_cast<uint32_t>(length), callback, callbackData, bytesSent);
}

// The link of the specification: read by its own name in the directory the
// backup keeps open for its objects, or by its whole name without one.
int sendLinkOf(Sess_o *sess, fileSpec_t *spec, baCallback_t callback, void *callbackData, kvUint64_t *bytesSent) {
  const char *leaf = nullptr;
  int directory = fioReadingDirectoryOf(spec, &leaf);
  // Zero is a valid descriptor, so only a negative result means that no directory is open. leaf is
  // used in this branch alone.
  if (directory >= 0) return sendLinkText(sess, directory, leaf, callback, callbackData, bytesSent);
  return SendSymData(sess, spec->fs, spec->hl, spec->ll, callback, callbackData, bytesSent);
}

}  // namespace

int SendSymData(Sess_o *sess, const char *fs, const char *path, const char *name, baCallback_t callback,
                void *callbackData, kvUint64_t *bytesSent) {
  *bytesSent = zero64Const;
  // Room for PATH_MAX characters and the terminator; a longer name is refused before the link is
  // read.
  char full[PATH_MAX + 1];
  int rc = joinName(full, sizeof full, fs, path, name);
  if (rc != 0) return rc;
  return sendLinkText(sess, AT_FDCWD, full, callback, callbackData, bytesSent);
}

int sdAfsMountData(const char *, const char *, unsigned char *, uint32_t, uint32_t *length) {
  *length = 0;
  return 0;
}

int sdDfsMountData(const char *, const char *, unsigned char *, uint32_t, uint32_t *length) {
  *length = 0;
  return 0;
}

int SendMntData(Sess_o *sess, const char *fs, const char *path, const char *name, baCallback_t callback,
                void *callbackData, kvUint64_t *bytesSent, uint8_t fileSystemKind) {
  *bytesSent = zero64Const;
  char full[PATH_MAX + 1];
  int rc = joinName(full, sizeof full, fs, path, name);
  if (rc != 0) return rc;
  // Splits at the last slash: "/a/b/c" gives the directory "/a/b" and the name "c", and "/c" gives
  // an empty directory. Without a slash, both are the whole name.
  char *slash = std::strrchr(full, '/');
  const char *leaf = slash != nullptr ? slash + 1 : full;
  if (slash != nullptr) *slash = '\0';
  unsigned char *verb = sess->sessGetBufferP(sess);
  uint32_t room = sessGetBufferSize(sess) - SD_DATA_HEADER;
  // The short Data verb is used here, so the room is held to what its 16-bit length can describe,
  // even when the buffer is larger.
  if (room > SD_DATA_SIZE) room = SD_DATA_SIZE;
  uint32_t length = 0;
  if (fileSystemKind == 4)
    rc = sdAfsMountData(full, leaf, verb + SD_DATA_HEADER, room, &length);
  else if (fileSystemKind == 7)
    rc = sdDfsMountData(full, leaf, verb + SD_DATA_HEADER, room, &length);
  else
    return 0;
  if (rc != 0) return rc;
  // No mount data is a success without a Data verb, and *bytesSent stays zero. The same holds for
  // file system kinds other than 4 and 7.
  if (length == 0) return 0;
  if (length > room) return RC_READ_ERROR;
  return sendOneDataVerb(sess, verb, length, callback, callbackData, bytesSent);
}

// ---- One object ---------------------------------------------------------------------------

namespace {

// The owner name of the insert.
void ownerName(Sess_o *sess, const TxnBlock *item, idObject *ids, char *owner, size_t size) {
  // Archive objects belong to the session's owner, or to "root" when it is null or empty, and not
  // to the file's owner.
  if (archiveKind(item->kind)) {
    const char *sessionOwner = sess->sessGetString(sess, SESS_KEY_OWNER);
    std::snprintf(owner, size, "%s", sessionOwner != nullptr && *sessionOwner != '\0' ? sessionOwner : "root");
    return;
  }
  // Without a name for the user ID the number itself is sent, so 1000 becomes "1000". The lookup
  // isn't told the size of the buffer, which is why owner must have ID_NAME_SIZE bytes.
  if (ids == nullptr || ids->idObjGetName(ids, item->attrib.owner, owner, ID_KIND_USER) != 0)
    std::snprintf(owner, size, "%u", item->attrib.owner);
}

int sendInsert(Sess_o *sess, TxnBlock *item, uint8_t objType, const char *owner, const unsigned char *block,
               uint16_t blockLength, kvUint64_t estimate) {
  bool archive = item->kind == 6 || item->kind == 25 || item->kind == 29 || item->kind == 31 || item->kind == 32;
  uint8_t wait = static_cast<uint8_t>(item->mediaWait);
  if (archive)
    return cuArchIns(sess, item->fileSpec, objType, item->attrib.classId, item->attrib.copyGroupId, owner,
                     item->description, block, blockLength, estimate.hi, estimate.lo, wait);
  return cuBackIns(sess, item->fileSpec, objType, item->attrib.classId, item->attrib.copyGroupId, owner, block,
                   blockLength, estimate.hi, estimate.lo, wait);
}

int sendRename(Sess_o *sess, TxnBlock *item) {
  fileSpec_t *spec = item->fileSpec;
  // Without a pending rename this is a success with no exchange, so callers can end with it
  // unconditionally.
  if (spec->doRename != 1) return 0;
  return cuBackRename(sess, spec->fsID, objectTypeOf(&item->attrib), spec->hl, spec->ll, spec->newPathName,
                      spec->newFileName);
}

}  // namespace

// Runs one object through the open transaction: refresh the attributes if needed, fix the owner,
// build the attribute block, then send the insert and the data, or just an update. A pending
// rename comes last, and only if all before it succeeded.
int sdSendObj(Sess_o *sess, TxnBlock *item, baCallback_t callback, void *callbackData, ConfirmSettings *confirm,
              uint32_t compressAlways, idObject *ids) {
  item->bytesSent = zero64Const;
  item->bytesRead = zero64Const;
  // 1.
  int readMode = 0;
  if (item->kind == TXN_KIND_DIRECTORY) {
    Attrib work{};
    // This read goes into a scratch record; it only finds out whether the directory entry is a
    // symbolic link now, which changes how its attributes are read below.
    int rc = fioGetAttrib(item->fileSpec, &work, 0);
    if (rc != 0) return rc;
    if ((work.type & FIO_POSITION_MASK) == FIO_POSITION_SYMLINK) readMode = 1;
  }
  if (item->kind == 6 || item->kind == 25 || item->kind == 29) readMode = 1;
  if (item->kind == 31 || item->kind == 32) readMode = 0;
  if (readMode == 1 && item->kind != 26) {
    sdAttrState kept;
    // The read overwrites the whole record, so the binding is carried across it; the insert needs
    // the class and copy group from there.
    SaveAttrState(&kept, &item->attrib);
    int rc = fioGetAttrib(item->fileSpec, &item->attrib, 1);
    if (rc != 0) {
      if (Trace[TR_TXN]) trPrintf(TRACE_SRC, "sdSendObj: attributes not read, rc = %d\n", rc);
      return rc;
    }
    RestoreAttrState(&kept, &item->attrib);
  }
  // 2.
  char owner[ID_NAME_SIZE];
  // Must follow the refresh above, because the name is looked up from the owner ID in the
  // attributes.
  ownerName(sess, item, ids, owner, sizeof owner);
  // 3.
  Attrib wire = item->attrib;
  if (item->kind == TXN_KIND_MOUNT_POINT) {
    // The changes are made to the copy that goes to the server, and item->attrib stays as read. A
    // type of 0x0A becomes 0x32 and a mode of 0x41ED becomes 0xA1ED.
    wire.type = static_cast<uint16_t>((wire.type ^ 0x28) | 0x10);
    wire.mode = (wire.mode & ~0x4000u) | 0xA000u;
    // Replaces the owner found above; a missing value is sent as an empty name.
    const char *accessOwner = sess->sessGetString(sess, SESS_KEY_ACCESS_OWNER);
    std::snprintf(owner, sizeof owner, "%s", accessOwner != nullptr ? accessOwner : "");
  }
  // 4.
  unsigned char block[ATTRIB_NET_SIZE];
  // The fixed part comes first and the dependent part directly behind it; the length sent is the
  // sum of the two, not the size of the array.
  AttribToNet(block, &wire);
  uint16_t blockLength = static_cast<uint16_t>(AttribDepToNetDep(block + ATTRIB_NET_FIXED_SIZE, &wire) +
                                               ATTRIB_NET_FIXED_SIZE);
  // 5.
  switch (item->kind) {
    case TXN_KIND_SYMLINK:
    case TXN_KIND_ARCHIVE_SYMLINK:
    case TXN_KIND_ARCHIVE_SYMLINK_DELETED:
    case TXN_KIND_MOUNT_POINT: {
      // These kinds use the exact size without rounding: a link of 20 bytes is announced as 20, or
      // as 1044 with the bump.
      kvUint64_t estimate = item->attrib.size;
      if (item->sizeBump) estimate = Incr64(estimate, SD_LINK_BUMP);
      int rc = sendInsert(sess, item, OBJ_TYPE_FILE, owner, block, blockLength, estimate);
      if (rc != 0) return rc;
      if (item->kind == TXN_KIND_MOUNT_POINT) {
        fileSpec_t *spec = item->fileSpec;
        rc = SendMntData(sess, spec->fs, spec->hl, spec->ll, callback, callbackData, &item->bytesSent,
                         item->attrib.fileSystemKind);
      } else if (item->attrib.size.hi != 0 || item->attrib.size.lo != 0) {
        // A link with size zero ends with its insert and no Data verb.
        rc = sendLinkOf(sess, item->fileSpec, callback, callbackData, &item->bytesSent);
      }
      // Set before the result is looked at, so both counts agree even after a failed send.
      item->bytesRead = item->bytesSent;
      return rc;
    }
    case TXN_KIND_UPDATE: {
      // An update sends attributes only: there is no insert, no estimate and no data.
      int rc = cuBackUpd(sess, item->fileSpec, objectTypeOf(&item->attrib), item->attrib.copyGroupId, nullptr,
                         block, blockLength, 2);
      return rc != 0 ? rc : sendRename(sess, item);
    }
    default: break;
  }
  // The object type of the insert follows from the kind, whereas updates and renames take it from
  // the attributes.
  uint8_t objType = item->kind == TXN_KIND_DIRECTORY || item->kind == TXN_KIND_ARCHIVE_DIRECTORY
                        ? OBJ_TYPE_DIRECTORY
                        : OBJ_TYPE_FILE;
  // 6.
  kvUint64_t estimate = sdEstimate(&item->attrib, item->sizeBump);
  // 7.
  int rc = sendInsert(sess, item, objType, owner, block, blockLength, estimate);
  if (rc != 0) return rc;
  // With a zero estimate the stream isn't opened, and the attributes are not compared afterwards
  // either.
  if (estimate.hi != 0 || estimate.lo != 0) {
    rc = SendFileData(sess, item->fileSpec, &item->attrib, item->compress, compressAlways, callback, callbackData,
                      readMode, estimate.hi, estimate.lo, &item->bytesRead, &item->bytesSent, item->kind, confirm);
    // SD_OBJECT_CHANGED leaves here too, so an object that changed during the send is not renamed.
    if (rc != 0) return rc;
  }
  // 8.
  return sendRename(sess, item);
}
