// The stand-in's per-node settings: the node-policy lines of its
// configuration file, the ids a node's policy set allows, and access rules
// that reach the table only with the client's commit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authverbs.h"
#include "filespec.h"
#include "nodepolicy.h"
#include "optverbs.h"
#include "session_support.h"
#include "txnverbs.h"

namespace {

// One configuration line and whether the parser must take it. The line is also the label of a
// failed check.
struct LineCase {
  const char *line;
  bool accepted;
};

TEST(PeerNodePolicyLines, EachLineIsCheckedOnItsOwn) {
  const LineCase cases[] = {
      {"node alpha", true},
      {"policy-set STANDARD 1 2", true},
      {"class STANDARD 1", true},
      {"backup-group STANDARD 11 0 2 1 30 60 2 1 BACKUPPOOL", true},
      {"archive-group STANDARD 12 0 365 2 2 ARCHIVEPOOL", true},
      {"server-option 222 force INCLUDE /home/* STANDARD", true},
      {"server-record", true},
      {"server-option 149 free yes", true},
      {"access-rule backup bob * 3 /ann/ notes", true},
      {"", true},
      {"node *", true},
      {"access-rule backup bob * 3 /ann/ notes", false},  // rules belong to one node
      {"node", false},
      {"policy-set STANDARD one 2", false},
      {"backup-group STANDARD 11 0 2 1 30 60 2 1", false},   // no destination
      {"archive-group STANDARD 12 0 70000 2 2 POOL", false},  // above 16 bits
      {"server-option 149 maybe yes", false},
      {"access-rule restore bob * 3 /ann/ notes", false},
      {"colour blue", false},
  };
  // The cases share settings and current, so their order counts: class and group lines build on
  // the policy-set line before them, and each line applies to the node named last.
  peer::NodePolicySettings settings;
  std::string current;
  for (const LineCase &c : cases) {
    std::string error;
    EXPECT_EQ(peer::parseNodePolicyLine(c.line, settings, current, error), c.accepted) << c.line << ": " << error;
    // An error text must come with each refusal and with no accepted line.
    EXPECT_EQ(error.empty(), c.accepted) << c.line;
  }
  // The line says "node alpha", but the settings are filed under the upper-case name.
  ASSERT_EQ(settings.count("ALPHA"), 1u);
  const peer::NodePolicy &alpha = settings.at("ALPHA");
  ASSERT_TRUE(alpha.policySet);
  // The refused lines leave no trace: the later "policy-set STANDARD one 2" neither replaces the
  // set nor adds a class.
  ASSERT_EQ(alpha.policySet->classes.size(), 1u);
  EXPECT_EQ(alpha.policySet->classes[0].archiveGroups.at(0).value4080, 365);
  ASSERT_TRUE(alpha.optionSet);
  // The server-record line starts a new record, so option 222 is in record 0 and option 149 in
  // record 1, each at index 0 of its own.
  ASSERT_EQ(alpha.optionSet->size(), 2u);
  EXPECT_EQ(alpha.optionSet->at(0).at(0).text, "INCLUDE /home/* STANDARD");
  EXPECT_TRUE(alpha.optionSet->at(0).at(0).force);
  EXPECT_FALSE(alpha.optionSet->at(1).at(0).force);
  EXPECT_EQ(alpha.accessRules.at(0).node, "BOB");
}

TEST(PeerNodePolicyLines, CopyGroupsNeedTheirClass) {
  peer::NodePolicySettings settings;
  std::string current;
  std::string error;
  // No policy set has been given yet, so a class has nothing to belong to.
  EXPECT_FALSE(peer::parseNodePolicyLine("class GOLD 5", settings, current, error));
  EXPECT_TRUE(peer::parseNodePolicyLine("policy-set GOLD 5 6", settings, current, error));
  // The set is now GOLD and has no class STANDARD, so the group is refused although its fields are
  // well formed.
  EXPECT_FALSE(peer::parseNodePolicyLine("backup-group STANDARD 51 0 2 1 30 60 2 1 POOL", settings, current, error));
  EXPECT_EQ(settings.count("*"), 1u);  // lines before any node line set every node
}

TEST(PeerNodePolicies, ClassIdsOfTheNodesSet) {
  peer::NodePolicySettings settings;
  peer::PolicySet set = peer::standardPolicySet();
  peer::ManagementClass bare;
  bare.name = "BARE";
  bare.id = 7;
  set.classes.push_back(bare);
  // Stored as "alpha" and asked for as "Alpha" below: the lookup must not depend on the case of
  // the name.
  settings["alpha"].policySet = set;
  peer::NodePolicies policies(settings);
  std::vector<peer::ClassIds> ids = policies.classIds("Alpha");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].classId, 1u);
  EXPECT_EQ(ids[0].backupGroupId, 11u);
  EXPECT_EQ(ids[0].archiveGroupId, 12u);
  EXPECT_EQ(ids[1].classId, 7u);
  // A class without a backup group still gets its entry, with 0 as the group id, so the caller
  // sees the class and can tell that the group is absent.
  EXPECT_EQ(ids[1].backupGroupId, 0u);
  // A node without settings of its own, and with no "*" entry to fall back on, gets an empty list.
  EXPECT_TRUE(policies.classIds("BRAVO").empty());
}

