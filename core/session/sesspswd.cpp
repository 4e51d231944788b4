// The session's password-file object and the agent decision.
#include "kvtypes.h"
#include "pswdfile.h"
#include "pswdsession.h"
#include "pswdsetup.h"
#include "session.h"
#include "tcaobj.h"

// Builds the password-file object in the session's pool and records
// whether the agent is needed (key 24). Without the agent the object falls
// back to slot 10 when its file cannot be read, and slot 9 reads the file;
// with it the transport operations go to the agent. 0, or 102 when the
// object cannot be built (the session then has none).
int sessNewpswdFI(Sess_o *sess) {
  pswdFI *object = psSetUpPswdFI(sess, sess->scb->poolHandle);
  if (object == nullptr) {
    sess->scb->agentNeeded = bFalse;
    return RC_NO_MEMORY;
  }
  sess->scb->passwordFileObject = sessPoolOffset(sess, object);
  sess->scb->agentNeeded = pswdFIgetneedTA(object);
  if (!sess->scb->agentNeeded) {
    pswdFISetGetVer(object, sess->sessGetPswdVer);
    sess->sessGetPswd = pswdFGetPassword;
  } else {
    psPtrsInitTCA(sess);
  }
  return RC_OK;
}
