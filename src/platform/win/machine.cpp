#include "platform/machine.h"

#include <windows.h>
#include <shlobj.h>

#include "core/errors.h"
#include "core/win/text.h"

namespace zlm::platform::detail {

// The identity Windows gives the installation, kept by its cryptography
// settings (read from the 64-bit view of the registry).
std::string SystemMachineId() {
  wchar_t buf[128];
  DWORD size = sizeof buf;
  const LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                  RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return "";
  if (rc != ERROR_SUCCESS) throw core::Error(core::win::ErrorText("read", "MachineGuid", static_cast<DWORD>(rc)));
  return core::win::Narrow(buf);
}

std::string UserConfigDir() {
  wchar_t* path = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path) != S_OK) {
    CoTaskMemFree(path);
    throw core::Error("no local application data folder for the machine secret");
  }
  std::string dir = core::win::Narrow(path);
  CoTaskMemFree(path);
  return dir;
}

}  // namespace zlm::platform::detail
