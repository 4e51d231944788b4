// Access rules: with AuthDef a user lets other nodes or users restore or
// retrieve the user's files; AuthQry lists the node's rules and AuthDel
// removes one. Define and delete each run a transaction of their own and
// commit it; the query leaves its transaction open for the answers.
#pragma once

#include <cstdint>

struct Sess_o;
struct fileSpec_t;

// Verb codes of this family.
enum {
  VERB_AUTH_DEL = 3,
  VERB_AUTH_QRY = 4,
  VERB_AUTH_DEF = 193,
  VERB_AUTH_QRY_RESP = 194,
};

enum {
  AUTH_DEF_FIXED_SIZE = 25,
  AUTH_DEL_SIZE = 8,
  AUTH_QRY_RESP_AREA = 29,
  AUTH_REPOSITORY_ARCHIVE = 10,
  AUTH_REPOSITORY_BACKUP = 11,
  AUTH_NAME_SIZE = 65,    // node and user: 64 characters and the terminator
  AUTH_PATH_SIZE = 1024,  // high-level and low-level name: 1023 characters and the terminator
};

// One access rule as the query answers it. Wildcards are back as "*" and
// "?"; the high-level name ends before the delimiter that begins the
// low-level name.
struct authRule_t {
  uint32_t ruleId;
  uint8_t repositoryType;  // 10 archive, 11 backup
  char node[AUTH_NAME_SIZE];
  char user[AUTH_NAME_SIZE];
  uint32_t fsID;
  char hl[AUTH_PATH_SIZE];
  char ll[AUTH_PATH_SIZE];
};

// Defines a rule for the file space, high-level and low-level name pattern
// of spec: 0, the server's abort reason, 109 for a pattern too long for the
// verb or a missing spec, 102, or a transport code.
int cuAuthDef(Sess_o *sess, uint8_t repositoryType, const char *nodePattern, const char *userPattern,
              const fileSpec_t *spec);
// Deletes rule ruleId: 0, the server's abort reason or a transport code.
int cuAuthDel(Sess_o *sess, uint32_t ruleId);
// Starts the query of the signed-on node's rules: 0 or the failure's code.
int cuAuthQry(Sess_o *sess);
// The next rule: 0 with the rule, 121 at the end of the list, the server's
// abort reason (136 for an abort without one), 136 for another verb, a pair
// outside the answer or a text longer than its field, or a receive's code.
int cuGetAuthQryResp(Sess_o *sess, authRule_t *rule);
