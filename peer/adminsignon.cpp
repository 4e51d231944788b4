// The stand-in's side of the older administrator sign-on: SignOnAsAdmin
// decoded, its password deciphered under the session key and held against
// the administrator's, answered with SignOnAsAdminResp.
#include <openssl/crypto.h>

#include "bigendian.h"
#include "cipher.h"
#include "layouts.h"
#include "nodes.h"
#include "peersession.h"
#include "verbs.h"
#include "workverbs.h"

namespace peer {

namespace {

// The text of the (offset, length) pair at pairOffset, inside the variable
// area; false when it reaches beyond the verb.
bool pairText(const Bytes &verb, size_t pairOffset, Bytes &text) {
  size_t offset = GetTwo(verb.data() + pairOffset);
  size_t length = GetTwo(verb.data() + pairOffset + 2);
  size_t start = layouts::signOnAsAdminFixedSize + offset;
  if (start + length > verb.size()) return false;
  text.assign(verb.begin() + static_cast<long>(start), verb.begin() + static_cast<long>(start + length));
  return true;
}

}  // namespace

Reply Session::signOnAsAdmin(const Verb &verb) {
  if (state_ != State::signedOn) return violation("SignOnAsAdmin before the sign-on");
  Bytes name, sealed;
  if (verb.bytes.size() < layouts::signOnAsAdminFixedSize || verb.bytes[2] == extendedFormCode ||
      !pairText(verb.bytes, 4, name) || !pairText(verb.bytes, 8, sealed))
    return violation("SignOnAsAdmin shorter than its fixed part or a text beyond the verb");
  for (size_t at = 12; at < 20; ++at)
    if (verb.bytes[at] != 0) return violation("SignOnAsAdmin with reserved bytes set");
  Bytes password = desCipher(CipherMode::decrypt, sessionKey_, signOnChainingValue(), sealed);
  std::string administrator = fromServerCodeSet(codeSet(), name);
  // The name is looked for where administrators sign on.
  bool wasAdministrator = administrator_;
  administrator_ = true;
  std::optional<Node> account = accounts().find(administrator);
  administrator_ = wasAdministrator;
  bool matches = account && !account->password.empty() &&
                 toServerCodeSet(codeSet(), upperCased(account->password)) == password;
  OPENSSL_cleanse(password.data(), password.size());
  uint8_t result = matches ? layouts::signOnAccepted : layouts::signOnNodeUnknown;
  if (matches) {
    node_ = administrator;
    administrator_ = true;
  }
  Bytes body;
  body.push_back(static_cast<unsigned char>(layouts::adminSignOnValue >> 8));
  body.push_back(static_cast<unsigned char>(layouts::adminSignOnValue));
  body.push_back(options_.authentication ? 1 : 0);
  body.push_back(result);
  return Reply{{buildShortVerb(layouts::verbSignOnAsAdminResp, body)}};
}

}  // namespace peer
