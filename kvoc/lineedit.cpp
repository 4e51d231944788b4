// The plain line reader in place of the line editor, and the HELP command.
// The editor's state is a small record; in plain mode lines are read from
// standard input as they stand.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kvoc.h"
#include "kvtypes.h"
#include "mem.h"
#include "termutil.h"
#include "trace.h"

namespace {

struct plainEditor {
  int plainLines;
};

}  // namespace

void *StartEditor(int plainLines) {
  plainEditor *editor = static_cast<plainEditor *>(KVO_CALLOC(1, sizeof(plainEditor)));
  if (editor != nullptr) editor->plainLines = plainLines;
  return editor;
}

int Edit(void *, char *buffer, int size, int) {
  std::fflush(stdout);
  buffer[0] = '\0';
  if (clUtWaitForInput(stdin) != 0) return -1;
  // The rest of an overlong line is not read as the next command.
  int result = clUtReadLine(stdin, buffer, size);
  std::clearerr(stdin);
  return result;
}

void EndEditor(void *editor) {
  if (editor != nullptr) KVO_FREE(editor);
}

int Help(int) {
  ProcessError2(RC_UNEXPECTED_ERROR, kvocCB.sess, "", nullptr, nullptr, 0, TRACE_SRC);
  return RC_UNEXPECTED_ERROR;
}
