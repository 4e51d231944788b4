// The file-space registration a front end makes before a backup, shared by
// the driver tests and the benchmarks: the file space's record (its name, an
// empty type and information, '/' as the delimiter) through fsCheckAdd,
// which sets the specification's fsID. 0 or fsCheckAdd's error.
#pragma once

#include <cstdio>

#include "corrtable.h"
#include "fsregister.h"

inline int registerFileSpace(Sess_o *sess, const char *fileSpace, fileSpec_t *spec) {
  char name[FS_NAME_BUFFER_SIZE] = {};
  char type[FS_TYPE_BUFFER_SIZE] = {};
  unsigned char information[CT_INFORMATION_SIZE] = {};
  std::snprintf(name, sizeof name, "%s", fileSpace);
  fsRecord record{};
  record.name = name;
  record.type = type;
  record.information = information;
  record.delimiter = '/';
  return fsCheckAdd(sess, &record, spec);
}
