// The administrative client's program-wide state, with its start values.

#include "kvoadmc.h"

// Defines the state declared in kvoadmc.h with its values before start-up; arrays without an
// initialiser begin zeroed, so texts are empty and macro slots null.
int mode = ADM_MODE_LOOP;
int macrolevel = 0;
// Not 0, because 0 is itself a level: no macro file open.
int redirectlevel = -1;
int fileopenrc = 0;
int itemcommit = 0;
int fileout = 0;
char outfile[ADM_NAME_SIZE];
FILE *outlist = nullptr;
int batchRedirectOutput = 0;
int justdoit = 0;
int echoall = 0;
int quietmode = 0;
int commadelim = 0;
int tabdelim = 0;
int displayMode = 0;
char fullcmd[ADM_COMMAND_SIZE];
char redirectfile[ADM_NAME_SIZE];
FILE *redirectfileout = nullptr;
edEditor *editorHandle = nullptr;
Sess_o *staticSessP = nullptr;
int maxrc = 0;
FILE *incmds = nullptr;
int macrorc = 0;
// Slots run from 0 to 9, so a macrolevel of 10 is a count and not a valid index here.
char *macrocmd[ADM_MACRO_LEVELS];
FILE *inmacro[ADM_MACRO_LEVELS];
char CommitCmd[ADM_KEYWORD_SIZE];
char RollbackCmd[ADM_KEYWORD_SIZE];
