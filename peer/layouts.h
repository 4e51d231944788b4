// The stand-in's choices for what the client's verb layouts leave open on
// the server's side. Every value here is a guess at what a storage server
// sends; the client reads these fields but does not define them. Each
// constant says which field it fills and why it was chosen.
#pragma once

#include <cstdint>

namespace peer::layouts {

// IdentifyResp: the variable area holds the server name first, then the
// platform text; the client reads both through their pairs, so the order is
// free. Server code set: 21 (ASCII) unless the stand-in is told to speak 22
// (EBCDIC); then it converts, field by field, the texts the verb layouts
// convert: node and owner names and the sign-on texts, never object names,
// descriptions or attribute blocks.
constexpr uint8_t codeSetAscii = 21;
constexpr uint8_t codeSetEbcdic = 22;

// SignOnResp byte 9: the client takes 1 as open and anything else as
// closed; the stand-in sends 2 for closed, as the other yes/no bytes do.
constexpr uint8_t registrationOpen = 1;
constexpr uint8_t registrationClosed = 2;

// SignOnResp byte 8: results the client maps to its own codes by adding 50.
constexpr uint8_t signOnAccepted = 0;
constexpr uint8_t signOnPasswordExpired = 2;  // client result 52
constexpr uint8_t signOnNodeUnknown = 3;      // client result 53
constexpr uint8_t signOnAcceptedAfterLoss = 19;  // accepted; the client sets its result-19 flag

// SignOnEResp: result 0 accepts; the event vector (125 bytes, one bit per
// message number 14000 to 14999) sits at offset 0 of the variable area; the
// 16 bytes behind the time-out are sent as zero.
constexpr uint8_t enhancedAccepted = 0;
constexpr unsigned eventVectorLength = 125;

// AuthResult byte 11: 1 accepts; the stand-in sends 0 to reject.
constexpr uint8_t authenticationAccepted = 1;
constexpr uint8_t authenticationRejected = 0;

// SignOnAuth from the server: the data start at offset 0 of the variable
// area, like the client's.

// ConfirmResp byte 4: 1 is yes.
constexpr uint8_t confirmYes = 1;

// EndTxn votes (fixed by the client) and the stand-in's own abort reasons.
// The client hands a reason back to its caller as a result code, so the
// reasons below reuse the client's result codes of the same meaning.
constexpr uint8_t voteCommit = 1;
constexpr uint8_t voteAbort = 2;
constexpr uint8_t reasonWrongPassword = 137;     // VerUpd: the old password does not match
constexpr uint8_t reasonPasswordOutOfBounds = 113;  // VerUpd, OpenReg: 0 or more than 64 characters
constexpr uint8_t reasonRegistrationClosed = 53;  // OpenReg while registration is closed
constexpr uint8_t reasonNodeExists = 19;          // OpenReg of a node already registered
constexpr uint8_t reasonNoNode = 2;               // VerUpd of a node no longer in the table
constexpr uint8_t reasonMountNeeded = 9;          // an insert's destination volume is not mounted
constexpr uint8_t mountWaitServerWaits = 2;       // the insert's mount-wait byte: the server may wait

// Abort reasons of the object store. Where the client has a result code of
// the same meaning it is reused; the others are the stand-in's own, from 30.
constexpr uint8_t reasonNoMatch = 2;                 // a query that matched nothing
constexpr uint8_t reasonFileSpaceUnknown = 133;      // a work verb names a file space the node lacks
constexpr uint8_t reasonNoBackupCopyGroup = 184;     // a backup verb names a class or copy group not in the set
constexpr uint8_t reasonNoArchiveCopyGroup = 186;    // the same for ArchIns
constexpr uint8_t reasonTooManyObjects = 30;         // more work verbs than SignOnResp allowed (key 25)
constexpr uint8_t reasonDataWithoutObject = 31;      // Data or ExtendedData not behind BackIns or ArchIns
constexpr uint8_t reasonDataNotAgreed = 32;          // ExtendedData without large buffers, or data over the size
constexpr uint8_t reasonNoActiveVersion = 33;        // BackUpd, BackDel, BackRebind, BackRename of no such object
constexpr uint8_t reasonNameTaken = 34;              // BackRename onto an object that exists
constexpr uint8_t reasonArchiveUnknown = 35;         // ArchDel of an id the node does not have
constexpr uint8_t reasonStoreWriteFailed = 36;       // the journal could not be written
constexpr uint8_t reasonFileSpaceExists = 19;        // FSAdd of a name the node has already
constexpr uint8_t reasonDeleteNotAllowed = 37;       // FSDel or ArchDel that SignOnResp's delete rights refuse

// Data bytes one data verb may carry: Data without large buffers, and
// ExtendedData once both sides agreed on large buffers at sign-on (server
// function bit 5, client function bit 7).
constexpr unsigned dataVerbMaximum = 32764;
constexpr unsigned extendedDataMaximum = 65536;
constexpr unsigned functionLargeBuffers = 5;
constexpr unsigned clientFunctionLargeBuffers = 7;

// Restore-order key of a stored object: volume 1, 0, the data's offset in
// the data file (high and low word), the id's low word; so a restore in key
// order reads the data file front to back.
constexpr uint32_t restoreOrderVolume = 1;

// Object ids: from a sequence number n, low word n and high word n / 2, so
// that every id after the first has a non-zero high word.

// Session kinds in which a node whose password has expired may sign on: the
// password-change sessions (node and administrator update verifier).
constexpr uint8_t sessionKindOpenRegistration = 2;
constexpr uint8_t sessionKindNodeUpdateVerifier = 3;
constexpr uint8_t sessionKindAdminUpdateVerifier = 8;

// SignOn byte 10: 2 is a node sign-on, the only kind that sends
// SignOnEnhanced; 1 an administrator's. Administrators sign on against the
// table of administrators; a stand-in given none takes them from the node
// table.
constexpr uint8_t signOnKindNode = 2;
constexpr uint8_t signOnKindAdministrator = 1;

// Function-map bit of the later protocol level (enhanced sign-on).
constexpr unsigned functionLaterLevel = 6;

constexpr unsigned passwordMaximum = 64;
constexpr unsigned contactMaximum = 255;

// ---- Scheduling ----------------------------------------------------------
// CSQryPendResp bytes 4 to 7, which the client does not read: sent as zero.
// Value A (bytes 19 to 22): the minutes until the schedule's window opens, 0
// once it is open; value B (bytes 23 to 26): the window's length in minutes.
// The client only carries both to its scheduler.
constexpr uint32_t pendingReserved = 0;
// A schedule listing ends with EndTxn vote abort, reason 2: the list is
// complete and the transaction the client opened for it changed nothing.
constexpr uint8_t reasonListComplete = 2;
// ConfirmResp to CSStartOp and CSResults once the window has passed.
constexpr uint8_t confirmNo = 2;
// CSQryPending bytes 8 to 11: 1 asks for a contact on the client's listener.
constexpr uint32_t promptedMode = 1;

// ---- Option set, policy set, event log and access rules ----

// PSQryResp: the policy data sit at offset 0 of the variable area, which
// begins at 8. OptQryResp: one record of option items at offset 0 of the
// variable area, which begins at 20; bytes 8 to 19, which the client does
// not read, are zero.
constexpr unsigned psQryRespArea = 8;
constexpr unsigned optQryRespArea = 20;

// EndTxn reason when the node has no policy set or no option set: 2, which
// the client reads as "nothing found".
constexpr uint8_t reasonNothingFound = 2;
// AuthDel of a rule id the node does not hold: the same reason.
constexpr uint8_t reasonNoAccessRule = reasonNothingFound;

// AuthDef and AuthQryResp byte 4 (8): the repository type.
constexpr uint8_t repositoryArchive = 10;
constexpr uint8_t repositoryBackup = 11;

// ---- File spaces and queries ----

// FSQryResp: the variable area begins at 53; bytes 37 to 52, which the
// client does not read, are zero.
constexpr unsigned fsQryRespArea = 53;

// The query answers' bytes the client does not read (the media class
// aside, which it traces) are zero; the media class is 16, "fixed". The
// flag byte is 1. The second date of a backup version is its deactivation
// date, of an active version and of every archive copy year 65535 (none).
constexpr uint8_t mediaClassFixed = 16;
constexpr uint8_t answerFlag = 1;

// ArchDescQryResp: the variable area begins at 44; the 32-bit value is the
// number of copies with that description, the second text the owner's
// node, the date the newest copy's insertion date, the byte 0.
constexpr unsigned archDescQryRespArea = 44;

// The object stream that answers ObjRtrv: per id BeginObjData (80; the id's
// high and low word at 4 and 8), the stored bytes in Data or ExtendedData
// verbs, EndObjData (81; the id at 4 and 8, the reason at 12), then EndTxn
// commit. Ids the node does not hold in the selected repository are left
// out of the stream.
constexpr uint32_t verbBeginObjData = 80;
constexpr uint32_t verbEndObjData = 81;
constexpr unsigned beginObjDataSize = 12;
constexpr unsigned endObjDataSize = 13;
constexpr uint8_t objDataComplete = 0;
constexpr uint8_t objDataNone = 5;       // the object has no data
constexpr uint8_t objDataMediaWait = 9;  // the object's volume is not mounted
constexpr unsigned objRtrvFixedSize = 10;
constexpr uint8_t repositoryAll = 1;
constexpr uint8_t repositoryAnyMatch = 12;

// ---- Administrative commands ----

// Session kinds of administrators: 7 sends commands; 6 (console) and 10
// (mount) send none and only read the stream the server sends after the
// sign-on.
constexpr uint8_t sessionKindAdminConsole = 6;
constexpr uint8_t sessionKindAdminGeneral = 7;
constexpr uint8_t sessionKindAdminMount = 10;

// Response records, numbers big-endian. Types 1 (text) and 4 (text for the
// terminal): type, 16-bit length, text. Type 3: type, 10 bytes the client
// does not read (sent as zero), 16-bit length, text. Texts go in the
// server's code set.
constexpr uint8_t recordText = 1;
constexpr uint8_t recordTable = 2;
constexpr uint8_t recordHeadedText = 3;
constexpr uint8_t recordTerminalText = 4;
constexpr unsigned headedTextReserved = 10;
// Type 5, a server message: type, 4 bytes not read (zero), the 32-bit
// number, 7 bytes not read (zero), nine 16-bit (offset, length) references
// into the data area behind them. The stand-in fills reference 2 (the
// process) and reference 9 (the message text) and leaves the others empty;
// the strings go as they stand, since the client does not convert them.
constexpr uint8_t recordMessage = 5;
constexpr unsigned messageFixedSize = 52;
constexpr unsigned messageProcessReference = 2;
constexpr unsigned messageTextReference = 9;
// Type 255: type, 16-bit return code, signed 32-bit count.
constexpr uint8_t recordEnd = 255;
// End-record codes: 1 asks the client to confirm the command.
constexpr uint16_t endConfirmationRequested = 1;
// A command the stand-in has no script for: a message record with this
// identifier and end code 3.
constexpr char unknownCommandIdentifier[] = "ERW2017E";
constexpr uint16_t endUnknownCommand = 3;

// AdmCmd: 16-bit text offset (in the area behind byte 10) and length, the
// commit and the confirm byte; the text is enciphered under the session key
// from protoconst::adminCommandChainingValue in an encrypted session.
constexpr unsigned admCmdFixedSize = 10;
constexpr uint32_t verbAdmCmd = 240;

// The older administrator sign-on, SignOnAsAdmin (39), and its answer (40).
// A guess at what the server sends: bytes 4-5 the value the client keeps as
// its key 49 (the stand-in sends 1), byte 6 the authentication setting,
// byte 7 the result (0 accepted, 3 an unknown administrator or a password
// that does not match).
constexpr uint32_t verbSignOnAsAdmin = 39;
constexpr uint32_t verbSignOnAsAdminResp = 40;
constexpr uint32_t signOnAsAdminFixedSize = 20;
constexpr uint16_t adminSignOnValue = 1;
constexpr uint32_t verbAdmCmdResp = 241;

}  // namespace peer::layouts
