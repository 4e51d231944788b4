// The option-set and policy-set verbs. Each query opens a transaction that
// the server closes with its EndTxn after the answers.
//
// The answers' data stay in the session's verb buffer: an OptQryResp's until
// the next receive; the PSQryResp's also after the closing EndTxn, which
// occupies only the buffer's first 6 bytes while the data begin at byte 8 or
// later, until the next longer verb is received.
#pragma once

#include <cstdint>

struct Sess_o;

// Verb codes of this family.
enum {
  VERB_PS_QRY = 160,
  VERB_PS_QRY_RESP = 161,
  VERB_OPT_QRY = 162,
  VERB_OPT_QRY_RESP = 163,
};

// Sizes of the fixed parts, header included; where each variable area begins.
enum {
  OPT_QRY_SIZE = 16,
  OPT_QRY_RESP_AREA = 20,
  PS_QRY_FIXED_SIZE = 8,
  PS_QRY_RESP_AREA = 8,
  PS_QRY_NODE_MAX = 64,
};

// BeginTxn and OptQry: 0 or the failure's code.
int cuOptQry(Sess_o *sess);
// One answer of the option query: 140 with the option data of an OptQryResp
// (the caller loops while it gets 140); 0 at the server's closing EndTxn,
// 2 when the server found no option set, another abort reason as it is
// (136 for 140); 136 for another verb or a pair outside the answer; a
// receive's code.
int cuGetOptQryResp(Sess_o *sess, const unsigned char **data, uint32_t *length);

// BeginTxn and PSQry for nodeName (NULL or empty: the signed-on node; at
// most 64 characters, else 109): 0 or the failure's code.
int cuPSQry(Sess_o *sess, const char *nodeName);
// Reads the answers up to the closing EndTxn: 0 with the policy data; 188
// when the server holds no policy set, another abort reason as it is; 136
// for an abort without a reason, a second PSQryResp, another verb or a pair
// outside the answer; a receive's code.
int cuGetPSQryResp(Sess_o *sess, const unsigned char **data, uint32_t *length);

// The policy-set exchange as the policy object fetches it: cuPSQry, then
// cuGetPSQryResp, with the server's code set for the texts.
int cuFetchPolicySet(Sess_o *sess, const char *nodeName, const unsigned char **data, uint32_t *length,
                     uint8_t *codeSet);
