#include "app/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/log.h"

extern char** environ;

namespace zlm::app {

std::string ProgramPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw core::Error(core::Format("readlink /proc/self/exe: %s", ec.message()));
  return p.string();
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

std::unique_ptr<FolderLock> FolderLock::take(const std::string& dataDir, const std::string& address) {
  std::string path = (std::filesystem::path(dataDir) / kFile).string();
  // Close-on-exec: a browser started later must not inherit the lock.
  int fd = core::OpenFd(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) throw core::IOError(core::Format("open %s: %s", path, std::strerror(errno)));
  std::unique_ptr<FolderLock> l(new FolderLock(fd));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err != EWOULDBLOCK) throw core::IOError(core::Format("lock %s: %s", path, std::strerror(err)));
    std::string holder;
    char buf[512];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n > 0) holder.assign(buf, static_cast<std::size_t>(n));
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r' || holder.back() == ' ')) holder.pop_back();
    throw FolderBusyError(dataDir, holder);
  }
  std::string line = address + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
    throw core::IOError(core::Format("write %s: %s", path, std::strerror(errno)));
  return l;
}

FolderLock::~FolderLock() {
  // Closing the file ends the lock; the file itself stays for the next copy.
  ::close(fd_);
}

std::optional<std::vector<std::string>> WindowCommand(const std::string& address) {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) return std::nullopt;
  return std::vector<std::string>{"xdg-open", address};
}

void OpenWindow(const std::string& address) {
  auto cmd = WindowCommand(address);
  if (!cmd) {
    core::Logf("Open %s in a browser to start billing.", address);
    return;
  }
  std::vector<char*> argv;
  for (auto& a : *cmd) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Started straight, without a shell, so the address is never read as commands.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    core::Logf("Open %s in a browser to start billing.", address);
    return;
  }
  // Reap the opener when it ends so it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace zlm::app
