// The agent's hand-over beside the plainest alternative: one round trip of
// the two-semaphore handshake between a client and a second process (the
// client sets semaphore 0 to 1 and semaphore 1 to 0 and waits for 0 to be
// zero; the other side waits for 1 to be zero, sets it to 1 and 0 to 0)
// against one byte each way over a pair of pipes. BM_AgentHandOverRatio
// runs both in one pass and reports handshake / pipe time as "ratio".
//
// The sending of a large object through the agent against a direct session
// needs the storage server's data verbs and is not measured here.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

int setValue(int id, int number, int value) { return semctl(id, number, SETVAL, value); }

// The other side of the handshake, in a child process, until killed.
[[noreturn]] void serveHandshake(int id) {
  struct sembuf wait = {1, 0, 0};
  for (;;) {
    if (semop(id, &wait, 1) != 0) continue;
    setValue(id, 1, 1);
    setValue(id, 0, 0);
  }
}

[[noreturn]] void servePipe(int in, int out) {
  char byte;
  while (read(in, &byte, 1) == 1)
    if (write(out, &byte, 1) != 1) break;
  _exit(0);
}

struct Handshake {
  int id = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
  pid_t child = -1;
  Handshake() {
    setValue(id, 0, 1);
    setValue(id, 1, 1);
    child = fork();
    if (child == 0) serveHandshake(id);
  }
  ~Handshake() {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    semctl(id, 0, IPC_RMID);
  }
  void roundTrip() {
    setValue(id, 0, 1);
    setValue(id, 1, 0);
    struct sembuf wait = {0, 0, 0};
    while (semop(id, &wait, 1) != 0) {
    }
  }
};

struct PipePair {
  int toChild[2];
  int toParent[2];
  pid_t child = -1;
  PipePair() {
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    child = fork();
    if (child == 0) {
      close(toChild[1]);
      close(toParent[0]);
      servePipe(toChild[0], toParent[1]);
    }
    close(toChild[0]);
    close(toParent[1]);
  }
  ~PipePair() {
    close(toChild[1]);
    close(toParent[0]);
    waitpid(child, nullptr, 0);
  }
  void roundTrip() {
    char byte = 1;
    if (write(toChild[1], &byte, 1) == 1) (void)read(toParent[0], &byte, 1);
  }
};

void BM_SemaphoreRoundTrip(benchmark::State &state) {
  Handshake handshake;
  for (auto _ : state) handshake.roundTrip();
}
BENCHMARK(BM_SemaphoreRoundTrip);

void BM_PipePingPong(benchmark::State &state) {
  PipePair pipes;
  for (auto _ : state) pipes.roundTrip();
}
BENCHMARK(BM_PipePingPong);

void BM_AgentHandOverRatio(benchmark::State &state) {
  Handshake handshake;
  PipePair pipes;
  using clock = std::chrono::steady_clock;
  clock::duration semaphores{}, pipe{};
  constexpr int rounds = 1000;
  for (auto _ : state) {
    auto start = clock::now();
    for (int i = 0; i < rounds; ++i) handshake.roundTrip();
    auto middle = clock::now();
    for (int i = 0; i < rounds; ++i) pipes.roundTrip();
    pipe += clock::now() - middle;
    semaphores += middle - start;
  }
  state.counters["ratio"] = pipe.count() > 0 ? static_cast<double>(semaphores.count()) / pipe.count() : 0;
}
BENCHMARK(BM_AgentHandOverRatio)->Iterations(5);

}  // namespace