class PeerAccessRules : public SessionTestBase {
 protected:
  // An AuthDef verb for node pattern BOB, sent inside an open transaction.
  static void defineInTransaction(Sess_o *sess) {
    ASSERT_EQ(cuBeginTxn(sess), 0);
    unsigned char verb[] = {0x00, 0x1E, 193, 0xA5, 11, 0, 0, 0, 3, 0, 3, 0, 0, 0, 0, 0, 5,
                            0, 3, 0, 0, 0, 3, 0, 0, 'B', 'O', 'B', '/', 'a'};
    // The texts start at byte 25, and each is named by a two-byte offset and a two-byte length
    // counted from there. BOB is offset 0, length 3; "/" is offset 3, so byte 28; "a" is offset 4,
    // so byte 29. The file space 5 is in bytes 13 to 16.
    verb[1] = sizeof verb;
    verb[20] = 1;  // high-level name "/" at 3, low-level name "a" at 4
    verb[22] = 4;
    verb[24] = 1;
    ASSERT_EQ(sess->sessSendVerb(sess, verb), 0);
  }
};

TEST_F(PeerAccessRules, RulesWaitForTheCommit) {
  enum class Ending { abortVote, cut, commit };
  // Each ending gets a new peer, so a rule left by one round cannot show up in the next.
  for (Ending ending : {Ending::abortVote, Ending::cut, Ending::commit}) {
    PeerSession peer;
    ASSERT_EQ(peer.open(), 0);
    defineInTransaction(peer.sess());
    if (ending == Ending::cut) {
      ASSERT_EQ(peer.sess()->sessClose(peer.sess()), 0);
      // The rules are read only after the server has seen the connection end; before that an empty
      // list would prove nothing.
      ASSERT_TRUE(peer.connectionsEnded(1));
    } else {
      // The vote goes in as the client's wish and comes back as the outcome, which is why it is
      // checked again after the call.
      uint8_t vote = ending == Ending::commit ? TXN_VOTE_COMMIT : TXN_VOTE_ABORT, reason = 0;
      ASSERT_EQ(cuEndTxn(peer.sess(), &vote, &reason), 0);
      EXPECT_EQ(vote, ending == Ending::commit ? TXN_VOTE_COMMIT : TXN_VOTE_ABORT);
    }
    std::vector<peer::AccessRule> rules = peer.server().policies().accessRules("");
    if (ending != Ending::commit) {
      EXPECT_TRUE(rules.empty());
      continue;
    }
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].node, "BOB");
    EXPECT_EQ(rules[0].hl, "/");
    EXPECT_EQ(rules[0].ll, "a");
    EXPECT_EQ(rules[0].fsID, 5u);
  }
}

// Rules present at start keep their ids; new ones get ids above them.
TEST_F(PeerAccessRules, StartingRulesKeepTheirIds) {
  peer::ServerOptions serverOptions;
  peer::AccessRule rule;
  // With 40 as the highest id at the start, the rule defined below must become 41.
  rule.id = 40;
  rule.repositoryType = 11;
  rule.node = "BOB";
  serverOptions.nodePolicies[""].accessRules.push_back(rule);  // the node of a session without sign-on
  PeerSession peer(serverOptions, {});
  ASSERT_EQ(peer.open(), 0);
  defineInTransaction(peer.sess());
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(cuEndTxn(peer.sess(), &vote, &reason), 0);
  std::vector<peer::AccessRule> rules = peer.server().policies().accessRules("");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, 40u);
  EXPECT_EQ(rules[1].id, 41u);
}

// A query outside a transaction breaks the protocol: the connection ends
// with a note, never silence.
TEST_F(PeerAccessRules, QueryOutsideATransactionEndsTheConnection) {
  PeerSession peer;
  ASSERT_EQ(peer.open(), 0);
  // Only the header is filled: the length 0x10 is the whole 16 bytes, so the verb is well formed
  // and the absent transaction is the sole reason to refuse it.
  unsigned char verb[16] = {0x00, 0x10, 162, 0xA5};
  ASSERT_EQ(peer.sess()->sessSendVerb(peer.sess(), verb), 0);
  ASSERT_EQ(peer.sess()->sessFlushVerb(peer.sess()), 0);
  // Waiting for the end of the connection comes first, since the violation is noted on the
  // server's side and might not be there yet.
  ASSERT_TRUE(peer.connectionsEnded(1));
  ASSERT_EQ(peer.server().violations().size(), 1u);
  EXPECT_EQ(peer.server().violations()[0], "OptQry outside a transaction");
}

}  // namespace
