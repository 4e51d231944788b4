// The backup road of one file, shared by the send benchmarks, the agent
// benchmark's client and the agent tests' client: a session on the given
// options, the file space's id from the server, and the file through
// tlBackObj and tlEnd.
#pragma once

#include <functional>
#include <string>

struct clientOptions;
struct Sess_o;

// Sets the session's options before the session is made.
using SendOptions = std::function<void(clientOptions *)>;

// Sends the file (its directory a file space the server knows) and signs
// off: the seconds of tlBackObj and tlEnd, or -1 on a failure. The memory
// pools are made and destroyed by the call.
double sendOneFile(const std::string &file, const SendOptions &configure);

// A session on the given options (compression off unless they say so),
// signed on (with fetchPolicy, fetching the node's policy set as the
// drivers need it): nullptr when it could not sign on. It makes the memory pools
// and the option object (optionObjectP); sendCloseSession signs off and
// destroys all three.
Sess_o *sendOpenSession(const SendOptions &configure, bool fetchPolicy = false);
void sendCloseSession(Sess_o *sess);
