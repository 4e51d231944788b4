// A stand-in that speaks EBCDIC (code set 22): it converts, field by field,
// the texts that the verb layouts convert and no others.
#include <gtest/gtest.h>

#include <string>

#include "codeset_tables.h"
#include "peer_dialogue_support.h"

namespace {

using dialogue::Bytes;
using dialogue::Client;

std::string ebcdic(const std::string &text) {
  std::string converted = text;
  for (char &c : converted) c = static_cast<char>(asciitoebcdic[static_cast<unsigned char>(c)]);
  return converted;
}

TEST(PeerCodeSet, SignOnTextsTravelInEbcdic) {
  peer::ServerOptions options = dialogue::standardOptions();
  options.identity.codeSet = peer::layouts::codeSetEbcdic;
  options.signOn.text = "STANDARD";
  auto server = dialogue::startServer(options);
  Client client(server->port());
  Bytes identified = client.exchange(dialogue::verb(29));
  ASSERT_GE(identified.size(), 45u);
  EXPECT_EQ(identified[5], 22);
  std::string name(identified.begin() + 45 + dialogue::two(identified, 13),
                   identified.begin() + 45 + dialogue::two(identified, 13) + dialogue::two(identified, 15));
  EXPECT_EQ(name, ebcdic("KVOPEER"));
  // The node name comes in EBCDIC and is found; the sign-on text goes out
  // in EBCDIC.
  ASSERT_TRUE(client.send(dialogue::signOn({ebcdic("ALPHA"), 4, 2})));
  ASSERT_TRUE(client.send(dialogue::signOnEnhanced()));
  client.receiveVerb();
  Bytes answer = client.receiveVerb();
  ASSERT_GE(answer.size(), 18u + 8u);
  EXPECT_EQ(answer[8], 0) << "the node is known";
  EXPECT_EQ(std::string(answer.begin() + 18, answer.begin() + 26), ebcdic("STANDARD"));
}

}  // namespace
