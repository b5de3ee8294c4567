#include "backup/removable.h"

namespace zlm::backup::detail {

std::vector<Drive> SystemRemovable() { return {}; }

// File systems here tell letter case apart.
std::string PathKey(std::string path) { return path; }

}  // namespace zlm::backup::detail
