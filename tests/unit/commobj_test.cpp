// The communication object: construction, method selection, the global
// function table and the forwarding operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commobj.h"
#include "coreinit.h"
#include "mempool.h"
#include "session.h"
#include "support.h"
#include "tcpip.h"
#include "trace.h"

namespace {

// Follows a communication object from its creation in a memory pool, through setCommInfo, which
// fills its record from client options, and commLoad, which binds a method's functions, to the
// generic calls that forward to those functions. The fixture gives its tests a fresh pool and
// value-initialised options. The global function table, the trace flags and the allocation hook
// belong to the process and outlive a test, so the fixture or the test that changes them puts them
// back. Objects are not destroyed one by one, because the pools they come from are destroyed after
// the test.
class CommObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool package is set up before mpCreate is called. Emptying the global table drops
    // functions that an earlier test or commLoad installed.
    mpPoolInit();
    commInitGlobalFuncTable();
    pool_ = mpCreate(16);
    // A fatal failure here makes googletest skip the test body, so no test runs with a bad pool
    // handle. TearDown still runs.
    ASSERT_GT(pool_, 0);
    values_ = std::make_unique<clientOptions>();
  }
  void TearDown() override {
    mpDestroyAll();
    commInitGlobalFuncTable();
  }

  CommObj *make(Sess_o *session = nullptr) {
    // ASSERT_NE needs a function returning void, so a null object is only recorded as a failure
    // here and still handed to the caller.
    CommObj *obj = commNewCommMethod(pool_, session);
    EXPECT_NE(obj, nullptr);
    return obj;
  }

  int pool_ = 0;
  std::unique_ptr<clientOptions> values_;
};

TEST_F(CommObjectTest, NewObjectHasTheGenericOperationsAndNoMethod) {
  CommObj *obj = make();
  // The generic operations are pointers in the object itself, apart from the methods table, which
  // stays empty until commLoad.
  EXPECT_EQ(obj->commLoad, commLoad);
  EXPECT_EQ(obj->commOpen, commOpen);
  EXPECT_EQ(obj->commGetCommOption, commGetCommOption);
  EXPECT_EQ(obj->commGetLastError, commGetLastError);
  EXPECT_EQ(obj->methods.open, nullptr);
  EXPECT_EQ(obj->method, 0);
  EXPECT_EQ(obj->poolHandle, pool_);
  ASSERT_NE(commGetCommInfo(obj), nullptr);
  EXPECT_EQ(commGetCommInfo(obj)->tcp.port, 0u);
  EXPECT_EQ(sizeofCommInfo(), static_cast<int>(sizeof(CommInfo)));
  EXPECT_EQ(commDestroyCommMethod(obj), 0);
}

// The hook answers bTrue to make an allocation fail.
kvBool_t alwaysFail(void) { return bTrue; }

TEST_F(CommObjectTest, AllocationFailureGivesNull) {
  mpSetAllocFailHook(alwaysFail);
  int pool = mpCreate(4);
  // With the hook active mpCreate can fail too, and then there is no pool to pass on. Either way
  // the result must be null.
  CommObj *obj = pool > 0 ? commNewCommMethod(pool, nullptr) : nullptr;
  // The hook is cleared before the check, so later tests can allocate again whatever the outcome.
  mpSetAllocFailHook(nullptr);
  EXPECT_EQ(obj, nullptr);
}

