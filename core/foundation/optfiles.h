// Option files and the environment: where the installation, the user and
// system options files and the logs are, and the reading of the user
// options file, the system options file with its global part and server
// stanzas, and the include/exclude file named by INCLEXCL.
//
// The object's operations optEnvVarInit, optNwEnvVarInit,
// optOpenUserOptionFile, optOpenSystemOptionFile and optProcessOptions are
// declared in options.h; this header adds the helpers around them.
#pragma once

#include "options.h"

// The kinds of optProcessOptions.
enum optFileKind : int {
  OPT_FILE_COMBINED = 0,  // an options file read in combined mode
  OPT_FILE_USER = 1,      // the user options file
  OPT_FILE_SYSTEM = 2,    // the system options file
  OPT_FILE_UPDATE = 3,    // the user options file read again after it was rewritten
};

// Longest line of an options file, the newline not counted; a longer line
// is read as several lines.
enum { OPT_LINE_SIZE = 1023 };

// out = directory, then delimiter when out and delimiter are both non-empty,
// then fileName. out holds OPT_PATH_SIZE characters; a longer name is cut.
int optBuildFullName(optionObject *obj, const char *directory, const char *fileName, const char *delimiter,
                     char *out);

// The language abbreviation (OPT_LANG_ABBREV_SIZE characters) named by the
// LANGUAGE lines of the user options file, read before the message
// repository is open. 1 when a known language was found or none was named,
// 0 when the file could not be read or the last LANGUAGE value is unknown.
int optGetLanguage(char *abbreviation);
