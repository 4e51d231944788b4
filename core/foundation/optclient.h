// The program's client kind, which the option object keeps and the message
// layer reads. Until the option object exists the program (or a test) sets
// optClientKind here; it starts as ctCLBackup.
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
