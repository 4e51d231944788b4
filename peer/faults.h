// Fault rules of the storage server stand-in.
//
// A rule fires at the k-th verb of one code (or of any code) that the
// stand-in receives on a connection, counted from 1 for each connection.
// Text form, "ORDINAL:CODE:ACTION":
//   3:any:close          close the connection instead of answering
//   2:24:reset           close with SO_LINGER 0, so the client sees a reset
//   1:24:delay=200       wait 200 ms, then answer as usual
//   1:24:bad-mark        answer with the verb mark 0xA4 instead of 0xA5
//   1:24:too-long        answer with a header announcing 65535 bytes
//   1:24:too-long=70000  the same with an extended header announcing 70000
// An ordinal written with a leading '+' ("+5:any:reset") counts the verbs of
// every connection together, and the rule fires once: a cut at the k-th
// verb of a run is followed by a clean reconnection.
//   1:any:send=000418a5  send these raw bytes (hex) instead of the answer
// Rules that change what the stand-in decides rather than the bytes it sends,
// each for the one verb code it concerns:
//   1:26:answer=19       SignOnResp with result 19 (also 27: SignOnEResp
//                        result, 9: ConfirmResp answer, 22: AuthResult result,
//                        which follows the second SignOnAuth of a sign-on)
//   1:19:abort=5         answer the client's EndTxn with vote abort, reason 5
//   1:26:expired         treat the node's password as expired
//   1:26:unknown-node    treat the node as unregistered; =open or =closed
//                        also sets the registration state sent with it
//   1:22:wrong-password  build the server's proof from another password
//   1:22:bad-proof       send a proof that does not return the client's value
//                        (both act on the first SignOnAuth of a sign-on)
//   1:34:answer=2        ConfirmResp no to CSStartOp (also 35: CSResults)
// Rules on the answers of a query (70 ArchQry, 71 BackQry, 96 BackActiveQry,
// 69 the archive-description query, 179 FSQry):
//   1:71:old-attributes  the first answer's attribute block claims version 3
//   1:179:pair-past-verb the first answer's name pair reaches past its end
//   1:179:double-answer  the first FSQryResp goes out twice
//   1:72:answer=9        ObjRtrv: end the first object with EndObjData reason 9
//   1:83:answer=9        NoQueryRestore: the same for the first object with data
//   1:72:split=16        ObjRtrv: send the data in Data verbs of at most 16 bytes
//   +1:72:cut=5          from this ObjRtrv on, reset the connection once 5
//                        more verbs of ObjRtrv answers have reached the client
//   +1:83:cut=5          the same for a NoQueryRestore stream: its verbs and
//                        those that answer the client inside it are counted
// Rules on the contact that follows a prompted CSQryPending (code 32):
//   1:32:contact-node=OTHER      the contact names node OTHER
//   1:32:contact-from=127.0.0.2  the contact comes from this local address
//   1:32:contact-send=000418a5   these raw bytes (hex) instead of the contact
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framing.h"

namespace peer {

enum class FaultAction {
  close,
  reset,
  delay,
  badMark,
  tooLong,
  sendVerb,
  answer,
  abort,
  expired,
  unknownNode,
  wrongPassword,
  badProof,
  contactNode,
  contactFrom,
  contactSend,
  oldAttributes,
  pairPastVerb,
  doubleAnswer,
  splitData,
  cutData,
};

struct FaultRule {
  unsigned ordinal = 1;
  bool acrossConnections = false;  // "+k": counted over every connection, fired once
  std::optional<uint32_t> code;  // empty: any code
  FaultAction action = FaultAction::close;
  unsigned delayMilliseconds = 0;   // delay
  uint32_t announcedLength = 0xFFFF;  // too-long
  Bytes rawVerb;                      // send
  uint8_t value = 0;                  // answer: the result; abort: the reason
  unsigned splitSize = 0;             // split: the most data bytes in one verb
  unsigned cutAfter = 0;              // cut: the verbs sent before the reset
  std::optional<bool> registrationOpen;  // unknown-node: open or closed when given
  std::string text;                      // contact-node: the node; contact-from: the address

  bool matches(uint32_t receivedCode) const { return !code || *code == receivedCode; }
};

// Parses the text form; on failure returns false and says why in error.
bool parseFaultRule(const std::string &text, FaultRule &rule, std::string &error);

// The answer changed as a bad-mark or too-long rule asks; an empty answer
// stands for a short Ping.
Bytes withBadMark(const Bytes &answer);
Bytes withLengthTooLong(const Bytes &answer, uint32_t announcedLength);

}  // namespace peer
