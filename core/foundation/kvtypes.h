// Basic types shared by every part of the client.
#pragma once

#include <cstdint>

typedef int kvBool_t;
enum { bFalse = 0, bTrue = 1 };

// The return codes of the client come from one numeric space; 0 is success.
// Each later component adds the codes it produces here.
enum kvRc : int {
  RC_OK = 0,
  RC_NOTHING_FOUND = 2,
  RC_ABORT_BY_USER = 101,
  RC_NO_MEMORY = 102,
  RC_NOT_FOUND = 104,
  RC_ACCESS_DENIED = 106,
  RC_ALREADY_EXISTS = 108,
  RC_BAD_PARAMETER = 109,
  RC_WRONG_HANDLE = 110,
  RC_DISK_FULL = 111,
  RC_TRY_AGAIN = 112,
  RC_TEXT_FILE_BUSY = 116,
  RC_LINK_LOOP = 118,
  RC_NAME_TOO_LONG = 119,
  RC_END_OF_LIST = 121,
  RC_UNEXPECTED_ERROR = 131,
  RC_PROTOCOL_ERROR = 136,
  RC_AUTH_FAILURE = 137,
  RC_PATTERN_BUFFER_TOO_SMALL = 146,
  RC_PATTERN_INCOMPLETE = 147,
  RC_PATTERN_NO_SEPARATOR_AFTER = 148,
  RC_PATTERN_NO_SEPARATOR_BEFORE = 149,
  RC_REMOTE_OBJECT = 163,
  RC_SYSTEM_FAILURE = 164,
  RC_OBJECT_TOO_LARGE = 166,
  RC_FILE_STATUS_TIMEOUT = 171,
  RC_PATTERN_DOUBLE_BYTE_CLASS = 176,
  RC_QUOTE_ERROR = 177,
  RC_OPTFILE_IN_FILE = 292,
  RC_OPTION_INVALID = 400,
  RC_OPTION_QUOTE_ERROR = 402,
  RC_NO_TCPSERVERADDRESS = 405,
  RC_OPTFILE_NOT_FOUND = 406,
  RC_NODENAME_CHARACTER = 407,
  RC_NODENAME_IS_HOSTNAME = 408,
  RC_STANZA_NOT_FOUND = 409,
  RC_OPTION_BEFORE_STANZA = 410,
  RC_OPTION_PATTERN_TOO_LARGE = 411,
  RC_OPTION_PATTERN_INCOMPLETE = 412,
  RC_INCLEXCL_FILE_NOT_FOUND = 420,
  RC_NLS_REPOSITORY_NOT_OPENED = 610,
  RC_NLS_HEADER_NOT_READ = 611,
  RC_NLS_INVALID_CONTROL_RECORD = 612,
  RC_NLS_INVALID_NUMBER_FORMAT = 615,
  RC_ERROR_LOG_NOT_OPENED = 620,
  RC_ERROR_LOG_WRITE_FAILED = 621,
  RC_ERROR_LOG_NO_NAME = 622,
};

// Supplied by each program: called inside the core's long loops so that an
// interactive front end can serve pending user-interface events. It must
// return quickly and never call back into the core.
void SwitchProcess(void);
