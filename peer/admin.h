// The stand-in's administrative side: the answers it gives to administrative
// commands, as streams of response records, and what it keeps of the
// commands it received.
//
// A scripted answer is a list of records in the stand-in's own encoding
// (layouts.h has the record layouts it guesses at) with the points at which
// the record stream is cut into AdmCmdResp verbs. Commands sent without the
// commit flag are held until the commit text, a command with the commit
// flag, the rollback text or the end of the connection.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "admintable.h"
#include "framing.h"

namespace peer {

// One response record.
struct AdminRecord {
  enum class Kind {
    text,          // type 1
    terminalText,  // type 4: for the terminal only
    headedText,    // type 3
    message,       // type 5: a server message with its number and process
    end,           // type 255: return code and count
    raw,           // bytes as they stand (unknown types, damaged records)
    table,         // type 2: a table with its end cell
  };
  Kind kind = Kind::text;
  std::string text;     // the texts; message: the message text (identifier first)
  uint32_t number = 0;  // message: the number shown after the first label
  std::string process;  // message: the string shown after the second label
  uint16_t code = 0;    // end: the command's return code
  int32_t count = 0;    // end: the count
  Bytes bytes;          // raw
  AdminTable table;     // table
};

// A scripted answer, or the stream of a console or mount session.
struct AdminScript {
  // The command it answers, upper-cased: the whole text, or a prefix when
  // it ends with '*'.
  std::string command;
  std::vector<AdminRecord> records;
  // Asked with the confirm flag set: the answer is only an end record with
  // code 1, and the command is neither run nor held.
  bool asksConfirmation = false;
  // Stream offsets at which a new AdmCmdResp verb starts; an offset given
  // twice gives a verb without data, offset 0 an empty first verb.
  std::vector<size_t> splits;
  // When set, the connection ends once this many stream bytes went out.
  bool cut = false;
  size_t cutAfter = 0;
};

struct AdminSettings {
  std::vector<AdminScript> scripts;
  // Sent after the sign-on of a console session (kind 6) and of a mount
  // session (kind 10); one without records is a lone end record.
  AdminScript consoleStream;
  AdminScript mountStream;
  std::string commitText = "COMMIT";
  std::string rollbackText = "ROLLBACK";
  // Which script the configuration file's record rows add to.
  enum class Target { none, command, console, mount } lastBegun = Target::none;
};

// One command the stand-in received, deciphered and converted.
struct AdminCommand {
  std::string administrator;
  std::string text;
  uint8_t commit = 0;
  uint8_t confirm = 0;
  enum class Outcome { pending, committed, rolledBack, confirmationAsked } outcome = Outcome::pending;
};

// Every command of every connection, in the order received.
class AdminLog {
 public:
  size_t add(const AdminCommand &command);
  // The pending commands of the commands at these indexes take the outcome.
  void settle(const std::vector<size_t> &indexes, AdminCommand::Outcome outcome);
  void setOutcome(size_t index, AdminCommand::Outcome outcome);
  std::vector<AdminCommand> commands() const;

 private:
  mutable std::mutex mutex_;
  std::vector<AdminCommand> commands_;
};

// The records in their wire form, one after the other.
Bytes encodeAdminRecords(const std::vector<AdminRecord> &records, uint8_t codeSet);
// The stream cut into AdmCmdResp verbs at the script's split points (and
// wherever a verb would grow past its 16-bit length); with cut set, only
// the verbs of the first cutAfter bytes.
std::vector<Bytes> adminResponseVerbs(const AdminScript &script, uint8_t codeSet);
// The script for the command (upper-cased, trailing blanks removed): the
// first whose command matches, else nullptr.
const AdminScript *findAdminScript(const std::vector<AdminScript> &scripts, const std::string &command);
// The stand-in's answer to a command it has no script for.
AdminScript unknownCommandAnswer(const std::string &command);

// AdmCmd as received: the text as sent (ciphertext in an encrypted
// session), the commit and confirm flags.
struct AdminCommandVerb {
  Bytes text;
  uint8_t commit = 0;
  uint8_t confirm = 0;
};
bool decodeAdmCmd(const Bytes &verb, AdminCommandVerb &command, std::string &error);

// Applies one configuration row about the administrative side (see
// config.h). false with error set for a bad row; not handled: false with
// error empty.
bool applyAdminConfigurationLine(const std::string &line, AdminSettings &settings, std::string &error);

}  // namespace peer
