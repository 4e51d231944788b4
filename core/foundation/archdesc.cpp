// The description given to an archive when the user names none.
#include <cstring>

#include "dates.h"
#include "nlmsg.h"
#include "nlmsgcheck.h"
#include "strutil.h"

char *GenDefaultArchDescription(char *output) {
  nfDate today;
  char dateText[DATE_TEXT_SIZE];
  dateLocal(&today);
  dateFmt(&today, dateText, nullptr);

  char text[NL_MSG_BUFFER_SIZE];
  if (nlsprintf(text, NL_CHECKED(11174, dateText)) <= 0) text[0] = '\0';
  std::strncpy(output, text, ARCH_DESCRIPTION_SIZE - 1);
  output[ARCH_DESCRIPTION_SIZE - 1] = '\0';
  return output;
}
