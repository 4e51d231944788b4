// Helpers of the session tests: client options for a loopback session, and a
// session connected to the storage server stand-in running in-process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commobj.h"
#include "errorlog.h"
#include "mempool.h"
#include "options.h"
#include "server.h"
#include "session.h"
#include "support.h"
#include "sysinfo.h"
#include "trace.h"

// Options of a TCP/IP session with 127.0.0.1:port, passwords prompted.
inline std::unique_ptr<clientOptions> sessionOptions(uint16_t port = 0, bool largeBuffers = false) {
  auto options = std::make_unique<clientOptions>();
  options->commMethod = COMM_METHOD_TCPIP;
  options->passwordAccess = OPT_PASSWORD_PROMPT;
  options->tcpPortNum = port;
  std::strcpy(options->tcpServerAddr, "127.0.0.1");
  options->tcpWindowSize = 32768;
  options->tcpBuffSize = 31744;
  options->useExtendedDataVerb = largeBuffers ? bTrue : bFalse;
  return options;
}

// A session for the stand-in, which runs on a thread of its own with the
// given fault rules. Every wait is bounded.
class PeerSession {
 public:
  explicit PeerSession(const std::vector<std::string> &faultTexts = {}, bool largeBuffers = false)
      : PeerSession(peer::ServerOptions(), faultTexts, largeBuffers) {}
  // The stand-in with these settings (schedules, clock, ...).
  PeerSession(peer::ServerOptions serverOptions, const std::vector<std::string> &faultTexts,
              bool largeBuffers = false) {
    serverOptions.signOnRequired = false;  // these tests drive the transport without signing on
    for (const std::string &text : faultTexts) {
      peer::FaultRule rule;
      std::string error;
      EXPECT_TRUE(peer::parseFaultRule(text, rule, error)) << text << ": " << error;
      serverOptions.faults.push_back(rule);
    }
    server_ = std::make_unique<peer::Server>(serverOptions);
    EXPECT_EQ(server_->start(), 0);
    server_->runInBackground();
    options_ = sessionOptions(server_->port(), largeBuffers);
    sess_ = new_SessionObject(options_.get());
    EXPECT_NE(sess_, nullptr);
    sess_->sessFillSCBstartUp(sess_, "127.0.0.1", server_->port(), "NODE", COMM_METHOD_TCPIP,
                              largeBuffers ? bTrue : bFalse, "");
  }
  ~PeerSession() {
    if (sess_ != nullptr) delete_SessionObject(sess_);
    server_.reset();
  }
  PeerSession(const PeerSession &) = delete;
  PeerSession &operator=(const PeerSession &) = delete;

  Sess_o *sess() const { return sess_; }
  peer::Server &server() const { return *server_; }

  // Init and open: the session is signed on when this gives 0.
  int open() {
    int rc = sess_->sessInit(sess_);
    return rc != 0 ? rc : sess_->sessOpen(sess_);
  }

  // Waits until the stand-in has ended count connections.
  bool connectionsEnded(unsigned count) const { return server_->awaitConnectionsServed(count); }

  // The verbs the stand-in received, as raw bytes.
  std::vector<peer::Bytes> received() const {
    std::vector<peer::Bytes> verbs;
    for (const peer::TranscriptEntry &entry : server_->transcript().entries())
      if (entry.direction == peer::Direction::received) verbs.push_back(entry.bytes);
    return verbs;
  }

  // Sends a Ping and receives the stand-in's answer into the verb buffer.
  int ping() {
    unsigned char verb[4] = {0x00, 0x04, 24, 0xA5};
    int rc = sess_->sessSendVerb(sess_, verb);
    return rc != 0 ? rc : sess_->sessRecvVerb(sess_, sess_->sessGetBufferP(sess_), sessGetBufferSize(sess_));
  }

  // A Ping answered by the stand-in's own Ping, not by a verb left over
  // from an earlier exchange: the session is in step.
  bool inStep() {
    if (ping() != 0) return false;
    const unsigned char *answer = sess_->sessGetBufferP(sess_);
    return answer[0] == 0 && answer[1] == 4 && answer[2] == 24;
  }

 private:
  std::unique_ptr<peer::Server> server_;
  std::unique_ptr<clientOptions> options_;
  Sess_o *sess_ = nullptr;
};

// Pools made fresh for each test and every trace class off; trace and error
// log captured.
class SessionTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    std::memcpy(savedTrace_, Trace, sizeof Trace);
    std::memset(Trace, 0, sizeof Trace);
    traceTo(trace_.stream());
    logSetStream(log_.stream());
  }
  void TearDown() override {
    traceTo(nullptr);
    logSetStream(nullptr);
    std::memcpy(Trace, savedTrace_, sizeof Trace);
    mpDestroyAll();
  }

  CapturedStream trace_;
  CapturedStream log_;

 private:
  uint8_t savedTrace_[TRACE_CLASS_COUNT];
};

// The process's set-uid record, with password-file access switched off for
// a prompted sign-on, put back as it was afterwards.
class PromptedSignOnRights {
 public:
  PromptedSignOnRights() : record_(kvGetSystemInfo()->extP) {
    EXPECT_NE(record_, nullptr);
    if (record_ == nullptr) return;
    saved_ = *record_;
    record_->pswdAuthorized = 0;
  }
  ~PromptedSignOnRights() {
    if (record_ != nullptr) *record_ = saved_;
  }
  PromptedSignOnRights(const PromptedSignOnRights &) = delete;
  PromptedSignOnRights &operator=(const PromptedSignOnRights &) = delete;

 private:
  psExtP *record_;
  psExtP saved_{};
};

// The verbs of this code that the stand-in received, as raw bytes, in order.
inline std::vector<peer::Bytes> receivedVerbsOf(peer::Server &server, uint32_t code) {
  std::vector<peer::Bytes> verbs;
  for (const peer::TranscriptEntry &entry : server.transcript().entries())
    if (entry.direction == peer::Direction::received && entry.code == code) verbs.push_back(entry.bytes);
  return verbs;
}

// The codes of every verb the stand-in received, in order.
inline std::vector<uint32_t> receivedCodesOf(peer::Server &server) {
  std::vector<uint32_t> codes;
  for (const peer::TranscriptEntry &entry : server.transcript().entries())
    if (entry.direction == peer::Direction::received) codes.push_back(entry.code);
  return codes;
}

// The bytes of a hexadecimal text.
inline peer::Bytes hexBytes(const std::string &hex) {
  peer::Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The hexadecimal text of bytes, as a fault rule's send= takes it.
inline std::string hexText(const peer::Bytes &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// Verbs one after the other, as one scripted answer.
inline peer::Bytes joinedVerbs(std::initializer_list<peer::Bytes> verbs) {
  peer::Bytes all;
  for (const peer::Bytes &verb : verbs) all.insert(all.end(), verb.begin(), verb.end());
  return all;
}
