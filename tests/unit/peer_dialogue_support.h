// The client's side of the sign-on and transaction verbs for the stand-in's
// tests: verbs built by hand from the verb layouts, and DES computed block by
// block with OpenSSL's single-block function, apart from the stand-in's own
// encoders and cipher.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer_support.h"
#include "protoconst.h"
#include "server.h"

namespace dialogue {

using Bytes = std::vector<unsigned char>;
using Block = std::array<unsigned char, 8>;

inline void putTwo(Bytes &bytes, size_t at, unsigned value) {
  bytes[at] = static_cast<unsigned char>(value >> 8);
  bytes[at + 1] = static_cast<unsigned char>(value);
}

inline unsigned two(const Bytes &bytes, size_t at) { return (bytes[at] << 8) | bytes[at + 1]; }

// A short verb: total length, code, mark, then the body.
inline Bytes verb(unsigned char code, Bytes body = {}) {
  body.insert(body.begin(), 4, 0);
  putTwo(body, 0, static_cast<unsigned>(body.size()));
  body[2] = code;
  body[3] = 0xA5;
  return body;
}

// A verb of fixed size `fixed` (header included) with texts in the variable
// area; each text's pair is written at its pair offset.
inline Bytes verbWithTexts(unsigned char code, size_t fixed, const std::vector<std::pair<size_t, Bytes>> &texts,
                           Bytes fixedBytes = {}) {
  Bytes bytes(fixed, 0);
  std::copy(fixedBytes.begin(), fixedBytes.end(), bytes.begin() + 4);
  size_t offset = 0;
  for (const auto &[pair, text] : texts) {
    putTwo(bytes, pair, static_cast<unsigned>(offset));
    putTwo(bytes, pair + 2, static_cast<unsigned>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    offset += text.size();
  }
  putTwo(bytes, 0, static_cast<unsigned>(bytes.size()));
  bytes[2] = code;
  bytes[3] = 0xA5;
  return bytes;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct SignOnFields {
  std::string node = "ALPHA";
  unsigned char sessionKind = 4;
  unsigned char signOnKind = 2;  // 2 node, 1 administrator
};

// SignOn (26): 'f' or 'g' at 4, platform pair at 5, session kind at 9, sign-on
// kind at 10, node at 11, owner at 15, administrator byte 19, language at
// 20, wildcards 24 and 25, client function map 26-41, texts from 42.
inline Bytes signOn(const SignOnFields &fields) {
  Bytes fixed(42 - 4, 0);
  fixed[0] = fields.signOnKind == 1 ? 'g' : 'f';
  fixed[9 - 4] = fields.sessionKind;
  fixed[10 - 4] = fields.signOnKind;
  fixed[19 - 4] = 1;
  fixed[24 - 4] = '*';
  fixed[25 - 4] = '?';
  fixed[26 - 4] = 0xDC;
  return verbWithTexts(26, 42, {{5, text("DGUX")}, {11, text(fields.node)}, {15, text("root")}, {20, text("")}},
                       fixed);
}

// SignOnEnhanced (27): version 3.1.0.8, system name pair at 12, client type
// 1 at 16, reserved to 32, variable area at 33.
inline Bytes signOnEnhanced() {
  Bytes fixed(33 - 4, 0);
  fixed[1] = 3;
  fixed[3] = 1;
  fixed[7] = 8;
  fixed[16 - 4] = 1;
  return verbWithTexts(27, 33, {{12, text("DG 5.4")}}, fixed);
}

inline Bytes signOnAuth(const Bytes &data) { return verbWithTexts(22, 8, {{4, data}}); }
inline Bytes endTxn(unsigned char vote, unsigned char reason) { return verb(19, {vote, reason}); }
inline Bytes verUpd(const Bytes &oldPassword, const Bytes &newPassword) {
  return verbWithTexts(218, 12, {{4, oldPassword}, {8, newPassword}});
}
inline Bytes openReg(const Bytes &password, const std::string &contact) {
  return verbWithTexts(221, 12, {{4, password}, {8, text(contact)}});
}

// ---- DES, one block at a time ----

inline Block encryptBlock(const Block &key, const Block &in) {
  DES_cblock k, i, o;
  std::copy(key.begin(), key.end(), k);
  std::copy(in.begin(), in.end(), i);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&k, &schedule);
  DES_ecb_encrypt(&i, &o, &schedule, DES_ENCRYPT);
  Block out;
  std::copy(o, o + 8, out.begin());
  return out;
}

inline Block decryptBlock(const Block &key, const Block &in) {
  DES_cblock k, i, o;
  std::copy(key.begin(), key.end(), k);
  std::copy(in.begin(), in.end(), i);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&k, &schedule);
  DES_ecb_encrypt(&i, &o, &schedule, DES_DECRYPT);
  Block out;
  std::copy(o, o + 8, out.begin());
  return out;
}

inline Block blockOf(const Bytes &bytes, size_t at) {
  Block block;
  std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 8), block.begin());
  return block;
}

