/*
 * Opens a signed-on session, sends one file as a transaction of its own and tears everything down
 * again. sendOneFile splits the path, sendOpenSession makes pools, options and session, backUp
 * does the timed part, and sendCloseSession undoes the set-up in reverse. They share the global
 * optionObjectP, so one session set-up is live at a time.
 */
#include "sendone.h"

#include <chrono>

#include "fileio.h"
#include "filespec.h"
#include "fsverbs.h"
#include "mempool.h"
#include "optclient.h"
#include "options.h"
#include "policy.h"
#include "session.h"
#include "signon.h"
#include "txnlist.h"

namespace {

// tlBackObj and tlEnd of one object on a session signed on: seconds, or -1.
double backUp(Sess_o *sess, const std::string &directory, const std::string &name) {
  uint32_t fsID = 0;
  if (cuFSQry(sess, nullptr, directory.c_str()) != 0) return -1;
  // Reads responses until the call returns nonzero. The first nonzero id is kept, because later
  // calls get a null pointer in its place.
  while (cuGetFSQryResp(sess, nullptr, fsID == 0 ? &fsID : nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr) == 0) {
  }
  TxnList *list = tlNewTransaction(sess, nullptr, 0, nullptr);
  double seconds = -1;
  if (list != nullptr && tlInitialzeEx(list, 25600 * 1024, 256, 0) != nullptr && tlInit(list) == 0) {
    fileSpec_t *spec = fmNewFileSpec(directory.c_str(), "", name.c_str());
    spec->fsID = fsID;
    pmBackupCopyGroup group{};
    group.id = 1;
    group.serialization = 4;
    pmMgmtClass mc{};
    mc.id = 1;
    mc.backupGroup = &group;
    Attrib attrib{};
    fioGetAttrib(spec, &attrib, 0);
    attrib.managementClass = &mc;
    attrib.classId = 1;
    attrib.copyGroupId = 1;
    attrib.flags = static_cast<uint8_t>(attrib.flags | 1);
    // The clock starts after the query and the set-up, so only tlBackObj and tlEnd are measured.
    auto begin = std::chrono::steady_clock::now();
    if (tlBackObj(list, 1, spec, &attrib) == 0 && tlEnd(list) == 0)
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    fmDeleteFileSpec(spec);
  }
  tlDeleteTransaction(list);
  return seconds;
}

}  // namespace

Sess_o *sendOpenSession(const SendOptions &configure, bool fetchPolicy) {
  mpPoolInit();
  optionObjectP = new_optionObject(ctCLBackup, nullptr);
  clientOptions *values = optionObjectP->options;
  values->optionObject = optionObjectP;
  values->compression = bFalse;
  // Runs after the compression default, so it can override it, and before the session is built
  // from these values.
  configure(values);
  Sess_o *sess = new_SessionObject(values);
  if (sess != nullptr && CheckSession(sess, fetchPolicy ? bTrue : bFalse) == 0) return sess;
  sendCloseSession(sess);
  return nullptr;
}

// The session goes before the option object whose values it was built on, and the pools go last. A
// null sess skips only the session steps.
void sendCloseSession(Sess_o *sess) {
  if (sess != nullptr) {
    Logoff(sess);
    Disconnect(sess);
    delete_SessionObject(sess);
  }
  delete_optionObject(optionObjectP);
  optionObjectP = nullptr;
  mpDestroyAll();
}

double sendOneFile(const std::string &file, const SendOptions &configure) {
  // "/tmp/x/data" gives the file space "/tmp/x" and the name "/data", which keeps its slash.
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return -1;
  std::string directory = file.substr(0, slash);
  optionObject *saved = optionObjectP;
  Sess_o *sess = sendOpenSession(configure);
  double seconds = sess != nullptr ? backUp(sess, directory, file.substr(slash)) : -1;
  sendCloseSession(sess);
  optionObjectP = saved;
  return seconds;
}
