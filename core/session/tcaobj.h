// The trusted agent's control area and the client side of the agent
// transport.
//
// An ordinary user whose node password lies in the root-owned password file
// cannot read it. Such a session keeps its pool in System V shared memory
// and starts the set-user-id agent kvotca, which carries out every transport
// operation of the session. The control area below lies in that pool: the
// client writes a request code, hands control over with two semaphores
// (semaphore 0 the client's, semaphore 1 the agent's) and reads the result.
// Whoever hands control over first sets its own semaphore to 1 and then the
// other's to 0.
//
// Beside the semaphores each side keeps a turn counter in the area, bumped
// right after it has handed control over. The waiting side watches the
// other's counter for a few microseconds before it sleeps on its semaphore:
// a hand-over that comes that soon costs no wake-up of a sleeping process.
// The counter only says when to look: control passes when the semaphore
// says so, tested without waiting, so the handshake stays exactly that of
// the semaphores and a side that did go to sleep is woken by them as ever.
// A side watches only while its own thread is not being preempted
// (tcaTurnGate): on a busy machine the watching side would hold the
// processor the other side waits for.
//
// The area's layout is shared by both programs of one build; its byte size
// is no format. The agent trusts nothing in it: it copies each value once
// and checks it before use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <type_traits>

#include "options.h"
#include "trace.h"

struct Sess_o;

enum tcaRequest_t : int32_t {
  TCA_REQUEST_INIT = 1,
  TCA_REQUEST_OPEN = 2,
  TCA_REQUEST_CLOSE = 3,
  TCA_REQUEST_TERMINATE = 4,
  TCA_REQUEST_RECEIVE = 5,
  TCA_REQUEST_SEND = 6,
  TCA_REQUEST_FLUSH = 7,
  TCA_REQUEST_REOPEN = 8,  // sent by nothing; the agent answers 295
  TCA_REQUEST_NEGOTIATE = 9,
  TCA_REQUEST_NEW_PASSWORD = 10,
};

enum {
  TCA_SMALL_VERB_LIMIT = 256,  // the longest verb the small buffer carries
  TCA_SMALL_BUFFER_SIZE = 264,
  TCA_LANGUAGE_SIZE = 1024,
  TCA_ERROR_LOG_SIZE = 1280,
  TCA_DIRECTORY_SIZE = 1024,
  TCA_SEMAPHORE_CLIENT = 0,
  TCA_SEMAPHORE_AGENT = 1,
};

// Exit statuses of the agent.
enum {
  TCA_EXIT_SERVED = 0,         // after request 4
  TCA_EXIT_CLIENT_GONE = 1,    // the client has ended
  TCA_EXIT_NO_REPOSITORY = 104,
  TCA_EXIT_INCOMPATIBLE = 138,  // arguments, effective user or build stamps
  TCA_EXIT_SEGMENT = 200,       // the segment cannot be attached or fails a check
  TCA_EXIT_INTERFACE = 255,     // wrong interface text (exit -1)
  TCA_EXIT_SEMAPHORE = 298,
};

// One semaphore operation as the area stores it: number, operation, flags.
struct tcaSemOp {
  uint16_t number;
  int16_t operation;
  int16_t flags;
};

// A side's memory of its watches. A watch that ends without the turn makes
// the side sleep at once for the next hand-overs (1, then 2, 4 ... up to
// the most skipped), until a watch sees the turn again: where the other
// side cannot answer that soon (a slow request, or a busy machine where the
// watching side may even hold the processor the other waits for) watching
// costs next to nothing.
struct tcaTurnWatch {
  uint32_t skip;     // hand-overs still to pass unwatched
  uint32_t backoff;  // what skip becomes after the next watch in vain
};

// A side's view of whether watching can pay: only while nobody waits for
// its processor. Every so many hand-overs the side looks at its own
// involuntary context switches: a rise means it was preempted, someone
// waited for its processor, and the watch would take that processor from
// the other side. A look that finds one closes the
// gate for the next looks (1, then 2, 4 ... up to the most closed), until
// a look finds none after a closed stretch; in between, the last look
// decides. A closed gate means sleeping at once, as without a watch.
struct tcaTurnGate {
  uint32_t handOversLeft;  // until the next look
  uint32_t closedLooks;    // looks still to find the gate closed
  uint32_t backoff;        // what closedLooks becomes after the next rise
  bool looked;             // whether involuntary holds a count yet
  bool open;               // what the last look found
  long involuntary;        // involuntary context switches at the last look
};

