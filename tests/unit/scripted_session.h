// A session whose transport is a script: the verbs the server would send,
// taken in order, and a record of what the client sends. For tests of verb
// bytes and of how the client reads answers, without a server.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bigendian.h"
#include "restverbs.h"
#include "session.h"
#include "session_support.h"
#include "txnverbs.h"

namespace scripted {

using Bytes = std::vector<unsigned char>;

struct Script {
  std::deque<Bytes> toClient;
  std::vector<Bytes> fromClient;
  int failSendAt = 0;  // the n-th send (from 1) fails with a transport error
};
inline Script *current = nullptr;

inline int send(Sess_o *, unsigned char *verb) {
  if (current->failSendAt != 0 && static_cast<int>(current->fromClient.size()) + 1 == current->failSendAt)
    return RC_COMM_FAILURE;
  uint32_t length = GetTwo(verb);
  if (length == 0 && verb[2] == 8) length = GetFour(verb + 8);
  current->fromClient.emplace_back(verb, verb + length);
  return 0;
}

inline int receive(Sess_o *, unsigned char *buffer, uint32_t bufferSize) {
  if (current->toClient.empty()) return RC_COMM_FAILURE;
  Bytes verb = current->toClient.front();
  current->toClient.pop_front();
  if (verb.size() > bufferSize) return RC_COMM_FAILURE;
  std::memcpy(buffer, verb.data(), verb.size());
  return 0;
}

inline Bytes shortVerb(uint8_t code, const Bytes &body = {}) {
  Bytes verb = {0, 0, code, 0xA5};
  verb.insert(verb.end(), body.begin(), body.end());
  verb[0] = static_cast<unsigned char>(verb.size() >> 8);
  verb[1] = static_cast<unsigned char>(verb.size());
  return verb;
}

inline Bytes endTxn(uint8_t vote, uint8_t reason) { return shortVerb(VERB_END_TXN, {vote, reason}); }

// A VB_RestoreQryResp of node, owner, the 32-byte options record of an
// answer (start date, point in time, the request's bytes, the restore id)
// and the options block.
inline Bytes restoreQryAnswer(const std::string &node, const std::string &owner, const Bytes &record,
                              const Bytes &block) {
  Bytes verb(RESTORE_QRY_RESP_FIXED_SIZE, 0);
  verb[2] = VERB_RESTORE_QRY_RESP;
  verb[3] = 0xA5;
  auto add = [&verb](size_t pair, const Bytes &bytes) {
    SetTwo(verb.data() + pair, static_cast<uint16_t>(verb.size() - RESTORE_QRY_RESP_FIXED_SIZE));
    SetTwo(verb.data() + pair + 2, static_cast<uint16_t>(bytes.size()));
    verb.insert(verb.end(), bytes.begin(), bytes.end());
  };
  add(4, Bytes(node.begin(), node.end()));
  add(13, Bytes(owner.begin(), owner.end()));
  add(49, block);
  verb[12] = record[RESTORE_OPT_OBJECT_TYPES];
  std::memcpy(verb.data() + 17, record.data() + RESTORE_OPT_STARTED, 7);
  std::memcpy(verb.data() + 24, record.data() + RESTORE_OPT_POINT_IN_TIME, 7);
  verb[31] = record[RESTORE_OPT_BYTE_18];
  verb[32] = record[RESTORE_OPT_IF_NEWER];
  verb[33] = record[RESTORE_OPT_BYTE_19];
  verb[34] = record[RESTORE_OPT_PROMPT_MODE];
  verb[39] = record[RESTORE_OPT_CONSTANT];
  std::memcpy(verb.data() + 41, record.data() + RESTORE_OPT_TXN_BYTE_LIMIT, 8);
  std::memcpy(verb.data() + 53, record.data() + RESTORE_OPT_RESTORE_ID, 4);
  SetTwo(verb.data(), static_cast<uint16_t>(verb.size()));
  return verb;
}

// A session on the script, with the staged message repository for the
// trace and log texts.
class SessionTest : public SessionTestBase {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    options_ = sessionOptions();
    sess_ = new_SessionObject(options_.get());
    ASSERT_NE(sess_, nullptr);
    sess_->sessSendVerb = send;
    sess_->sessRecvVerb = receive;
    current = &script_;
  }
  void TearDown() override {
    current = nullptr;
    if (sess_ != nullptr) delete_SessionObject(sess_);
    SessionTestBase::TearDown();
  }

  Sess_o *sess_ = nullptr;
  Script script_;

 private:
  MessageRepository repository_;
  std::unique_ptr<clientOptions> options_;
};

}  // namespace scripted
