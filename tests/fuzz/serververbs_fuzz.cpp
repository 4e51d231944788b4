// The answers to the option query, the policy-set query, the access-rule
// query, the file-space query, the backup, archive and archive-description
// queries and the list of restartable restores on arbitrary bytes: the
// bytes are the verbs the server sends, one after another (each as long as
// its first two bytes say), and the client
// walks them as it would after sign-on. Nothing may be read outside a verb,
// and every option the items name goes through the option object's checks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "authverbs.h"
#include "bigendian.h"
#include "fsverbs.h"
#include "mempool.h"
#include "options.h"
#include "optverbs.h"
#include "policy.h"
#include "qryresp.h"
#include "restverbs.h"
#include "session.h"
#include "trace.h"

namespace {

const uint8_t *input = nullptr;
size_t remaining = 0;

int sendNothing(Sess_o *, unsigned char *) { return 0; }

// The next verb of the input, its length taken from its first two bytes.
int receiveNext(Sess_o *, unsigned char *buffer, uint32_t bufferSize) {
  if (remaining < 4) return RC_COMM_FAILURE;
  size_t length = GetTwo(input);
  if (length < 4 || length > remaining || length > bufferSize) return RC_COMM_FAILURE;
  std::memcpy(buffer, input, length);
  input += length;
  remaining -= length;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::memset(Trace, 0, sizeof Trace);
  mpPoolInit();
  optionObject *object = new_optionObject(ctCLBackup, nullptr);
  if (object == nullptr) return 0;
  optionObject *saved = optionObjectP;
  optionObjectP = object;
  Sess_o *sess = new_SessionObject(object->options);
  if (sess != nullptr) {
    sess->sessSendVerb = sendNothing;
    sess->sessRecvVerb = receiveNext;
    sess->sessSetUint8(sess, SESS_KEY_SERVER_CODE_SET, size > 0 && (data[0] & 1) ? 22 : 21);
    input = data;
    remaining = size;
    optSendQuery(sess);
    PolicyObject *policy = sess->sessGetPolicy(sess);
    policy->psqSendQuery(policy, sess, nullptr);
    authRule_t rule;
    while (cuGetAuthQryResp(sess, &rule) == 0) {
    }
    char name[FS_NAME_BUFFER_SIZE], type[FS_TYPE_BUFFER_SIZE];
    unsigned char info[FS_INFO_COPIED];
    uint16_t infoLength = 0;
    uint32_t fsID = 0;
    while (cuGetFSQryResp(sess, name, &fsID, type, info, &infoLength, nullptr, nullptr, nullptr, nullptr) == 0) {
    }
    char hl[QRY_NAME_BUFFER_SIZE], ll[QRY_NAME_BUFFER_SIZE], description[QRY_DESCRIPTION_BUFFER_SIZE];
    char owner[QRY_OWNER_BUFFER_SIZE];
    Attrib attrib;
    ServerAttrib server;
    while (cuGetBackQryResp(sess, &fsID, hl, ll, &attrib, &server) == 0) {
    }
    while (cuGetArchQryResp(sess, &fsID, hl, ll, &attrib, &server, description) == 0) {
    }
    nfDate date;
    uint8_t byte = 0;
    uint32_t value = 0;
    while (cuGetArchDescQryResp(sess, description, owner, &value, hl, &date, &byte, 2) == 0) {
    }
    char restoreNode[RESTORE_QRY_NAME_SIZE], restoreOwner[RESTORE_QRY_NAME_SIZE];
    unsigned char restoreOptions[RESTORE_OPTIONS_ANSWER_SIZE];
    const unsigned char *block = nullptr;
    uint16_t blockLength = 0;
    while (cuGetRestQryResp(sess, restoreNode, restoreOwner, restoreOptions, &block, &blockLength) == 0) {
      volatile unsigned char last = blockLength > 0 ? block[blockLength - 1] : 0;  // the block lies in the verb
      (void)last;
    }
    delete_SessionObject(sess);
  }
  optionObjectP = saved;
  delete_optionObject(object);
  mpDestroyAll();
  return 0;
}
