#include "optclient.h"

cliType_t optClientKind = ctCLBackup;
