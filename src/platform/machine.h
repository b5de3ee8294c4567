#pragma once
// Where the machine seal finds this computer's identity and this user's
// settings folder on each system (platform/posix, platform/win).
#include <string>

namespace zlm::platform::detail {

// The identity the system keeps for this computer; "" when it keeps none.
// Throws core::Error when it is there but cannot be read.
std::string SystemMachineId();

// This user's folder of program settings (without the program's name).
// Throws core::Error when the system names none.
std::string UserConfigDir();

}  // namespace zlm::platform::detail
