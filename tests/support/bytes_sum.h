#pragma once
// A short fingerprint of an answer's bytes, for tests that hold an answer to
// the bytes an earlier version of the code wrote.
#include <cstdint>
#include <cstdio>
#include <string>

namespace zlm::testing {

// The size, ":" and the FNV-1a hash (64 bits, hex) of bytes.
inline std::string BytesSum(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::to_string(bytes.size()) + ":" + hex;
}

}  // namespace zlm::testing