// CBC over whole blocks; a tail of r bytes is xored with the first r bytes of
// E(last ciphertext block), or of E(iv) without a whole block.
inline Bytes cbc(bool encrypt, const Block &key, const Block &iv, Bytes data) {
  size_t whole = data.size() / 8 * 8;
  Block previous = iv;
  Block mask = encryptBlock(key, whole == 0 ? iv : blockOf(data, whole - 8));  // from ciphertext when decrypting
  for (size_t at = 0; at < whole; at += 8) {
    Block in = blockOf(data, at), out;
    if (encrypt) {
      for (int i = 0; i < 8; ++i) in[i] ^= previous[i];
      out = encryptBlock(key, in);
      previous = out;
    } else {
      out = decryptBlock(key, in);
      for (int i = 0; i < 8; ++i) out[i] ^= previous[i];
      previous = in;
    }
    std::copy(out.begin(), out.end(), data.begin() + static_cast<long>(at));
  }
  if (encrypt) mask = encryptBlock(key, whole == 0 ? iv : blockOf(data, whole - 8));
  for (size_t i = whole; i < data.size(); ++i) data[i] ^= mask[i - whole];
  return data;
}

inline Block signOnIv() {
  Block iv;
  protoconst::signOnChainingValue(iv.data());
  return iv;
}

inline Block keyOf(const std::string &password) {
  Block key, iv;
  protoconst::passwordKeyKey(key.data());
  protoconst::passwordKeyChainingValue(iv.data());
  Bytes padded = text(password);
  padded.resize((padded.size() + 7) / 8 * 8, 0);
  return blockOf(cbc(true, key, iv, padded), padded.size() - 8);
}

inline Block randomBlock() {
  Block block;
  RAND_bytes(block.data(), 8);
  return block;
}

// ---- a client speaking to the stand-in ----

class Client {
 public:
  explicit Client(uint16_t port) : connection_(port) {}

  bool send(const Bytes &bytes) { return connection_.send(bytes); }

  // One whole short verb, or empty when none comes in time.
  Bytes receiveVerb(int timeoutMilliseconds = 5000) {
    Bytes header = connection_.receive(4, timeoutMilliseconds);
    if (header.size() < 4) return {};
    Bytes rest = connection_.receive(two(header, 0) - 4, timeoutMilliseconds);
    header.insert(header.end(), rest.begin(), rest.end());
    return header;
  }

  Bytes exchange(const Bytes &sent) {
    EXPECT_TRUE(send(sent));
    return receiveVerb();
  }

  bool ends() { return connection_.endsConnection(); }

  // Identify, then SignOn (and SignOnEnhanced for a node when the server asks
  // for it); returns the SignOnResp.
  Bytes signOnUpTo(const SignOnFields &fields, bool enhanced = true) {
    Bytes identified = exchange(verb(29));
    EXPECT_EQ(identified.size() >= 4 ? identified[2] : 0, 30);
    EXPECT_TRUE(send(signOn(fields)));
    if (enhanced && fields.signOnKind == 2) {
      EXPECT_TRUE(send(signOnEnhanced()));
      enhancedAnswer = receiveVerb();
    }
    return receiveVerb();
  }

  // The challenge exchange under password; returns the AuthResult and keeps
  // what the server's proof gave.
  Bytes authenticate(const std::string &password) {
    sessionKey = randomBlock();
    Block r2 = randomBlock();
    Bytes plain(sessionKey.begin(), sessionKey.end());
    plain.insert(plain.end(), r2.begin(), r2.end());
    Bytes answer = exchange(signOnAuth(cbc(true, keyOf(password), signOnIv(), plain)));
    if (answer.size() != 24 || answer[2] != 22 || two(answer, 6) != 16) {
      ADD_FAILURE() << "no 16-byte SignOnAuth from the server";
      return {};
    }
    Bytes proof = cbc(false, sessionKey, signOnIv(), Bytes(answer.begin() + 8, answer.end()));
    serverProved = blockOf(proof, 0) == r2;
    Bytes second(proof.begin() + 8, proof.end());
    return exchange(signOnAuth(cbc(true, sessionKey, signOnIv(), second)));
  }

  // A node sign-on with authentication; true when AuthResult accepts.
  bool signOnAs(const std::string &node, const std::string &password, unsigned char kind = 4) {
    Bytes answer = signOnUpTo({node, kind, 2});
    if (answer.size() < 18 || answer[8] != 0) return false;
    Bytes result = authenticate(password);
    return result.size() == 12 && result[11] == 1;
  }

  Bytes enhancedAnswer;
  Block sessionKey{};
  bool serverProved = false;

 private:
  PeerClient connection_;
};

// A stand-in on a thread of its own.
inline std::unique_ptr<peer::Server> startServer(peer::ServerOptions options,
                                                 std::initializer_list<const char *> rules = {}) {
  for (const char *text : rules) {
    peer::FaultRule rule;
    std::string error;
    EXPECT_TRUE(peer::parseFaultRule(text, rule, error)) << text << ": " << error;
    options.faults.push_back(rule);
  }
  auto server = std::make_unique<peer::Server>(options);
  EXPECT_EQ(server->start(), 0);
  server->runInBackground();
  return server;
}

// Waits a bounded time until the server has finished count connections.
inline bool served(peer::Server &server, unsigned count) { return server.awaitConnectionsServed(count); }

// 2026-03-04 05:06:07 local time, in seconds since the epoch.
inline int64_t standardClock() {
  struct tm local {};
  local.tm_year = 126;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  return mktime(&local);
}

// Nodes ALPHA (password SECRET) and BRAVO (password OLDPASS, expired); the
// fixed clock of standardClock.
inline peer::ServerOptions standardOptions() {
  peer::ServerOptions options;
  options.nodes = {{"alpha", "secret", false, ""}, {"BRAVO", "OLDPASS", true, ""}};
  options.fixedTime = standardClock();
  return options;
}

inline const Bytes fixedDate = {0x07, 0xEA, 3, 4, 5, 6, 7};

}  // namespace dialogue
