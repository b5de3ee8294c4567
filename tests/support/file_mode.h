#pragma once
// A file's permission bits where the system keeps them. POSIX keeps owner,
// group and other bits; Windows keeps none (only a read-only mark), so
// there the answer is empty and a test checks the bits only where they are.
#include <sys/stat.h>

#include <optional>
#include <string>

namespace zlm::testing {

inline std::optional<unsigned> PermissionBits(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return std::nullopt;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0u;
  return static_cast<unsigned>(st.st_mode & 0777);
#endif
}

}  // namespace zlm::testing
