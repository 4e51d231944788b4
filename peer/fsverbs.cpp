/*
 * Decodes the file-space verbs, stages changes in the session's open transaction and answers
 * queries. An add, update or delete becomes a FileSpaceWork at the end of the transaction's list
 * and gets no reply of its own; applyFileSpaceWork later carries the list out on store_ in the
 * order received. FSQry goes another way: it drops the open transaction and returns its whole
 * answer at once. Malformed or misplaced verbs end in violation, whereas a delete without the
 * right only fails the transaction.
 */
#include "fsverbs.h"

#include <algorithm>

#include "bigendian.h"
#include "layouts.h"
#include "peersession.h"
#include "queries.h"
#include "workverbs.h"

namespace peer {

namespace {

// Sizes of the fixed parts, which are also the offsets where the text areas begin. Each follows
// from the last field: in FSAdd the capacity starts at 27 and takes 8 bytes, giving 35, and in
// FSUpd it starts at 31, giving 39.
constexpr size_t fsAddArea = 35;
constexpr size_t fsUpdArea = 39;
constexpr size_t fsDelSize = 9;
constexpr size_t fsQryArea = 12;

// Joins two 32-bit halves, high half first, so 00 00 00 01 00 00 00 00 reads as 4294967296. The
// cast has to come before the shift, as shifting a 32-bit value by 32 is undefined. There is no
// bounds check: the caller must have made sure that eight bytes follow at.
uint64_t eight(const Verb &verb, size_t at) {
  return (static_cast<uint64_t>(GetFour(verb.bytes.data() + at)) << 32) | GetFour(verb.bytes.data() + at + 4);
}

// fixedPartPresent must come first, because the reads at fixed offsets further down do not check
// the size themselves. Name and type are converted from the session's code set, while information
// is kept as the raw bytes received.
bool decodeFSAdd(const Verb &verb, uint8_t codeSet, FileSpaceWork &work, std::string &error) {
  Bytes name, type;
  if (!fixedPartPresent(verb.bytes, fsAddArea, "FSAdd", error)) return false;
  if (!readText(verb.bytes, 4, fsAddArea, name) || !readText(verb.bytes, 8, fsAddArea, type) ||
      !readText(verb.bytes, 12, fsAddArea, work.space.information))
    return failWith(error, "FSAdd text outside the verb");
  work.kind = FileSpaceWork::Kind::add;
  work.space.name = fromServerCodeSet(codeSet, name);
  work.space.type = fromServerCodeSet(codeSet, type);
  work.space.delimiter = verb.bytes[16];
  work.space.status = GetTwo(verb.bytes.data() + 17);
  work.space.occupancy = eight(verb, 19);
  work.space.capacity = eight(verb, 27);
  return true;
}

// All fields are decoded whatever the mask says, and the mask travels along with them in the
// update. The file space is named by its id at offset 4, so name here is part of the change and
// does not select the target.
bool decodeFSUpd(const Verb &verb, uint8_t codeSet, FileSpaceWork &work, std::string &error) {
  Bytes name, type;
  if (!fixedPartPresent(verb.bytes, fsUpdArea, "FSUpd", error)) return false;
  if (!readText(verb.bytes, 10, fsUpdArea, name) || !readText(verb.bytes, 14, fsUpdArea, type) ||
      !readText(verb.bytes, 18, fsUpdArea, work.update.information))
    return failWith(error, "FSUpd text outside the verb");
  work.kind = FileSpaceWork::Kind::update;
  work.id = GetFour(verb.bytes.data() + 4);
  work.update.mask = GetTwo(verb.bytes.data() + 8);
  work.update.name = fromServerCodeSet(codeSet, name);
  work.update.type = fromServerCodeSet(codeSet, type);
  work.update.delimiter = verb.bytes[22];
  work.update.occupancy = eight(verb, 23);
  work.update.capacity = eight(verb, 31);
  return true;
}

bool decodeFSDel(const Verb &verb, FileSpaceWork &work, std::string &error) {
  if (!fixedPartPresent(verb.bytes, fsDelSize, "FSDel", error)) return false;
  work.kind = FileSpaceWork::Kind::remove;
  work.id = GetFour(verb.bytes.data() + 4);
  work.selector = verb.bytes[8];
  // Other selectors are refused while decoding, so staged deletes carry one of these three values
  // and deleteAllowed has no further case to handle.
  if (work.selector != fileSpaceDeleteAll && work.selector != fileSpaceDeleteArchive &&
      work.selector != fileSpaceDeleteBackup)
    return failWith(error, "FSDel repository " + std::to_string(work.selector) + " is not served");
  return true;
}

}  // namespace

// Relies on the four request codes being consecutive, 176 to 179. The response code 180 lies
// outside the range.
bool isFileSpaceVerb(uint32_t code) { return code >= verbFSAdd && code <= verbFSQry; }

bool decodeFileSpaceWork(const Verb &verb, uint8_t codeSet, FileSpaceWork &work, std::string &error) {
  // Decoding goes into a local value that is moved out only on success, so a failed verb leaves
  // the caller's work as it was.
  FileSpaceWork decoded;
  bool ok = false;
  switch (verb.code) {
    case verbFSAdd: ok = decodeFSAdd(verb, codeSet, decoded, error); break;
    case verbFSUpd: ok = decodeFSUpd(verb, codeSet, decoded, error); break;
    case verbFSDel: ok = decodeFSDel(verb, decoded, error); break;
    // FSQry ends up here although isFileSpaceVerb accepts it, which is why fileSpaceVerb has to
    // branch off queries before decoding.
    default: return failWith(error, "not a file-space change");
  }
  if (ok) work = std::move(decoded);
  return ok;
}

bool decodeFSQry(const Verb &verb, uint8_t codeSet, FileSpaceQuery &query, std::string &error) {
  Bytes node, pattern;
  if (!fixedPartPresent(verb.bytes, fsQryArea, "FSQry", error)) return false;
  if (!readText(verb.bytes, 4, fsQryArea, node) || !readText(verb.bytes, 8, fsQryArea, pattern))
    return failWith(error, "FSQry text outside the verb");
  // Only the node name is upper-cased. The pattern keeps its case, so matching sees it as the
  // client sent it apart from the code set conversion.
  query.node = upperCased(fromServerCodeSet(codeSet, node));
  query.pattern = fromServerCodeSet(codeSet, pattern);
  return true;
}

// The offsets must stay in step with layouts::fsQryRespArea. As in the decoders, information
// passes through without conversion while name and type are put into the session's code set.
Bytes encodeFSQryResp(uint8_t codeSet, const FileSpace &space) {
  VerbBuilder verb(static_cast<unsigned char>(verbFSQryResp), layouts::fsQryRespArea);
  verb.addText(4, toServerCodeSet(codeSet, space.name));
  SetFour(verb.at(8), space.id);
  verb.addText(12, toServerCodeSet(codeSet, space.type));
  verb.addText(16, space.information);
  *verb.at(20) = space.delimiter;
  SetTwo(verb.at(21), space.status);
  // Copies the whole of backupStart, which has the seven bytes from 23 to 29; the completion date
  // starts right behind at 30.
  std::copy(space.backupStart.begin(), space.backupStart.end(), verb.at(23));
  std::copy(space.backupComplete.begin(), space.backupComplete.end(), verb.at(30));
  return verb.finish();
}

// ---- the session's side ----------------------------------------------------------

// Deleting a repository's data needs the delete right SignOnResp gave.
bool Session::deleteAllowed(uint8_t selector) const {
  bool archive = options_.signOn.archiveDelete == 1, backup = options_.signOn.backupDelete == 1;
  if (selector == fileSpaceDeleteArchive) return archive;
  if (selector == fileSpaceDeleteBackup) return backup;
  // What remains is the selector for both repositories, and it needs both rights. With the archive
  // right alone, an archive delete passes and a delete of everything is refused.
  return archive && backup;
}

Reply Session::fileSpaceVerb(const Verb &verb, const VerbEffects &effects) {
  if (verb.code == verbFSQry) return fileSpaceQuery(verb, effects);
  FileSpaceWork work;
  std::string error;
  // Decoding precedes the state checks, so a malformed verb is reported as such even before
  // sign-on or outside a transaction.
  if (!decodeFileSpaceWork(verb, codeSet(), work, error)) return violation(error);
  if (state_ != State::signedOn) return violation("a file-space verb before the sign-on completed");
  if (!transaction_) return violation("a file-space verb outside a transaction");
  // Once the transaction has failed, later changes are still checked for form but dropped, and the
  // first failure's reason is kept.
  if (transaction_->failure != 0) return {};
  if (work.kind == FileSpaceWork::Kind::remove && !deleteAllowed(work.selector)) {
    // The right is checked when the verb arrives, not at commit. The client gets no reply to the
    // verb itself, and the refused change is never staged.
    failTransaction(layouts::reasonDeleteNotAllowed);
    return {};
  }
  transaction_->fileSpaceWork.push_back(std::move(work));
  transaction_->takesData = false;
  return {};
}

// The staged file-space changes, in order; the reason of the first that
// cannot be made ends the rest.
uint8_t Session::applyFileSpaceWork() {
  // Needs an open transaction. Nothing is rolled back in this loop: if the third of four changes
  // gives a reason, the first two have already gone to store_ and the fourth is not tried.
  for (FileSpaceWork &work : transaction_->fileSpaceWork) {
    uint8_t reason = 0;
    switch (work.kind) {
      case FileSpaceWork::Kind::add: reason = store_.registerFileSpace(node_, work.space); break;
      case FileSpaceWork::Kind::update: reason = store_.updateFileSpace(node_, work.id, work.update, now()); break;
      case FileSpaceWork::Kind::remove: reason = store_.deleteFileSpace(node_, work.id, work.selector); break;
    }
    if (reason != 0) return reason;
  }
  return 0;
}

// FSQry ends the transaction the client opened for it: the answers, then
// EndTxn commit, or abort with reason 2 when nothing matched.
Reply Session::fileSpaceQuery(const Verb &verb, const VerbEffects &effects) {
  FileSpaceQuery query;
  std::string error;
  if (!decodeFSQry(verb, codeSet(), query, error)) return violation(error);
  if (state_ != State::signedOn) return violation("FSQry before the sign-on completed");
  // Comes after both checks, so a query that ends in a violation does not discard the transaction
  // here. Staged changes that were not yet applied are not carried into the query.
  discardTransaction();
  // An empty node in the query stands for the node of this session.
  std::vector<FileSpace> spaces = store_.fileSpaces(query.node.empty() ? node_ : query.node);
  std::sort(spaces.begin(), spaces.end(), [](const FileSpace &a, const FileSpace &b) { return a.name < b.name; });
  Reply reply;
  for (const FileSpace &space : spaces) {
    if (!wildMatch(query.pattern, space.name)) continue;
    reply.verbs.push_back(encodeFSQryResp(codeSet(), space));
    // The size is 1 only just after the first match was added, so both effects touch the first
    // answer alone. Stretching comes before doubling, so with both set the duplicate carries the
    // stretched name pair too. The 4 is the offset where encodeFSQryResp puts the name.
    if (effects.pairPastVerb && reply.verbs.size() == 1) stretchPairPastVerb(reply.verbs.back(), 4);
    if (effects.doubleAnswer && reply.verbs.size() == 1) reply.verbs.push_back(reply.verbs.back());
  }
  // The argument is worked out before push_back adds it, so empty() speaks of the answers alone.
  // Two matching file spaces give three verbs, and no match gives a single EndTxn with vote abort.
  reply.verbs.push_back(reply.verbs.empty() ? encodeEndTxn(layouts::voteAbort, layouts::reasonNoMatch)
                                            : encodeEndTxn(layouts::voteCommit, 0));
  return reply;
}

}  // namespace peer
