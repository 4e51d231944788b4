/*
 * Turns the text of a fault rule into a FaultRule and builds the altered answers that the bad-mark
 * and too-long actions send. parseFaultRule cuts the text into fields, reads ordinal and code
 * itself, and hands the last field to parseAction, which sets the action and the one argument
 * belonging to it. actionFitsCode runs last, because it needs both the code and the action.
 * withBadMark and withLengthTooLong stand apart from the parser and work only on finished answer
 * bytes. Nothing here keeps state between calls.
 */
#include "faults.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "bigendian.h"
#include "schedules.h"

namespace peer {

namespace {

// Splits at the first two colons only, so the action field keeps its own colons:
// "1:32:contact-node=A:B" gives "1", "32" and "contact-node=A:B". Fewer colons give fewer fields,
// which parseFaultRule rejects by count.
std::vector<std::string> splitFields(const std::string &text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos || fields.size() == 2) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
}

// A decimal number without sign, within maximum.
bool parseNumber(const std::string &text, unsigned long maximum, unsigned long &value) {
  // The digit check comes first because strtoul itself would accept leading blanks and a sign, and
  // would read an empty text as 0.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoul reports overflow only through errno and never clears it, so a value left by an earlier
  // call would look like a failure here.
  errno = 0;
  value = std::strtoul(text.c_str(), nullptr, 10);
  return errno == 0 && value <= maximum;
}

bool parseHex(const std::string &text, Bytes &bytes) {
  // Two digits make one byte, so an odd count is refused, as is an empty text. "000418a5" becomes
  // the four bytes 00 04 18 a5.
  if (text.empty() || text.size() % 2 != 0 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  return true;
}

// Each branch tests the name together with its argument, so a known name with a bad argument falls
// through to the last else and gets the same error as an unknown name. A "=" with nothing behind
// it still counts as an argument: "close=" is refused although "close" is accepted. The parse
// calls in the conditions also deliver the value, into number or straight into rule.rawVerb.
bool parseAction(const std::string &text, FaultRule &rule, std::string &error) {
  size_t equals = text.find('=');
  std::string name = text.substr(0, equals);
  bool hasArgument = equals != std::string::npos;
  std::string argument = hasArgument ? text.substr(equals + 1) : "";
  unsigned long number = 0;
  if (name == "close" && !hasArgument) {
    rule.action = FaultAction::close;
  } else if (name == "reset" && !hasArgument) {
    rule.action = FaultAction::reset;
  } else if (name == "bad-mark" && !hasArgument) {
    rule.action = FaultAction::badMark;
  } else if (name == "delay" && parseNumber(argument, 600000, number)) {
    rule.action = FaultAction::delay;
    rule.delayMilliseconds = static_cast<unsigned>(number);
  } else if (name == "too-long" && (!hasArgument || parseNumber(argument, UINT32_MAX, number))) {
    // A bare "too-long" is valid, but "too-long=" is not, since parseNumber refuses the empty
    // argument.
    rule.action = FaultAction::tooLong;
    rule.announcedLength = hasArgument ? static_cast<uint32_t>(number) : 0xFFFF;
  } else if (name == "send" && parseHex(argument, rule.rawVerb)) {
    rule.action = FaultAction::sendVerb;
  } else if ((name == "answer" || name == "abort") && parseNumber(argument, 255, number)) {
    rule.action = name == "answer" ? FaultAction::answer : FaultAction::abort;
    rule.value = static_cast<uint8_t>(number);
  } else if (name == "split" && parseNumber(argument, 65536, number) && number > 0) {
    rule.action = FaultAction::splitData;
    rule.splitSize = static_cast<unsigned>(number);
  } else if (name == "cut" && parseNumber(argument, 1u << 30, number)) {
    rule.action = FaultAction::cutData;
    rule.cutAfter = static_cast<unsigned>(number);
  } else if (name == "expired" && !hasArgument) {
    rule.action = FaultAction::expired;
  } else if (name == "unknown-node" && (!hasArgument || argument == "open" || argument == "closed")) {
    rule.action = FaultAction::unknownNode;
    // Without an argument registrationOpen stays empty, which keeps "not given" distinct from
    // "closed".
    if (hasArgument) rule.registrationOpen = argument == "open";
  } else if (name == "wrong-password" && !hasArgument) {
    rule.action = FaultAction::wrongPassword;
  } else if (name == "bad-proof" && !hasArgument) {
    rule.action = FaultAction::badProof;
  } else if ((name == "contact-node" || name == "contact-from") && !argument.empty()) {
    rule.action = name == "contact-node" ? FaultAction::contactNode : FaultAction::contactFrom;
    rule.text = argument;
  } else if (name == "contact-send" && parseHex(argument, rule.rawVerb)) {
    rule.action = FaultAction::contactSend;
  } else if (name == "old-attributes" && !hasArgument) {
    rule.action = FaultAction::oldAttributes;
  } else if (name == "pair-past-verb" && !hasArgument) {
    rule.action = FaultAction::pairPastVerb;
  } else if (name == "double-answer" && !hasArgument) {
    rule.action = FaultAction::doubleAnswer;
  } else {
    error = "unknown or malformed action \"" + text + "\"";
    return false;
  }
  return true;
}

// Rules that change a decision apply to one verb code each.
bool actionFitsCode(const FaultRule &rule, std::string &error) {
  // The codes each restricted action may be paired with. A new action that is not listed here
  // falls to the default and is accepted for every code.
  std::vector<uint32_t> codes;
  switch (rule.action) {
    case FaultAction::answer:
      codes = {verbConfirm, verbSignOnAuth, verbSignOn, verbSignOnEnhanced, verbCSStartOp, verbCSResults, verbObjRtrv,
               83};
      break;
    case FaultAction::splitData: codes = {verbObjRtrv}; break;
    case FaultAction::cutData: codes = {verbObjRtrv, 83}; break;
    case FaultAction::abort: codes = {verbEndTxn}; break;
    case FaultAction::expired:
    case FaultAction::unknownNode: codes = {verbSignOn}; break;
    case FaultAction::wrongPassword:
    case FaultAction::badProof: codes = {verbSignOnAuth}; break;
    case FaultAction::contactNode:
    case FaultAction::contactFrom:
    case FaultAction::contactSend: codes = {verbCSQryPending}; break;
    case FaultAction::oldAttributes: codes = {70, 71, 96}; break;
    case FaultAction::pairPastVerb: codes = {70, 71, 96, 179}; break;
    case FaultAction::doubleAnswer: codes = {179}; break;
    default: return true;
  }
  // A rule written with "any" has an empty code, which equals none of the listed ones. So
  // "1:any:expired" is refused, while "1:any:close" has already passed through the default case.
  for (uint32_t code : codes)
    if (rule.code == code) return true;
  error = "this action does not apply to that verb code";
  return false;
}

}  // namespace

bool parseFaultRule(const std::string &text, FaultRule &rule, std::string &error) {
  std::vector<std::string> fields = splitFields(text);
  if (fields.size() != 3) {
    error = "a fault rule is ORDINAL:CODE:ACTION";
    return false;
  }
  // Everything is collected in a local rule, so the caller's rule stays untouched on each failure
  // path.
  FaultRule parsed;
  unsigned long number = 0;
  // Only one '+' is taken off. In "++5" the second one reaches parseNumber, which accepts digits
  // only.
  if (!fields[0].empty() && fields[0][0] == '+') {
    parsed.acrossConnections = true;
    fields[0].erase(0, 1);
  }
  if (!parseNumber(fields[0], UINT32_MAX, number) || number == 0) {
    error = "the ordinal must be a number from 1";
    return false;
  }
  parsed.ordinal = static_cast<unsigned>(number);
  // For "any" the code is left empty, and FaultRule::matches then accepts every verb code.
  if (fields[1] != "any") {
    if (!parseNumber(fields[1], UINT32_MAX, number)) {
      error = "the code must be a number or \"any\"";
      return false;
    }
    parsed.code = static_cast<uint32_t>(number);
  }
  if (!parseAction(fields[2], parsed, error) || !actionFitsCode(parsed, error)) return false;
  rule = parsed;
  return true;
}

// Changes the mark alone and leaves length, code and body as they were. Answers under four bytes
// are replaced by a Ping, so index 3 always exists.
Bytes withBadMark(const Bytes &answer) {
  Bytes changed = answer.size() >= shortHeaderSize ? answer : buildShortVerb(verbPing);
  changed[3] = 0xA4;
  return changed;
}

Bytes withLengthTooLong(const Bytes &answer, uint32_t announcedLength) {
  // The short form needs a length of at most 65535 and a code that fits one byte and is not 8,
  // which buildShortVerb would refuse with an exception. Everything else takes the extended form,
  // even a small length when the code is above 255.
  uint32_t code = answer.size() >= shortHeaderSize ? headerCode(answer) : verbPing;
  // Only the header goes out: the client must refuse it before reading on.
  if (announcedLength <= shortVerbMaximum && code != extendedFormCode && code <= 0xFF) {
    Bytes header = buildShortVerb(static_cast<unsigned char>(code));
    // Overwrites the true length of 4 that buildShortVerb wrote. For a Ping and 65535 the header
    // becomes FF FF 18 A5.
    SetTwo(header.data(), static_cast<uint16_t>(announcedLength));
    return header;
  }
  Bytes header = buildExtendedVerb(code);
  // The total length sits in bytes 8 to 11 of the extended header; 70000 is written there as 00 01
  // 11 70.
  SetFour(header.data() + 8, announcedLength);
  return header;
}

}  // namespace peer
