#pragma once
// A short fingerprint of a byte string: its size and its 64-bit FNV-1a hash
// in hex ("5298:b4714ec8b033192d"), for tests that hold an answer's bytes
// (a workbook, say) to what an earlier version of the code wrote.
#include <cstdint>
#include <cstdio>
#include <string>

namespace zlm::testing {

inline std::string bytesSum(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::to_string(bytes.size()) + ":" + hex;
}

}  // namespace zlm::testing