struct TcaObj {
  int32_t requestCode;
  int32_t result;
  int32_t clientPid;
  int32_t agentPid;      // written by the child after the fork
  int32_t semaphoreId;   // 0 until created
  tcaSemOp clientOp;     // semaphore 0, wait until zero
  tcaSemOp agentOp;      // semaphore 1, wait until zero
  int32_t agentGone;
  int32_t agentExited;
  int32_t agentKilled;
  int32_t stopAtStart;   // KVTASTOP: the agent shows its pid and waits for a signal
  int32_t smallBuffer;   // 1 when the verb travels in smallVerb
  clientOptions options;        // the option values record, moved here
  optPrivate optionPrivate;     // the option object's private data, moved here
  uint8_t traceFlags[TRACE_CLASS_COUNT];
  int32_t traceDescriptor;      // 0: no trace file
  TraceObject trace;            // a copy; the agent takes only its plain fields
  char language[TCA_LANGUAGE_SIZE];
  char errorLogName[TCA_ERROR_LOG_SIZE];
  char installDirectory[TCA_DIRECTORY_SIZE];
  alignas(8) unsigned char smallVerb[TCA_SMALL_BUFFER_SIZE];
  uint32_t clientTurn;   // bumped by the client after each hand-over
  uint32_t agentTurn;    // bumped by the agent after each hand-over
  tcaTurnWatch clientWatch;  // the client's own; the agent reads nothing of it
  tcaTurnGate clientGate;    // likewise
};
static_assert(std::is_standard_layout_v<TcaObj>, "the control area is shared with the agent");

// ---- Client side -------------------------------------------------------------

// Slot 71: builds the area in the session pool, moves the option values into
// it and hands them to the policy object. 0, or 102 without pool memory.
int NewTcaObj(Sess_o *sess);
// Replaces the transport slots (0 to 6, 11, 12) and slot 71 with the agent's.
void psPtrsInitTCA(Sess_o *sess);
// The area of a session, or NULL.
TcaObj *tcaAreaOf(Sess_o *sess);

int TcaSessInit(Sess_o *sess);
int TcaSessOpen(Sess_o *sess);
int TcaSessClose(Sess_o *sess);
int TcaSessTerminate(Sess_o *sess);
int TcaSessSendVerb(Sess_o *sess, unsigned char *verb);
int TcaSessRecvVerb(Sess_o *sess, unsigned char *buffer, uint32_t bufferSize);
int TcaSessFlushVerb(Sess_o *sess);
int TcaSessNegotiate(Sess_o *sess);
int TcaPassExpGenerate(Sess_o *sess);
int TcaSessReopen(Sess_o *sess);

// Hands the request over and waits: the agent's result, or 294 when the
// agent has ended (or never was).
int WakeUpTCAandWait(TcaObj *area);
void WaitForTCA(TcaObj *area);

// How long a waiting side watches the other's turn counter before it sleeps,
// and the most hand-overs it lets pass unwatched after watches in vain.
constexpr long TCA_TURN_WATCH_NANOSECONDS = 30000;
constexpr uint32_t TCA_TURN_WATCH_MOST_SKIPPED = 64;

// Watches *turn, without a system call, until it differs from seen (true),
// or *stop is set, or boundNanoseconds have passed (false); false at once
// while *watch says to skip. *watch learns how the watch went.
bool tcaWatchTurn(tcaTurnWatch *watch, const uint32_t *turn, uint32_t seen, const volatile int *stop,
                  long boundNanoseconds);
// Tells *watch that a turn its watch saw was not the hand-over after all.
void tcaTurnWatchMissed(tcaTurnWatch *watch);

// How many hand-overs pass between two looks at the machine, and the
// most looks a rise keeps the gate closed for.
constexpr uint32_t TCA_TURN_GATE_HAND_OVERS = 64;
constexpr uint32_t TCA_TURN_GATE_MOST_CLOSED = 16;
// Whether this hand-over may watch: looks at the calling thread's
// involuntary context switches every TCA_TURN_GATE_HAND_OVERS calls, else
// repeats what the last look found.
bool tcaTurnWatchPays(tcaTurnGate *gate);
// One look: the thread's involuntary context switches now (-1 unknown)
// into *gate; whether the gate is open.
bool tcaTurnGateLook(tcaTurnGate *gate, long involuntary);
// Whether the other side handed over within the watch: *gate lets this
// side watch, *turn moves away from seen within the bound (unless *stop
// is set first), and semaphore number of the set id is zero, tested
// without waiting. A counter that moved without the semaphore counts as a
// watch in vain. False means: sleep on the semaphore as without a watch.
bool tcaHandOverCameSoon(tcaTurnGate *gate, tcaTurnWatch *watch, const uint32_t *turn, uint32_t seen,
                         const volatile int *stop, int id, unsigned short number);
// The path of the agent program into path (size bytes): 0, 160 missing,
// 161 not accessible, 138 not root's or without the set-user-id bit.
int GetProgramPath(Sess_o *sess, const char *programName, char *path, size_t size);

// At deletion: copies the option values back out of the pool and removes
// the semaphore set.
void tcaReleaseArea(Sess_o *sess);
