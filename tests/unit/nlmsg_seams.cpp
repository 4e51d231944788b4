// Stand-ins for the locale layer and the date layer's format setters, so
// that the message tests link before those layers exist. They are weak: the
// real definitions take precedence once they are linked in.
#include "nls.h"

void setDateFmt(NlsInfoObject *nlsObj);
void setTimeFmt(NlsInfoObject *nlsObj);

__attribute__((weak)) void setDateFmt(NlsInfoObject *) {}
__attribute__((weak)) void setTimeFmt(NlsInfoObject *) {}

__attribute__((weak)) NlsInfoObject *newNlsInfoObject(void) { return &nls; }

__attribute__((weak)) int initNlsInfoObject(NlsInfoObject *nlsObj) {
  nlsObj->str = nlsSbcsFuncs;
  nlsObj->str.setDateFmt = setDateFmt;
  nlsObj->str.setTimeFmt = setTimeFmt;
  return 0;
}

__attribute__((weak)) int destroyNlsInfoObject(NlsInfoObject *) { return 0; }

__attribute__((weak)) void psOEMToAnsi(char *) {}
