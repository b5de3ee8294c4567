#pragma once
// The system's side of pen drives (backup/posix, backup/win): the removable
// drives the system itself lists, and how it compares names.
#include <string>
#include <vector>

#include "backup/backup.h"

namespace zlm::backup::detail {

// The removable drives that hold a medium, in letter order. Windows asks its
// drive queries; Linux has no such list and answers none (its stand-in is
// ZLM_REMOVABLE_DRIVES, read by Removable).
std::vector<Drive> SystemRemovable();

// A path as the system compares names: Windows ignores letter case.
std::string PathKey(std::string path);

}  // namespace zlm::backup::detail