TEST_F(CommObjectTest, SetCommInfoFillsTcpRecordForMethodsOneAndTwelve) {
  values_->tcpPortNum = 1500;
  values_->tcpClientPortNum = 1501;
  std::strcpy(values_->tcpServerAddr, "server.example");
  std::strcpy(values_->tcpClientAddr, "10.0.0.7");
  values_->tcpWindowSize = 65536;
  values_->tcpBuffSize = 31744;
  values_->tcpDebug = 1;
  values_->tcpDelay = 1;
  for (uint16_t method : {1, 12}) {
    SCOPED_TRACE(method);
    // A new object for each method keeps values left by method 1 from making the round for method
    // 12 pass.
    CommObj *obj = make();
    EXPECT_EQ(setCommInfo(obj, values_.get(), method), 0);
    const TcpCommInfo &tcp = commGetCommInfo(obj)->tcp;
    EXPECT_EQ(tcp.port, 1500u);
    EXPECT_EQ(tcp.clientPort, 1501u);
    EXPECT_STREQ(tcp.serverAddress, "server.example");
    EXPECT_STREQ(tcp.clientAddress, "10.0.0.7");
    EXPECT_EQ(tcp.windowSize, 65536u);
    EXPECT_EQ(tcp.bufferSize, 31744u);
    EXPECT_EQ(tcp.debug, 1u);
    EXPECT_EQ(tcp.noDelay, 1u);
  }
}

TEST_F(CommObjectTest, SetCommInfoFillsTheOtherLayouts) {
  std::strcpy(values_->sym_dest_name, "SYMDEST");
  values_->dCPICBufSize = 4096;
  // Net, node and socket take 4, 6 and 2 bytes and hold the values 1 to 12 in sequence. After
  // setCommInfo the twelve bytes from firstWord on must read 1 to 12, which shows both the order
  // and the absence of gaps.
  std::memcpy(values_->ipxServerNet, "\x01\x02\x03\x04", 4);
  std::memcpy(values_->ipxServerNode, "\x05\x06\x07\x08\x09\x0a", 6);
  std::memcpy(values_->ipxServerSock0, "\x0b\x0c", 2);
  values_->ipxBuffSize = 2048;
  std::strcpy(values_->serverbiosName, "NBSERVER");
  values_->lanAdapter = 2;
  std::strcpy(values_->pipeName, "\\pipe\\kvo");
  std::strcpy(values_->servqueueName, "queue");
  values_->shmPortNum = 1510;

  CommObj *obj = make();
  // The same object is filled again for one method after another, so a layout is checked directly
  // after its own call.
  ASSERT_EQ(setCommInfo(obj, values_.get(), COMM_METHOD_CPIC), 0);
  EXPECT_STREQ(commGetCommInfo(obj)->cpic.symbolicDestination, "SYMDEST");
  EXPECT_EQ(commGetCommInfo(obj)->cpic.bufferSize, 4096u);

  ASSERT_EQ(setCommInfo(obj, values_.get(), COMM_METHOD_IPXSPX), 0);
  uint8_t internal[12];
  std::memcpy(internal, &commGetCommInfo(obj)->ipx.firstWord, sizeof internal);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(internal[i], i + 1) << i;
  EXPECT_EQ(commGetCommInfo(obj)->ipx.bufferSize, 2048u);

  ASSERT_EQ(setCommInfo(obj, values_.get(), COMM_METHOD_NETBIOS), 0);
  EXPECT_STREQ(commGetCommInfo(obj)->nb.serverName, "NBSERVER");
  EXPECT_EQ(commGetCommInfo(obj)->nb.adapter, 2u);

  ASSERT_EQ(setCommInfo(obj, values_.get(), COMM_METHOD_NAMEDPIPES), 0);
  EXPECT_STREQ(commGetCommInfo(obj)->np.pipeName, "\\pipe\\kvo");

  ASSERT_EQ(setCommInfo(obj, values_.get(), COMM_METHOD_SHAREDMEM), 0);
  EXPECT_STREQ(commGetCommInfo(obj)->shm.queueName, "queue");
  EXPECT_EQ(commGetCommInfo(obj)->shm.port, 1510u);
}

TEST_F(CommObjectTest, SetCommInfoRefusesUnknownMethods) {
  CommObj *obj = make();
  // 13 lies just above the accepted 12, and 65535 is the largest value a uint16_t can hold.
  for (uint16_t method : {0, 2, 3, 4, 5, 10, 13, 14, 65535}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(setCommInfo(obj, values_.get(), method), RC_COMM_METHOD_UNSUPPORTED);
  }
}

