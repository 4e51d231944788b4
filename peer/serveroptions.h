// Everything the stand-in can be told before it starts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin.h"
#include "faults.h"
#include "framing.h"
#include "layouts.h"
#include "nodepolicy.h"
#include "nodes.h"
#include "schedules.h"
#include "store.h"
#include "verbs.h"

namespace peer {

// A file space a node has before any client registers one, with its type
// and the start and completion date of its last incremental backup when
// given (none: empty, and dates of zeros until a client stamps them).
struct FileSpaceSetting {
  std::string node;
  std::string name;
  std::string type = {};
  std::optional<WireDate> lastBackup = {};
};

// A restartable restore the node has from the start (configuredRestartable
// in store.h): its file space by name (made when the node lacks it), the
// source and the destination (empty: none) as the client names them.
struct RestartableSetting {
  std::string node;
  std::string fileSpace;
  std::string source;
  std::string destination;
};

// Objects whose restore fails: full names (path and name as stored)
// matching the pattern end with EndObjData of the reason.
struct RestoreFailureSetting {
  std::string pattern;
  uint8_t reason = 0;
};

// Objects a node holds from the start, as if sent in one transaction each
// at the date given: a backup version (a later version of the same name
// makes the earlier one inactive) or an archive copy. Their attribute
// block carries the platform code and the size; an object stored through
// the programming interface has platform code 2.
struct StoredObjectSetting {
  bool archive = false;
  std::string node;
  std::string fileSpace;  // made when the node lacks it
  std::string high;
  std::string low;
  WireDate inserted{};
  uint8_t platform = 0;
  uint64_t size = 0;
  uint32_t managementClass = 0;
  std::string description;  // archive copies
  // More than 0: that many versions in one transaction, named low followed
  // by their number of seven digits (for the benchmarks).
  uint32_t count = 0;
};

// The attribute block of a stored object of the platform code and size: a
// file in the current layout, its platform-dependent part zero.
Bytes storedObjectAttributes(uint8_t platform, uint64_t size);

struct ServerOptions {
  uint16_t port = 0;  // 0: the system picks a free port
  size_t maximumVerbLength = defaultMaximumVerbLength;
  std::vector<FaultRule> faults;
  std::string transcriptPath;  // empty: the transcript stays in memory
  bool transcriptEnabled = true;  // false: verbs are not recorded (notes still are)
  std::string storeDirectory;     // empty: the store lives in memory only
  std::vector<FileSpaceSetting> fileSpaces;
  std::map<std::string, KnownPolicyIds> knownPolicyIds;  // per node; none: any id is accepted

  std::vector<Node> nodes;
  // Administrators (names and passwords as for nodes); none: administrators
  // sign on against the node table.
  std::vector<Node> administrators;
  // Answers to administrative commands and the console and mount streams.
  AdminSettings admin;
  bool openRegistration = false;
  bool authentication = true;
  ServerIdentity identity;
  SignOnSettings signOn;
  Bytes eventVector = Bytes(layouts::eventVectorLength, 0);
  uint32_t serverTimeoutSeconds = 3600;
  int64_t fixedTime = 0;  // seconds since the epoch for every date sent; 0: the current time
  // false: every connection starts as signed on, for tests of the transport
  // and the transaction verbs that run without the sign-on dialogue.
  bool signOnRequired = true;

  std::vector<Schedule> schedules;
  SchedulingDefaults schedulingDefaults;  // CSQryPendResp when nothing is pending
  // Per node: the policy set, the server option set and the access rules
  // present at start ("*": every node without its own entry).
  NodePolicySettings nodePolicies;

  // Query answers in the enhanced layouts (89, 195) or the old ones (14, 13).
  bool enhancedQueryAnswers = true;
  // A Confirm after every N archive-description answers; 0: none.
  unsigned descriptionConfirmEvery = 0;
  // Storage destinations whose volumes are not mounted: an insert bound to
  // one of them (through the node's policy set) aborts its transaction with
  // reason 9 unless it lets the server wait for the mount (mount-wait 2),
  // which then takes mountDelayMilliseconds.
  std::set<std::string> offlineDestinations;
  unsigned mountDelayMilliseconds = 100;
  std::vector<RestartableSetting> restartables;  // in the order listed
  std::vector<RestoreFailureSetting> restoreFailures;
  std::vector<StoredObjectSetting> storedObjects;  // in the order listed
};

}  // namespace peer
