#pragma once
// The computer's data protection: bytes sealed here open on this computer, for
// any program of it, and on no other.
//
// On Windows it is the system's own data protection in machine scope
// (platform/dpapi.h, over crypt32 in platform/win/protect.cpp). Linux has no
// such service: a stand-in with the same properties seals with a machine
// secret kept outside every data folder (platform/machine_seal.h,
// platform/posix/protect.cpp).
//
// "Made on another computer" is a definite answer (core::OtherComputerError),
// told apart from damage: the company switcher sets such data aside, while
// any other failure stops the opening and moves nothing. A blob sealed by the
// other system's protection (a folder copied between a Linux and a Windows
// computer) is recognised by its form and answered as another computer's.
#include <string>
#include <string_view>

#include "core/errors.h"

namespace zlm::platform {

// One data protection. Both calls are safe from any thread.
class Protection {
 public:
  virtual ~Protection() = default;
  // Seals data; entropy is bound to the seal and must be given again to open it.
  virtual std::string Protect(std::string_view data, std::string_view entropy) = 0;
  // Opens a blob sealed on this computer with the same entropy. Throws
  // core::OtherComputerError for a blob of another computer, core::Error for
  // anything else (damaged, wrong entropy, the service failing).
  virtual std::string Unprotect(std::string_view blob, std::string_view entropy) = 0;
};

// This system's data protection.
Protection& SystemProtection();

// Puts another protection in place of the system's (tests stand in other
// computers with it); nullptr goes back to the system's. The caller keeps p
// alive until it is replaced.
void UseProtection(Protection* p);

// Seal and open through the protection in use.
std::string ProtectData(std::string_view data, std::string_view entropy);
std::string UnprotectData(std::string_view blob, std::string_view entropy);

// The forms of sealed blobs: Windows' data protection (a version 1 header
// naming its provider) and the Linux stand-in's (its version byte and room
// for its header and tag).
bool IsDpapiBlob(std::string_view blob);
bool IsMachineSealBlob(std::string_view blob);

}  // namespace zlm::platform
