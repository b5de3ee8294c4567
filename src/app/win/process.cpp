#include "app/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/win/text.h"

namespace zlm::app {

std::string ProgramPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw core::Error(core::win::ErrorText("GetModuleFileName", "", GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return core::win::Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp";
  std::string dir = core::win::Narrow(std::wstring_view(buf, n));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

namespace {

// The lock covers one byte far past the file's text, so another copy can
// still read the address the holder wrote (Windows' locks bar reading the
// bytes they cover).
constexpr DWORD kLockOffsetHigh = 0x40000000;

}  // namespace

std::unique_ptr<FolderLock> FolderLock::take(const std::string& dataDir, const std::string& address) {
  std::string path = core::PathText(core::PathOf(dataDir) / kFile);
  int fd = core::OpenFd(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) throw core::IOError(core::Format("open %s: %s", path, std::strerror(errno)));
  std::unique_ptr<FolderLock> l(new FolderLock(fd));
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING)
      throw core::IOError(core::win::ErrorText("lock", path, err));
    std::string holder(512, '\0');
    try {
      holder.resize(core::PreadAll(fd, holder.data(), holder.size(), 0, path));
    } catch (const core::Error&) {
      holder.clear();
    }
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r' || holder.back() == ' ')) holder.pop_back();
    throw FolderBusyError(dataDir, holder);
  }
  std::string line = address + "\n";
  if (_chsize_s(fd, 0) != 0) throw core::IOError(core::Format("write %s: %s", path, std::strerror(errno)));
  core::PwriteAll(fd, line.data(), line.size(), 0, path);
  return l;
}

FolderLock::~FolderLock() {
  // Closing the file ends the lock; the file itself stays for the next copy.
  _close(fd_);
}

// The shop's window on Windows is opened by the app-window step of the
// Windows program; until then the address is logged for the user to open.
std::optional<std::vector<std::string>> WindowCommand(const std::string& address) { return std::nullopt; }

void OpenWindow(const std::string& address) { core::Logf("Open %s in a browser to start billing.", address); }

}  // namespace zlm::app
