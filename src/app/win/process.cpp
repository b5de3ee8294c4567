#include "app/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/window.h"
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

namespace {

class SystemWindowCalls : public WindowCalls {
 public:
  int RunInterpreter(const std::vector<std::string>& args) override {
    auto child = core::Child::Start(interpreter(), args, core::Child::Options{.quiet = true});
    return child->wait();
  }
  void OpenDefault(const std::string& address) override {
    const auto done = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", core::win::Wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are the error codes of ShellExecute.
    if (done <= 32) throw core::Error(core::win::ErrorText("open", address, GetLastError()));
  }

 private:
  // "cmd" as the system names it: %ComSpec%, else cmd.exe of the system folder
  // (a program is started by its full path, never searched for).
  static std::string interpreter() {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(L"ComSpec", buf, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) return core::win::Narrow(std::wstring_view(buf, n));
    n = GetSystemDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return "C:\\Windows\\System32\\cmd.exe";
    return core::win::Narrow(std::wstring_view(buf, n)) + "\\cmd.exe";
  }
};

}  // namespace

// Windows has no xdg-open: the window is Edge's app window (OpenWindow).
std::optional<std::vector<std::string>> WindowCommand(const std::string& address) { return std::nullopt; }

void OpenWindow(const std::string& address) {
  // Start-up does not wait for the window: the interpreter is waited for on
  // a task of its own, for the fallback to the default browser.
  std::thread([address] {
    SystemWindowCalls calls;
    OpenAppWindow(address, calls);
  }).detach();
}

}  // namespace zlm::app
