// Transaction verbs: the builders and parsers of BeginTxn, EndTxn, Confirm
// and the answers the client gives in server-driven streams.
#pragma once

#include <cstdint>

struct Sess_o;

// Verb codes of this family.
enum {
  VERB_CONFIRM = 9,
  VERB_CONFIRM_RESP = 10,
  VERB_BEGIN_TXN = 18,
  VERB_END_TXN = 19,
  VERB_END_TXN_RESP = 84,
  VERB_CONFIRM_RESP_NUM = 86,
  VERB_MEDIA_MOUNT_RESP = 88,
  VERB_BEGIN_TXN_ENHANCED = 196,
};

// Votes of EndTxn and EndTxnResp.
enum { TXN_VOTE_COMMIT = 1, TXN_VOTE_ABORT = 2 };

// Answers of ConfirmResp, ConfirmRespNum and MediaMountResp: 1 yes, any
// other value no.
enum { CONFIRM_YES = 1, CONFIRM_NO = 2 };

int cuBeginTxn(Sess_o *sess);
int cuBeginTxnEnhanced(Sess_o *sess, uint32_t first, uint32_t second);
// Sends the caller's vote and reason; the server's EndTxn replaces them.
int cuEndTxn(Sess_o *sess, uint8_t *vote, uint8_t *reason);
int cuGetEndTxn(Sess_o *sess, uint8_t *vote, uint8_t *reason);
// 0 when the server answered yes, 157 when it answered no.
int cuConfirm(Sess_o *sess);
int cuConfirmResp(Sess_o *sess, uint8_t answer);
int cuConfirmRespNum(Sess_o *sess, uint8_t answer, uint16_t number);
int cuMediaMountResp(Sess_o *sess, uint8_t answer);
int cuEndTxnResp(Sess_o *sess, uint8_t vote, uint8_t reason);

// What the parser of a stream of answers returns for the abort that ends
// it: the server's reason, or 136 for an abort without one, whose 0 would
// read as one more answer delivered.
int txnAbortResult(uint8_t reason);