TEST_F(CommObjectTest, SetCommInfoTracesEntryAndExitUnderCommDetail) {
  CapturedStream capture;
  traceTo(capture.stream());
  Trace[TR_COMMDETAIL] = 1;
  CommObj *obj = make();
  setCommInfo(obj, values_.get(), 1);
  // Tracing is turned off and detached before the checks, while the capture still exists, so the
  // trace holds no pointer to a closed stream.
  Trace[TR_COMMDETAIL] = 0;
  traceTo(nullptr);
  std::string text = capture.text();
  EXPECT_NE(text.find("setCommInfo: Entry: Getting information for communication method 1.\n"), std::string::npos);
  EXPECT_NE(text.find("setCommInfo: Exit.\n"), std::string::npos);
}

TEST_F(CommObjectTest, LoadBindsTcpAndRunsItsInitOncePerProcess) {
  CapturedStream capture;
  traceTo(capture.stream());
  Trace[TR_ENTER] = 1;
  CommObj *first = make();
  CommObj *second = make();
  EXPECT_EQ(first->commLoad(first, 1), 0);
  EXPECT_EQ(second->commLoad(second, 1), 0);
  Trace[TR_ENTER] = 0;
  traceTo(nullptr);

  // The second object must be fully bound although the init function had already run for the
  // first.
  EXPECT_EQ(second->method, 1);
  EXPECT_EQ(second->methods.open, TcpOpen);
  EXPECT_EQ(second->methods.getLastError, TcpGetLastError);
  std::string text = capture.text();
  // The text is compared byte for byte with the trace output, so its spelling has to match what
  // the trace writes.
  const std::string line = "enter fucntion: psTcpInit: commMethod = 1\n";
  size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "TcpInit ran twice";
}

TEST_F(CommObjectTest, LoadRefusesEveryOtherMethodAndClearsTheTable) {
  CommObj *obj = make();
  // A successful load fills the table first. Method 0 then meets a filled table and must clear it;
  // the later rounds show that it stays empty. Method 12 is refused here although setCommInfo
  // accepts it.
  ASSERT_EQ(commLoad(obj, 1), 0);
  for (uint16_t method : {0, 6, 12, 13}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(commLoad(obj, method), RC_COMM_METHOD_UNSUPPORTED);
    EXPECT_EQ(obj->methods.open, nullptr);
    EXPECT_EQ(obj->methods.read, nullptr);
  }
}

// The comm-info record is found through the session pool base, so a copy of
// the pool at another address finds its own record.
TEST_F(CommObjectTest, CommInfoFollowsThePoolToAnotherBase) {
  // This block stands in for the start of the session's pool. It is allocated before the object,
  // and the session gets its address before make() builds the object.
  auto *base = static_cast<unsigned char *>(mpAlloc(pool_, 256));
  ASSERT_NE(base, nullptr);
  Sess_o session{};
  session.poolBase = base;
  CommObj *obj = make(&session);
  CommInfo *info = commGetCommInfo(obj);
  ASSERT_NE(info, nullptr);
  info->tcp.port = 4242;
  auto *end = reinterpret_cast<unsigned char *>(info) + sizeof(CommInfo);
  // The difference becomes an unsigned size below, where a negative value would turn into a huge
  // one.
  ASSERT_GT(end, base);

  std::vector<unsigned char> mapping(static_cast<size_t>(end - base));
  std::memcpy(mapping.data(), base, mapping.size());
  // The object keeps its distance from the base: if it lies 300 bytes above base, its copy lies
  // 300 bytes into mapping.
  auto *copy = reinterpret_cast<CommObj *>(mapping.data() + (reinterpret_cast<unsigned char *>(obj) - base));
  Sess_o mappedSession{};
  mappedSession.poolBase = mapping.data();
  // The copied bytes still refer to the first session, so the copy must be given its own before
  // its record is looked up.
  commSetSessPtr(copy, &mappedSession);
  CommInfo *copiedInfo = commGetCommInfo(copy);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(copiedInfo), mapping.data() + (reinterpret_cast<unsigned char *>(info) - base));
  EXPECT_EQ(copiedInfo->tcp.port, 4242u);
  EXPECT_EQ(commGetCommInfo(obj), info);
}

