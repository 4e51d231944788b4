// The backup road of one file, shared by the send benchmarks, the agent
// benchmark's client and the agent tests' client: a session on the given
// options, the file space's id from the server, and the file through
// tlBackObj and tlEnd.
#pragma once

#include <functional>
#include <string>

struct clientOptions;

// Sets the session's options before the session is made.
using SendOptions = std::function<void(clientOptions *)>;

// Sends the file (its directory a file space the server knows) and signs
// off: the seconds of tlBackObj and tlEnd, or -1 on a failure. The memory
// pools are made and destroyed by the call.
double sendOneFile(const std::string &file, const SendOptions &configure);
