// The administrative client's sign-on dialogue on the terminal.
#pragma once

#include <cstdint>

// Serves the login callback's events: the administrator id from standard
// input, passwords from the terminal without echo, prompts and messages on
// standard error, the server's description after the sign-on on standard
// output. Open registration is not offered. 0 to go on; 137 when no
// password can be asked for or none was typed; 173 when the terminal cannot
// be read or its input has ended.
int admcLoginCallback(uint16_t event, void *record);
