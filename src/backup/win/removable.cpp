#include "backup/removable.h"

#include <windows.h>

#include "core/utf8.h"
#include "core/win/text.h"

namespace zlm::backup::detail {

std::vector<Drive> SystemRemovable() {
  // An empty card reader raises no system dialog while the drives are asked.
  struct ErrorMode {
    UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
    ~ErrorMode() { SetErrorMode(before); }
  } quiet;
  std::vector<Drive> out;
  const DWORD letters = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(letters & (DWORD{1} << i))) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) != DRIVE_REMOVABLE) continue;
    ULARGE_INTEGER free{}, total{};
    // Fails without a medium.
    if (!GetDiskFreeSpaceExW(root, &free, &total, nullptr)) continue;
    wchar_t label[261] = {};
    if (!GetVolumeInformationW(root, label, 261, nullptr, nullptr, nullptr, nullptr, 0)) label[0] = L'\0';
    Drive d;
    d.Path = core::win::Narrow(root);
    d.Label = core::win::Narrow(label);
    d.Free = static_cast<int64_t>(free.QuadPart);
    d.Size = static_cast<int64_t>(total.QuadPart);
    out.push_back(std::move(d));
  }
  return out;
}

std::string PathKey(std::string path) { return core::FoldCase(path); }

}  // namespace zlm::backup::detail
