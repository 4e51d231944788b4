// The command-line client's own terminal dialogue: the paging prompt of
// listings, the screen size, the countdown while the scheduler waits, and
// SET PASSWORD.

#include <cstdio>
#include <cstring>

#include "kvoc.h"
#include "kvtypes.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "nls.h"
#include "options.h"
#include "prompts.h"
#include "psutil.h"
#include "signon.h"
#include "termutil.h"
#include "timers.h"

// Lets the user steer long output and waits: listings stop for an answer once enough lines are
// out, a countdown can be ended with Q, and password operands are passed on for the change.
// RC_ABORT_BY_USER carries a wish to stop back to the caller. The choice to page no more is kept
// in kvocCB, so later calls see it too.
int CheckPrompt(int *lineCounter, int *pageFlag, int *continuousFlag) {
  const clientOptions *values = optionObjectP != nullptr ? optionObjectP->options : nullptr;
  // 1.
  if (values == nullptr || !values->PromptOnScroll || kvocCB.continuousOutput || *lineCounter < values->ScrollLines)
    return 0;
  // 2.
  *pageFlag = 0;
  nlprintf(NL_CHECKED(11320));
  int answer = CheckResp(11320);
  // 3. (At the end of the input the listing ends too.)
  if (answer == 1 || answer == 0) return RC_ABORT_BY_USER;
  // 4.
  if (answer == 2) {
    nlprintf(NL_CHECKED(11322));
    kvocCB.continuousOutput = 1;
    *continuousFlag = 1;
  }
  // 6.
  *lineCounter = 0;
  return 0;
}

void clcGetScreenSize(int *rows, int *columns) { clUtGetScreenSize(rows, columns); }

// One callback serves the whole wait, with code selecting the step; only Q typed at code 1 ends
// it, and unknown codes just continue.
int clcSleepCallbackFunc(uint16_t code, void *timer, void *data) {
  const kvocControlBlock *cb = static_cast<const kvocControlBlock *>(data);
  bool shows = !clUtIsStdoutRedirected() && cb != nullptr && cb->verbose;
  switch (code) {
    case 0:
      if (shows) {
        nlprintf(NL_CHECKED(11073));
        std::fflush(stdout);
      }
      return RC_CALLBACK_CONTINUE;
    case 1: {
      char key = 0;
      // shows is tested first, so no key is read when output is redirected or verbose is off.
      if (shows && psKeyhit(&key) && (key == 'Q' || key == 'q')) return RC_ABORT_BY_USER;
      return RC_CALLBACK_CONTINUE;
    }
    case 2:
      if (shows && timer != nullptr) {
        uint32_t hours = 0, minutes = 0, seconds = 0;
        kvFormatTime(kvTimeRemaining(static_cast<const TimerObj *>(timer)), &hours, &minutes, &seconds);
        char text[256] = "";
        nlsprintf(text, NL_CHECKED(11074, hours, minutes, seconds));
        // The cursor goes back by the width putString reports, without wiping, so the next
        // countdown text overwrites this one.
        doBackSpace(putString(text), 0);
        std::fflush(stdout);
      }
      return RC_CALLBACK_CONTINUE;
    case 3:
      if (shows) {
        nlprintf(NL_CHECKED(11347));
        std::fflush(stdout);
      }
      return RC_CALLBACK_CONTINUE;
    case 5: psSuspendCPU(1); return RC_CALLBACK_CONTINUE;
    default: return RC_CALLBACK_CONTINUE;
  }
}

int SetPassword(int layout, char **operands, uint16_t count, Sess_o *sess) {
  // 1.
  if ((layout == 0 && count > 3) || (layout != 0 && count > 2)) {
    nlfprintf(stderr, NL_CHECKED(1102));
    return 1;
  }
  // 2.
  int first = layout == 0 ? 1 : 0;
  // With layout 0 and three operands, the old password is at index 1 and the new one at 2; other
  // layouts use 0 and 1.
  char *oldPassword = count > first ? operands[first] : nullptr;
  char *newPassword = count > first + 1 ? operands[first + 1] : nullptr;
  // Upper-casing works in place, so the caller's operand text changes.
  if (oldPassword != nullptr) nls.str.strUpper(oldPassword);
  if (newPassword != nullptr) nls.str.strUpper(newPassword);
  // 3.
  return NewPassword(sess, oldPassword != nullptr ? oldPassword : "", newPassword != nullptr ? newPassword : "");
}
