// The administrative command verb and its answer.
//
// AdmCmd (240) carries one command text to the server with two flags:
// whether the server commits after the command, and whether it may ask for
// a confirmation first. The server answers with AdmCmdResp verbs (241),
// whose data parts, joined end to end, form one stream of response records.
#pragma once

#include <cstdint>

struct Sess_o;

enum {
  VERB_ADM_CMD = 240,
  VERB_ADM_CMD_RESP = 241,
  ADM_CMD_FIXED_SIZE = 10,     // header, text offset and length, the two flags
  ADM_CMD_RESP_DATA_START = 4,  // the response data follow the header
};

// Sends text (zero-terminated) with the commit and confirm flags. The text
// goes in the server's code set and, when the session's encryption flag
// (key 23) is on, enciphered under the session key; its length never
// changes. 0 when the verb was handed to the session, 102 when the DES
// object cannot be made, 109 for a text that does not fit one verb, else
// the session's send code (logged with message 20705).
int cuAdmCmd(Sess_o *sess, const char *text, uint8_t commit, uint8_t confirm);

// Receives the next verb. 0 with *data at its data part (in the session's
// verb buffer) and *length its byte count (0 for a bare header); otherwise
// *data is NULL and *length 0, and the result is the receive code (logged
// with 20707) or 136 when another verb arrived (logged with 20708).
int cuGetAdmCmdResp(Sess_o *sess, unsigned char **data, uint16_t *length);
