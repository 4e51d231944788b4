// The administrative client: the program-wide state that its start-up,
// command loop and response printing share, and the routines between them.
//
// Output of the client goes through OutText: redirect flag 1 marks the
// output of a command (echo, server answers, listings), which a redirection
// catches; flag 0 the client's own notices, which never go to a redirection
// file.
#pragma once

#include <cstddef>
#include <cstdio>

struct Sess_o;
struct edEditor;

enum {
  ADM_MODE_ONESHOT = 0,
  ADM_MODE_LOOP = 1,
  ADM_MODE_CONSOLE = 2,
  ADM_MODE_MOUNT = 3,
  ADM_MACRO_LEVELS = 10,
  ADM_NAME_SIZE = 101,       // output and redirection file names: 100 characters
  ADM_COMMAND_SIZE = 1500,   // fullcmd: 1,499 characters
  ADM_KEYWORD_SIZE = 30,     // commit and rollback commands
  ADM_OUTMSG_SIZE = 1552,    // one formatted message line
};

// Program-wide state.
extern int mode;                  // ADM_MODE_*
extern int macrolevel;            // open macro files, 0 to 10
extern int redirectlevel;         // macro level of the active redirection; -1 none
extern int fileopenrc;            // result of opening the output file: 0 or 8
extern int itemcommit;            // 1: every command commits by itself, also in macros
extern int fileout;               // 1 while the output file is open
extern char outfile[ADM_NAME_SIZE];
extern FILE *outlist;             // the open output file
extern int batchRedirectOutput;   // 1: all output counts as redirected
extern int justdoit;              // 1: the server is never asked to request confirmation
extern int echoall;               // 1: every command is echoed
extern int quietmode;             // 1: OutText writes nothing to the terminal
extern int commadelim;
extern int tabdelim;
extern int displayMode;           // 0 automatic, 1 table, 2 list
extern char fullcmd[ADM_COMMAND_SIZE];
extern char redirectfile[ADM_NAME_SIZE];
extern FILE *redirectfileout;
extern edEditor *editorHandle;
extern Sess_o *staticSessP;
extern int maxrc;                 // highest return code so far: the exit status
extern FILE *incmds;              // standard input or the innermost macro file
extern int macrorc;               // highest return code of the current macro run
extern char *macrocmd[ADM_MACRO_LEVELS];
extern FILE *inmacro[ADM_MACRO_LEVELS];
extern char CommitCmd[ADM_KEYWORD_SIZE];
extern char RollbackCmd[ADM_KEYWORD_SIZE];

// Start-up, switches and output.
int admcMain(int argc, char **argv);
int ProcessAllOptions(int argc, char **argv);
int ParseCommandLine(int argc, char **argv);
int ValidateParam(const char *text, const char *keyword, int minimum, int takesValue, int maximum);
void DisplayOptionErrMsg(int rc, int lineNumber, const char *keyword, const char *lineText, const char *fileName);
int OpenOutputFile(const char *fileName);
void OutMsg(unsigned msgNum, int redirect, ...);
// The same with the redirect flag first, so that NL_CHECKED can check the
// message's inserts: OutMsgFlagged(0, NL_CHECKED(8020, name)).
void OutMsgFlagged(int redirect, unsigned msgNum, ...);
void OutText(const char *text, int redirect);
void DisplayProcessingOptions(void);
int EstablishServerSession(Sess_o *sess);
void CloseServerSession(Sess_o *sess);
void InitializeSessionValues(Sess_o *sess);
void DisplayErrorMessage(int rc);
// The text of a keyword message (a switch, a command word, yes or no),
// cut to size bytes.
void admcKeywordText(unsigned msgNum, char *text, size_t size);
// The message DisplayErrorMessage shows for a return code; 0 for none.
unsigned admcMessageOfCode(int rc);
void UpperCase(char *text);
int ConsoleModeProcessing(Sess_o *sess);
int MountModeProcessing(Sess_o *sess);
int InitializeEnvironment(void);
void SetBreakHandler(void);
void BreakHandler(int signal);
[[noreturn]] void ExitClient(Sess_o *sess, int code);
[[noreturn]] void ExitClient2(Sess_o *sess, int code);
[[noreturn]] void ExitProgram(int code);
void ConvertFileName(char *fileName);
// Nonzero while a noted SIGINT waits for its safe point.
int admcInterruptPending(void);
// Runs the interrupt's end when SIGINT was noted: an empty line, message
// 8035 and ExitClient with maxrc. Called where the program may end.
void admcSafePoint(void);

// The command loop, macros and redirection.
void CommandModeProcessing(Sess_o *sess);
int ProcessCommand(Sess_o *sess, char *command, int show);
int ProcessMacro(const char *macroCommand);
int SendCommandToServer(Sess_o *sess, char *text, int show, int confirm);
void GetAToken(char *output, const char *text, int n, int size);
int ParseString(char *output, const char *input);