TEST_F(CommObjectTest, CopyCommCopiesMethodAreaAndRecord) {
  CommObj *source = make();
  CommObj *target = make();
  // A non-zero pattern, so two untouched areas cannot pass for a copy.
  std::memset(source->methodArea, 0x5a, sizeof source->methodArea);
  commGetCommInfo(source)->tcp.port = 77;
  commCopyComm(source, target);
  EXPECT_EQ(std::memcmp(source->methodArea, target->methodArea, COMM_METHOD_AREA_SIZE), 0);
  EXPECT_EQ(commGetCommInfo(target)->tcp.port, 77u);
  EXPECT_NE(commGetCommInfo(target), commGetCommInfo(source));
}

TEST_F(CommObjectTest, ForwardingWithAnEmptyMethodTable) {
  CommObj *obj = make();
  unsigned char buffer[8] = {};
  char text[32] = {};
  uint32_t value = 0;
  // With no method function to call, the transfer and connection calls answer 0, the value and
  // option calls 1, and commReadAvailable -1.
  EXPECT_EQ(commOpen(obj), 0);
  EXPECT_EQ(commRead(obj, buffer, 8), 0);
  EXPECT_EQ(commWrite(obj, buffer, 8), 0);
  EXPECT_EQ(commFlush(obj), 0);
  EXPECT_EQ(commClose(obj), 0);
  commAbort(obj);
  EXPECT_EQ(commInitInbound(obj), 0);
  EXPECT_EQ(commAcceptInbound(obj, obj, 0), 0);
  EXPECT_EQ(commTerminateInbound(obj), 0);
  EXPECT_EQ(commGetValue(obj, 2, text), 1);
  commLoadCommOptions(obj, commGetCommInfo(obj));
  EXPECT_EQ(commSetCommOption(obj, 0, &value), 1);
  EXPECT_EQ(commGetCommOption(obj, 0, &value), 1);
  EXPECT_EQ(commGetLastError(obj), 0);
  // Starts at 0, so the -1 checked below must have been stored by the call.
  int error = 0;
  EXPECT_EQ(commReadAvailable(obj, buffer, 8, &error), -1);
  EXPECT_EQ(error, -1);
}

TEST_F(CommObjectTest, GetCommOptionGivesThePortAndLeavesTheRecord) {
  CommObj *obj = make();
  values_->tcpPortNum = 1500;
  ASSERT_EQ(setCommInfo(obj, values_.get(), 1), 0);
  ASSERT_EQ(commLoad(obj, 1), 0);
  // The whole record is saved, so a change to a field other than the port is noticed as well.
  CommInfo before = *commGetCommInfo(obj);
  uint32_t port = 0;
  EXPECT_EQ(obj->commGetCommOption(obj, 0, &port), 1);
  EXPECT_EQ(port, 1500u);
  EXPECT_EQ(std::memcmp(&before, commGetCommInfo(obj), sizeof before), 0);
}

// Each method's accessors: every known index copies its group in and out
// whole; the next index is refused.
struct AccessorCase {
  const char *name;
  int (*set)(CommObj *, uint8_t, const void *);
  int (*get)(CommObj *, uint8_t, void *);
  // Valid indexes run from 0 to groups - 1, so groups itself is the first one refused.
  uint8_t groups;
};

