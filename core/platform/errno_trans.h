// Translation of errno values into the client's return codes.
#pragma once

// The number of entries of the translation table: errno values 0 to 500.
enum { ERRNO_TABLE_SIZE = 501 };

// The return code for the errno value that the named call failed with: 0 for
// 0, the mapped code for a known errno, 131 for any other value (logged with
// the call's name under FILEOPS). Under FILEOPS or ERROR every translation
// is traced.
int TransErrno(int errnoValue, const char *callName);
