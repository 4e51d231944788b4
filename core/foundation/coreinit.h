// Start and stop of the client core: the first call of every program's
// start-up and the last call of its end (also on the way out of a fatal
// condition).
#pragma once

// 0, or 102 when the message object cannot be created.
int kvCoreInit(void);

// Undoes kvCoreInit in reverse order; afterwards no memory obtained from the
// core is valid and no message can be shown. Always 0.
int kvCoreCleanUp(void);