TEST_F(CommObjectTest, OptionAccessorsCopyWholeGroups) {
  const AccessorCase cases[] = {
      {"tcp", TcpSetCommObjOption, TcpGetCommObjOption, 9},
      {"cpic", CpicSetCommObjOption, CpicGetCommObjOption, 5},
      {"ipx", IpxSetCommObjOption, IpxGetCommObjOption, 7},
      {"netbios", NbSetCommObjOption, NbGetCommObjOption, 5},
      {"pipes", NpSetCommObjOption, NpGetCommObjOption, 1},
      {"shm", ShmSetCommObjOption, ShmGetCommObjOption, 2},
  };
  for (const AccessorCase &c : cases) {
    SCOPED_TRACE(c.name);
    CommObj *obj = make();
    for (uint8_t index = 0; index < c.groups; ++index) {
      // The accessors take no length, so both buffers must be large enough for the largest group.
      unsigned char in[80];
      unsigned char out[80] = {};
      // The fill differs by index, 0x40 for group 0 and 0x42 for group 2, so reading back the
      // wrong group shows.
      std::memset(in, 0x40 + index, sizeof in);
      EXPECT_EQ(c.set(obj, index, in), 1) << int(index);
      EXPECT_EQ(c.get(obj, index, out), 1) << int(index);
      EXPECT_EQ(out[0], 0x40 + index) << int(index);
    }
    unsigned char scratch[80] = {};
    EXPECT_EQ(c.set(obj, c.groups, scratch), 0);
    EXPECT_EQ(c.get(obj, c.groups, scratch), 0);
  }
}

TEST_F(CommObjectTest, TcpServerAddressGroupIsTheWholeField) {
  CommObj *obj = make();
  char address[OPT_NAME_SIZE];
  std::memset(address, 'a', sizeof address);
  // The text fills the field to its last byte, with the terminator in the final place. A shorter
  // copy would lose the terminator or some letters; windowSize staying 0 shows that the copy did
  // not reach that field.
  address[OPT_NAME_SIZE - 1] = '\0';
  ASSERT_EQ(TcpSetCommObjOption(obj, 7, address), 1);
  EXPECT_EQ(std::strlen(commGetCommInfo(obj)->tcp.serverAddress), size_t{OPT_NAME_SIZE - 1});
  EXPECT_EQ(commGetCommInfo(obj)->tcp.windowSize, 0u);
}

// Kept outside the test because recordTerminate receives nothing but the method number.
std::vector<int> terminated;
int recordTerminate(int method) {
  terminated.push_back(method);
  // Method 2 gives 20 and method 9 gives 90, so neither can be mistaken for the 0 of an empty
  // slot.
  return method * 10;
}
int countCalls(int) { return 7; }

TEST_F(CommObjectTest, GlobalTableInstallsOnceAndTerminatesInOrder) {
  EXPECT_EQ(commCallGlobalFunc(3, COMM_GLOBAL_INIT), 0);
  EXPECT_EQ(commInstallGlobalFunc(3, COMM_GLOBAL_INIT, countCalls), 1);
  // The second install answers 0 and leaves the first function in place: commInit(3) gives 7,
  // where recordTerminate would give 30.
  EXPECT_EQ(commInstallGlobalFunc(3, COMM_GLOBAL_INIT, recordTerminate), 0);
  EXPECT_EQ(commInit(3), 7);
  terminated.clear();
  // Method 9 is installed before 2, so the recorded order 2, 9 follows the method numbers and not
  // the order of installation.
  commInstallGlobalFunc(9, COMM_GLOBAL_TERMINATE, recordTerminate);
  commInstallGlobalFunc(2, COMM_GLOBAL_TERMINATE, recordTerminate);
  EXPECT_EQ(commGlobalTerminate(), 0);  // methods 10 to 13 are empty and come last
  EXPECT_EQ(terminated, (std::vector<int>{2, 9}));
  commInitGlobalFuncTable();
  EXPECT_EQ(commInit(3), 0);
}

TEST(CommCoreStartStop, StartAndStopLeaveNoTrackedBlock) {
  ASSERT_EQ(kvCoreInit(), 0);
  int pool = mpCreate(16);
  ASSERT_GT(pool, 0);
  CommObj *obj = commNewCommMethod(pool, nullptr);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(commLoad(obj, 1), 0);
  // Neither the object nor the pool is released by the test, so the cleanup has to free both
  // before the heap dump is taken.
  EXPECT_EQ(kvCoreCleanUp(), 0);
  std::string dump = heapDump();
  EXPECT_EQ(dump.find("Busy block at "), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Direct block at "), std::string::npos) << dump;
  // This test has no fixture, so it empties the table itself after commLoad.
  commInitGlobalFuncTable();
}

}  // namespace
