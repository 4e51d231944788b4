// Basic types shared by every part of the client.
#pragma once

#include <cstdint>

typedef int kvBool_t;
enum { bFalse = 0, bTrue = 1 };

// The return codes of the client come from one numeric space; 0 is success.
// Each later component adds the codes it produces here.
enum kvRc : int {
  RC_COMM_CLOSED = -58,
  RC_COMM_HOST_UNKNOWN = -53,
  RC_COMM_FAILURE = -50,
  RC_OK = 0,
  RC_NOTHING_FOUND = 2,
  RC_SIGNON_RESULT_BASE = 50,  // the server's refusal of a sign-on: its result plus this
  RC_PASSWORD_EXPIRED = 52,
  RC_NODE_NOT_REGISTERED = 53,
  RC_SERVER_LEVEL_TOO_LOW = 58,
  RC_REOPENED_AFTER_RESULT_19 = 69,
  RC_ABORT_BY_USER = 101,
  RC_NO_MEMORY = 102,
  RC_NOT_FOUND = 104,
  RC_DIRECTORY_MISSING = 105,
  RC_PATH_NOT_FOUND = 105,
  RC_ACCESS_DENIED = 106,
  RC_ALREADY_EXISTS = 108,
  RC_BAD_PARAMETER = 109,
  RC_WRONG_HANDLE = 110,
  RC_DISK_FULL = 111,
  RC_TRY_AGAIN = 112,
  RC_PASSWORD_OUT_OF_BOUNDS = 113,
  RC_BUSY_OBJECT = 113,  // also: a request of a kind the operation does not serve
  RC_RESTORE_BUSY = 113,       // the restore object runs an operation
  RC_COMPRESS_STATE_INVALID = 114,
  RC_AGENT_EXEC_FAILED = 115,  // the trusted agent could not be executed for another reason
  RC_TEXT_FILE_BUSY = 116,
  RC_LINK_LOOP = 118,
  RC_NAME_TOO_LONG = 119,
  RC_END_OF_LIST = 121,
  RC_ATTRIB_UNKNOWN_VERSION = 122,  // an attribute block of an unknown format
  RC_NAME_PROBLEM = 124,
  RC_NOT_A_DIRECTORY = 126,
  RC_PATH_TOO_LONG = 128,
  RC_COMPRESSED_DATA_INVALID = 129,  // no header, or codes no compressor writes
  RC_COMPRESSED_TOO_WIDE = 130,
  RC_UNEXPECTED_ERROR = 131,
  RC_RESTORE_LIST_BUSY = 131,  // the restore list is being restored
  RC_FILESPACE_UNKNOWN = 133,  // the server has no file space of that name
  RC_PROTOCOL_ERROR = 136,
  RC_AUTH_FAILURE = 137,
  RC_CANNOT_PROMPT = 137,
  RC_AGENT_NOT_VALID = 138,  // the trusted agent is not root's or lacks the set-user-id bit
  RC_CALLBACK_CONTINUE = 140,  // a callback's answer: go on
  RC_ENV_VARIABLE_NOT_SET = 144,
  RC_MEDIA_SKIPPED = 144,     // the media question was answered: skip
  RC_PATTERN_BUFFER_TOO_SMALL = 146,
  RC_PATTERN_INCOMPLETE = 147,
  RC_PATTERN_NO_SEPARATOR_AFTER = 148,
  RC_PATTERN_NO_SEPARATOR_BEFORE = 149,
  RC_STREAM_VERSION_UNSUPPORTED = 150,
  RC_READ_ERROR = 152,
  RC_OBJECT_CHANGED = 153,    // the object changed while it was sent
  RC_NO_COMPRESSOR = 154,
  RC_COMPRESSED_GREW = 155,   // the compressed data grew: sent again uncompressed
  RC_COMM_METHOD_UNSUPPORTED = 156,
  RC_CONFIRM_NO = 157,
  RC_SKIP_OBJECT = 159,       // a callback's answer: skip the object
  RC_AGENT_MISSING = 160,
  RC_AGENT_NO_ACCESS = 161,
  RC_FILESPACE_NOT_REGISTERED = 162,  // the server would not register a new file space
  RC_REMOTE_OBJECT = 163,
  RC_SYSTEM_FAILURE = 164,
  RC_WRITE_ERROR = 165,
  RC_OBJECT_TOO_LARGE = 166,
  RC_DIRECTORY_REFUSED = 167,
  RC_PASSWORD_FILE_MISSING = 168,
  RC_FILE_STATUS_TIMEOUT = 171,
  RC_SOCKET_RECORD = 172,
  RC_PATTERN_DOUBLE_BYTE_CLASS = 176,
  RC_TERMINAL_UNREADABLE = 173,
  RC_NOT_OWNER = 175,         // an object of another owner
  RC_QUOTE_ERROR = 177,
  RC_LINK_TARGET_EMPTY = 180,  // a symbolic link without a target cannot be made here
  RC_POLICY_SECOND_BACKUP_GROUP = 181,
  RC_POLICY_SECOND_ARCHIVE_GROUP = 182,
  RC_POLICY_NO_DEFAULT_CLASS = 183,
  RC_NO_BACKUP_COPY_GROUP = 184,
  RC_EXCLUDED = 185,
  RC_NO_ARCHIVE_COPY_GROUP = 186,
  RC_POLICY_NOT_FOUND = 188,  // the server holds no policy set for the node
  RC_POLICY_ARCHMC_UNKNOWN = 187,
  RC_POLICY_DIRMC_UNKNOWN = 189,
  RC_POLICY_DIRMC_NO_BACKUP_GROUP = 190,
  RC_OPTFILE_IN_FILE = 292,
  RC_AGENT_FORK_FAILED = 292,
  RC_AGENT_ENDED = 294,
  RC_AGENT_REQUEST_INVALID = 295,
  RC_AGENT_SEMAPHORES = 297,     // the agent's semaphore set cannot be created
  RC_AGENT_SEMAPHORE_SET = 298,  // it cannot be set
  RC_SCHEDULE_ACTION_INVALID = 302,  // action code above 6 in the pending schedule
  RC_SCHEDULE_MODE_SERVER_PROMPTED = 303,  // the server prompts a client that polls
  RC_SCHEDULE_MODE_UNKNOWN = 304,          // the server's scheduling mode is not known
  RC_SCHEDULE_MODE_CLIENT_POLLS = 305,     // the server expects a prompted client to poll
  RC_SCHEDULE_REFUSED = 306,         // the server answered no to CSStartOp or CSResults
  RC_CONTACT_OTHER_NODE = 307,       // the prompted contact names another node
  RC_OPTION_INVALID = 400,
  RC_OPTION_QUOTE_ERROR = 402,
  RC_USER_ALLOWED = 403,      // the user may run the program (USERS, GROUPS)
  RC_USER_NOT_ALLOWED = 404,
  RC_NO_TCPSERVERADDRESS = 405,
  RC_OPTFILE_NOT_FOUND = 406,
  RC_NODENAME_CHARACTER = 407,
  RC_NODENAME_IS_HOSTNAME = 408,
  RC_STANZA_NOT_FOUND = 409,
  RC_OPTION_BEFORE_STANZA = 410,
  RC_OPTION_PATTERN_TOO_LARGE = 411,
  RC_OPTION_PATTERN_INCOMPLETE = 412,
  RC_SERVER_OPTION_NOT_ADMINISTERED = 417,  // the server may not set this option
  RC_SERVER_OPTION_CLIENT_SET = 418,        // unforced, and the client set the option itself
  RC_INCLEXCL_FILE_NOT_FOUND = 420,
  RC_RECONNECT_FAILED = 500,  // reconnection not configured, or failed
  RC_NLS_REPOSITORY_NOT_OPENED = 610,
  RC_NLS_HEADER_NOT_READ = 611,
  RC_NLS_INVALID_CONTROL_RECORD = 612,
  RC_NLS_INVALID_NUMBER_FORMAT = 615,
  RC_EVENT_EMPTY = 616,     // the event message formats to nothing
  RC_ERROR_LOG_NOT_OPENED = 620,
  RC_ERROR_LOG_WRITE_FAILED = 621,
  RC_ERROR_LOG_NO_NAME = 622,
  RC_EVENT_TOO_LONG = 623,  // the event message is too long for the server's log
  RC_CONNECTION_ABORTED = 830,
  RC_SCHEDULE_FORK_FAILED = 901,
  RC_SCHEDULE_EXEC_FAILED = 902,
  RC_FUNCTION_NOT_SUPPORTED = 906,  // the server lacks the function asked for
  RC_READ_ONLY_FILE = 907,
  RC_DESCRIPTION_LIST_CUT = 907,  // the client answered a Confirm of the description list with no
  RC_MEDIA_WAIT = 907,        // the media question was answered: wait
  RC_MEDIA_ASK = 908,         // media answers: wait, and keep asking
  RC_MEDIA_INFORM = 909,      // wait, and only inform at later waits
  RC_MEDIA_SKIP_ASK = 910,
  RC_MEDIA_SKIP_VOLUME = 911,
  RC_MEDIA_SKIP_ALL = 912,
  RC_OTHER_CLIENT_PLATFORM = 922,  // attributes written by another client platform
  RC_DESCRIPTION_WILDCARDS = 924,  // an archive description holds wildcards
};

// Supplied by each program: called inside the core's long loops so that an
// interactive front end can serve pending user-interface events. It must
// return quickly and never call back into the core.
void SwitchProcess(void);
