// Helpers the fuzz programs share.
#pragma once

// On the first call, makes a private directory /tmp/<prefix>.XXXXXX and
// makes it the working directory (the inputs are written there as files);
// aborts when that fails.
void enterPrivateFuzzDirectory(const char *prefix);
