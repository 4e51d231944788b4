// The program's client kind, which the option object keeps and the message
// layer reads. A process without an option object uses optClientKind, which
// starts as ctCLBackup.
#pragma once

#include <cstdint>

enum cliType_t : int32_t {
  ctCLBackup = 0,
  ctCLAdmin = 1,
  ctGUIBackup = 2,
  ctGUIAdmin = 3,
  ctGUISched = 4,
  ctCLAPI = 5,
  ctCLSpaceMGT = 6,
};

extern cliType_t optClientKind;

// The kind in force: the process's option object's (optionObjectP) when it
// has one, else optClientKind.
cliType_t optCurrentClientKind(void);
