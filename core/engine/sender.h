// The object sender: one queued object inside an open transaction. It
// re-reads what must be current, sends the insert verb with the object's
// owner, class, copy group, attributes and size estimate, and then streams
// the object's data stream (LZW-compressed or not) in Data or ExtendedData
// verbs built in place in the session's verb buffer, with Confirm exchanges
// on long transactions. After the data the attributes are read again: an
// object that changed while it was sent gives 153.
#pragma once

#include <cstdint>

#include "backobj.h"
#include "timers.h"

struct Sess_o;
struct idObject;
struct fioStreamHandle;

// Results of a send beyond the common codes.
enum {
  SD_OBJECT_CHANGED = RC_OBJECT_CHANGED,
  SD_NO_COMPRESSOR = RC_NO_COMPRESSOR,
  SD_COMPRESSED_GREW = RC_COMPRESSED_GREW,
};

enum {
  SD_DATA_VERB = 7,
  SD_EXTENDED_DATA_VERB = 8,
  SD_EXTENDED_DATA_CODE = 256,     // the 32-bit code of an ExtendedData verb
  SD_DATA_HEADER = 4,
  SD_EXTENDED_HEADER = 12,
  SD_DATA_SIZE = 32764,            // data bytes of a Data verb
  SD_EXTENDED_DATA_SIZE = 65536,   // data bytes of an ExtendedData verb
  SD_READ_SIZE = 32764,            // compressed send: input buffer
  SD_LARGE_READ_SIZE = 1048564,
  SD_MARKER_PLAIN = 0,
  SD_ESTIMATE_BUMP = 102400,       // after a server abort with reason 13
  SD_LINK_BUMP = 1024,
};

struct ConfirmSettings {
  uint32_t objectInterval;
  uint32_t txnInterval;
  uint32_t initialDelay;
  TimerObj *objectTimer;
  TimerObj *txnTimer;
  uint32_t objectTimerRunning;
  uint32_t txnTimerRunning;
  uint32_t compression;
  uint32_t extendedVerbs;
  uint32_t poppedOnce;
  uint32_t confirmsThisTxn;
  uint32_t confirmsTotal;
  uint32_t serverTimeout;
};

ConfirmSettings *kvCreateConfirmSettings(uint32_t compression, uint32_t serverTimeout, uint32_t extendedVerbs);
void kvSetupConfirmThresholds(ConfirmSettings *settings);
void kvDestroyConfirmSettings(ConfirmSettings *settings);
void kvStartTxnConfirmTimer(ConfirmSettings *settings);
int kvHasTxnConfirmTimerPopped(ConfirmSettings *settings);
void kvStartObjConfirmTimer(ConfirmSettings *settings);
int kvHasObjConfirmTimerPopped(ConfirmSettings *settings);
void kvIncrNumberOfConfirmsDone(ConfirmSettings *settings);
void kvInitNumberOfConfirmsDone(ConfirmSettings *settings);
uint32_t kvGetNumberOfConfirmsDone(ConfirmSettings *settings);
uint32_t kvGetTotalConfirmsDone(ConfirmSettings *settings);

// The binding of an attribute record, kept across a re-read.
struct sdAttrState {
  const void *managementClass;
  uint32_t classId;
  uint32_t copyGroupId;
  uint32_t bindingWord;
  uint16_t bindingHalfWord;
  uint8_t bindingByte;
  uint8_t flagBits;  // binding result (bits 0-2) and sparse flag (bit 7)
};
void SaveAttrState(sdAttrState *state, const Attrib *attrib);
void RestoreAttrState(const sdAttrState *state, Attrib *attrib);

// The size estimate of an insert: the approximate size rounded up to the
// next multiple of 1024 strictly above it, plus 102400 after a reason-13
// abort; 0 stays 0 (as does everything under the test flag NODATA).
kvUint64_t sdEstimate(const Attrib *attrib, uint32_t sizeBump);

// The data bytes of one data verb for this session.
uint32_t sdDataVerbSize(Sess_o *sess);

int sdSendObj(Sess_o *sess, TxnBlock *item, baCallback_t callback, void *callbackData, ConfirmSettings *confirm,
              uint32_t compressAlways, idObject *ids);
int SendFileData(Sess_o *sess, fileSpec_t *spec, Attrib *attrib, uint8_t compress, uint32_t compressAlways,
                 baCallback_t callback, void *callbackData, int readMode, uint32_t estimateHigh,
                 uint32_t estimateLow, kvUint64_t *bytesRead, kvUint64_t *bytesSent, uint32_t kind,
                 ConfirmSettings *confirm);
int CompressedFileSend(Sess_o *sess, fioStreamHandle *stream, unsigned char *verb, kvUint64_t estimate,
                       uint8_t compress, uint32_t compressAlways, baCallback_t callback, void *callbackData,
                       kvUint64_t *bytesRead, kvUint64_t *bytesSent, uint8_t serialization, uint32_t verbSize,
                       ConfirmSettings *confirm);
int UncompressedFileSend(Sess_o *sess, fioStreamHandle *stream, unsigned char *verb, kvUint64_t estimate,
                         baCallback_t callback, void *callbackData, kvUint64_t *bytesSent, uint8_t serialization,
                         uint32_t verbSize, ConfirmSettings *confirm);
int SendSymData(Sess_o *sess, const char *fs, const char *path, const char *name, baCallback_t callback,
                void *callbackData, kvUint64_t *bytesSent);
int SendMntData(Sess_o *sess, const char *fs, const char *path, const char *name, baCallback_t callback,
                void *callbackData, kvUint64_t *bytesSent, uint8_t fileSystemKind);
// The distributed-file-system mount-data hooks: no data on this platform
// (*length 0, result 0).
int sdAfsMountData(const char *directory, const char *name, unsigned char *buffer, uint32_t size,
                   uint32_t *length);
int sdDfsMountData(const char *directory, const char *name, unsigned char *buffer, uint32_t size,
                   uint32_t *length);
