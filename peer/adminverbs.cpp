// The stand-in's side of the administrative command verb: AdmCmd decoded,
// deciphered and converted, answered with the scripted response records,
// and the commands held until the commit or rollback text.
#include <openssl/crypto.h>

#include "admin.h"
#include "layouts.h"
#include "peersession.h"
#include "workverbs.h"

namespace peer {

// Administrators sign on against their own table when the stand-in was
// given one, else against the node table.
NodeTable &Session::accounts() {
  return administrator_ && administrators_ != nullptr && !options_.administrators.empty() ? *administrators_ : nodes_;
}

void Session::rollBackHeldCommands() {
  adminLog_->settle(heldCommands_, AdminCommand::Outcome::rolledBack);
  heldCommands_.clear();
}

// The stream a console or mount session reads once it is signed on.
void Session::appendAdminStream(Reply &reply) {
  if (!administrator_) return;
  const AdminScript *stream = nullptr;
  if (sessionKind_ == layouts::sessionKindAdminConsole) stream = &options_.admin.consoleStream;
  if (sessionKind_ == layouts::sessionKindAdminMount) stream = &options_.admin.mountStream;
  if (stream == nullptr) return;
  // A stream that was never set ends at once, so no client waits on it.
  AdminScript ended;
  if (stream->records.empty() && !stream->cut) {
    AdminRecord end;
    end.kind = AdminRecord::Kind::end;
    ended.records = {end};
    stream = &ended;
  }
  for (Bytes &verb : adminResponseVerbs(*stream, codeSet())) reply.verbs.push_back(std::move(verb));
  if (stream->cut) reply.end = true;
}

Reply Session::adminCommand(const Verb &verb) {
  AdminCommandVerb sent;
  std::string error;
  if (!decodeAdmCmd(verb.bytes, sent, error)) return violation(error);
  if (state_ != State::signedOn || !administrator_ || sessionKind_ != layouts::sessionKindAdminGeneral)
    return violation("AdmCmd outside a general administrative session");
  // The client converts the text into the server's code set first and
  // enciphers it then; the stand-in undoes both in the other order.
  Bytes plain = encrypted_ ? desCipher(CipherMode::decrypt, sessionKey_, adminCommandChainingValue(), sent.text)
                           : sent.text;
  AdminCommand command;
  command.administrator = node_;
  command.text = fromServerCodeSet(codeSet(), plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  command.commit = sent.commit;
  command.confirm = sent.confirm;
  const AdminSettings &settings = options_.admin;
  std::string word = upperCased(command.text);
  word.erase(word.find_last_not_of(" \t") + 1);
  word.erase(0, word.find_first_not_of(" \t"));

  AdminScript done;
  AdminRecord end;
  end.kind = AdminRecord::Kind::end;
  if (word == settings.commitText || word == settings.rollbackText) {
    bool commit = word == settings.commitText;
    AdminCommand::Outcome outcome = commit ? AdminCommand::Outcome::committed : AdminCommand::Outcome::rolledBack;
    command.outcome = outcome;
    adminLog_->add(command);
    adminLog_->settle(heldCommands_, outcome);
    heldCommands_.clear();
    done.records = {end};
    return Reply{adminResponseVerbs(done, codeSet())};
  }

  const AdminScript *script = findAdminScript(settings.scripts, command.text);
  AdminScript unknown;
  if (script == nullptr) {
    unknown = unknownCommandAnswer(command.text);
    script = &unknown;
  }
  if (script->asksConfirmation && sent.confirm == 1) {
    command.outcome = AdminCommand::Outcome::confirmationAsked;
    adminLog_->add(command);
    end.code = layouts::endConfirmationRequested;
    done.records = {end};
    return Reply{adminResponseVerbs(done, codeSet())};
  }
  heldCommands_.push_back(adminLog_->add(command));
  if (sent.commit == 1) {
    adminLog_->settle(heldCommands_, AdminCommand::Outcome::committed);
    heldCommands_.clear();
  }
  return Reply{adminResponseVerbs(*script, codeSet()), script->cut};
}

}  // namespace peer
