// Whole files as bytes, little-endian integers and the allocator's reports,
// for the tests of the icon library and its pictures.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "motifmemory.h"

using Bytes = std::vector<unsigned char>;

inline Bytes readFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const char *path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// Appends v as n little-endian bytes.
inline void putLittle(Bytes &b, unsigned v, int n = 4) {
  for (int i = 0; i < n; i++) b.push_back((unsigned char)(v >> (8 * i)));
}

// Standard error of one call while no single allocation may exceed 1 MiB:
// the allocator reports every larger request there.
template <typename F>
std::string standardErrorUnderOneMebibyte(F call) {
  MemSetSingleMaximum(1 << 20);
  testing::internal::CaptureStderr();
  call();
  std::string text = testing::internal::GetCapturedStderr();
  MemSetSingleMaximum(0);
  return text;
}
