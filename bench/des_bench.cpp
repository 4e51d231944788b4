// Our DES chaining against OpenSSL's on the same 64 KiB buffer and key.
// BM_DesRatio runs both in one pass and reports ours / OpenSSL's time as
// "ratio".
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "descipher.h"

namespace {

// 65536 bytes are 8192 whole DES blocks of 8 bytes, so no call ends in a partial block.
constexpr size_t kBufferSize = 64 * 1024;

struct Workload {
  unsigned char key[8];
  unsigned char chainingValue[8];
  std::vector<unsigned char> buffer;
};

// The fixed seed gives every run the same key, chaining value and data. Both benchmarks depend on
// this to compare like with like.
Workload makeWorkload() {
  std::mt19937 random(4711);
  Workload workload;
  for (auto &byte : workload.key) byte = static_cast<unsigned char>(random());
  for (auto &byte : workload.chainingValue) byte = static_cast<unsigned char>(random());
  workload.buffer.resize(kBufferSize);
  for (auto &byte : workload.buffer) byte = static_cast<unsigned char>(random());
  return workload;
}

struct Ours {
  // One object serves all calls, so what it keeps about the key carries over. The destructor frees
  // it, so pass Ours by reference: a copy would free it twice.
  CryptObj *obj = new_CryptObj();
  ~Ours() { delete_CryptObj(obj); }
  void encrypt(Workload &workload) {
    obj->desCipherData(obj, DES_MODE_ENCRYPT, workload.key, workload.chainingValue,
                       workload.buffer.data(), static_cast<uint32_t>(workload.buffer.size()));
  }
};

struct OpenSsl {
  DES_key_schedule schedule;
  void encrypt(Workload &workload) {
    // Like ours, the key is scheduled on each call (ours only notices that
    // it is the same key).
    DES_cblock key;
    std::memcpy(key, workload.key, 8);
    // The random key bytes need not have odd parity, which the checked variant would reject.
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock ivec;
    // DES_ncbc_encrypt writes the last cipher block back into ivec. The copy keeps the workload's
    // chaining value unchanged for the next call.
    std::memcpy(ivec, workload.chainingValue, 8);
    // Input and output are the same buffer, so the next call encrypts this call's result.
    DES_ncbc_encrypt(workload.buffer.data(), workload.buffer.data(),
                     static_cast<long>(workload.buffer.size()), &schedule, &ivec, DES_ENCRYPT);
  }
};

template <class Cipher>
void BM_DesCbc(benchmark::State &state) {
  Workload workload = makeWorkload();
  Cipher cipher;
  for (auto _ : state) {
    cipher.encrypt(workload);
    benchmark::DoNotOptimize(workload.buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBufferSize));
}

BENCHMARK_TEMPLATE(BM_DesCbc, Ours)->Name("BM_DesCbc/ours");
BENCHMARK_TEMPLATE(BM_DesCbc, OpenSsl)->Name("BM_DesCbc/openssl");

template <class Cipher>
double secondsFor(Cipher &cipher, Workload &workload) {
  auto start = std::chrono::steady_clock::now();
  cipher.encrypt(workload);
  benchmark::DoNotOptimize(workload.buffer.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DesRatio(benchmark::State &state) {
  // Both ciphers take turns on this one buffer, which is not refilled between passes.
  Workload workload = makeWorkload();
  Ours ours;
  OpenSsl openssl;
  double oursSeconds = 0;
  double opensslSeconds = 0;
  for (auto _ : state) {
    oursSeconds += secondsFor(ours, workload);
    opensslSeconds += secondsFor(openssl, workload);
  }
  // Each iteration gives each cipher 1/16 MiB, so 1600 iterations count as 100.
  double megabytes = static_cast<double>(state.iterations()) * kBufferSize / (1024.0 * 1024.0);
  state.counters["ours_MiB_per_s"] = megabytes / oursSeconds;
  state.counters["openssl_MiB_per_s"] = megabytes / opensslSeconds;
  // Taken from the summed times, not averaged per pass; below 1 means ours is faster.
  state.counters["ratio"] = oursSeconds / opensslSeconds;
}

BENCHMARK(BM_DesRatio)->Unit(benchmark::kMillisecond);

}  // namespace
