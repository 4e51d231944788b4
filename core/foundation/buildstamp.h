// Build date and time of this build ("Mmm dd yyyy", "hh:mm:ss"). The agent
// refuses a client whose stamps differ from its own.
#pragma once

extern const char BUILDDATE[];
extern const char BUILDTIME[];
