#include "app/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "companies/companies.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/log.h"
#include "update/install.h"

extern char** environ;

namespace zlm::app {

const std::vector<std::string> dbFiles = {"zelmora.db", "whatsapp.db"};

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
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

bool InsideFolder(const std::string& path, const std::string& folder) {
  // Whole path components, without regard to case: "/tmpfiles" is not
  // inside "/tmp".
  auto a = std::filesystem::path(lower(path)).lexically_normal();
  auto b = std::filesystem::path(lower(folder)).lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    if (bi->empty()) continue;  // the empty last part of "/tmp/"
    if (ai == a.end() || *ai != *bi) return false;
    ++ai;
  }
  return !b.empty();
}

std::string DefaultDataDirFor(const std::optional<std::string>& exe, const std::string& temp) {
  if (!exe) return "data";
  std::string dir = std::filesystem::path(*exe).parent_path().string();
  if (InsideFolder(dir, temp)) return "data";
  return (std::filesystem::path(dir) / "data").string();
}

std::string DefaultDataDir() {
  std::optional<std::string> exe;
  try {
    exe = ProgramPath();
  } catch (const core::Error&) {
  }
  return DefaultDataDirFor(exe, TempDir());
}

namespace {
// net.SplitHostPort's rules: the port follows the last colon; a host with a
// colon must be bracketed. Answers none when the address does not split.
std::optional<std::string> splitPort(const std::string& addr) {
  auto i = addr.rfind(':');
  if (i == std::string::npos) return std::nullopt;
  std::size_t j = 0, k = 0;
  if (addr[0] == '[') {
    auto end = addr.find(']');
    if (end == std::string::npos || end + 1 != i) return std::nullopt;
    j = 1;
    k = end + 1;
  } else if (addr.substr(0, i).find(':') != std::string::npos) {
    return std::nullopt;
  }
  if (addr.find('[', j) != std::string::npos || addr.find(']', k) != std::string::npos) return std::nullopt;
  return addr.substr(i + 1);
}
}  // namespace

int PortOf(const std::string& addr) {
  auto port = splitPort(addr);
  if (!port) return 8080;
  long long n = 0;
  for (std::size_t i = 0; i < port->size() && std::isdigit(static_cast<unsigned char>((*port)[i])); ++i) {
    n = std::min<long long>(n * 10 + ((*port)[i] - '0'), 1'000'000'000);
  }
  return static_cast<int>(n);
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::write(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::unique_ptr<LogFile> OpenLog(const std::string& dataDir) {
  std::string path = dataDir + "/app.log";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 5 * 1024 * 1024) {
    // A failed rename only means the log keeps growing.
    (void)::rename(path.c_str(), (path + ".1").c_str());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    core::Logf("no log file: %v", core::SysErrorText("open", path, errno));
    return nullptr;
  }
  return std::make_unique<LogFile>(fd);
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

std::vector<std::string> CompanyFiles(const companies::Book& book, const std::string& dataDir) {
  std::vector<std::string> out;
  for (const auto& c : book.List()) {
    if (c.ID == "main") continue;
    std::error_code ec;
    auto rel = std::filesystem::relative(book.Dir(c.ID), dataDir, ec);
    if (ec || rel.empty()) continue;
    for (const auto& name : dbFiles) out.push_back((rel / name).string());
  }
  return out;
}

namespace {

// Starts program with args in its own folder, sharing this process's output,
// without waiting; the child reports a failed exec through a close-on-exec pipe.
void startDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = std::filesystem::path(program).parent_path().string();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw core::Error(core::Format("no pipe: %s", std::strerror(errno)));
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw core::Error(core::Format("fork: %s", std::strerror(errno)));
  }
  if (pid == 0) {
    int e = 0;
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) e = errno;
    if (e == 0) {
      ::execv(program.c_str(), argv.data());
      e = errno;
    }
    ssize_t ignored = ::write(fds[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  ::close(fds[1]);
  int e = 0;
  ssize_t n;
  do n = ::read(fds[0], &e, sizeof e);
  while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n > 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    throw core::Error(std::strerror(e));
  }
}

}  // namespace

bool SelfInstall(const std::string& editionFile, const std::string& product, const std::string& version, int port,
                 bool open, const std::vector<std::string>& args,
                 const std::function<int64_t(const std::string&)>& fileSchema) {
  update::InstallRequest q;
  try {
    q.Self = ProgramPath();
  } catch (const std::exception&) {
    return false;
  }
  q.EditionFile = editionFile;
  q.Product = product;
  q.Version = version;
  q.Port = port;
  q.Open = open;
  q.DBFiles = dbFiles;
  q.TempDir = TempDir();
  update::InstallSteps s;
  s.probe = update::Probe;
  s.running = AlreadyRunning;
  s.start = [&args](const std::string& program) {
    try {
      startDetached(program, args);
      return true;
    } catch (const std::exception& e) {
      core::Logf("Could not start %s, running from here: %v", program, e);
      return false;
    }
  };
  s.open = OpenWindow;
  // The release token kept beside the file goes with it: the running copy
  // runs nothing a token does not vouch for.
  s.handOver = [](int p, const std::string& program) {
    update::HandOver(p, program, update::ReleaseTokenBeside(program));
  };
  s.waitVersion = [](int p, const std::string& v) { return update::WaitVersion(p, v, std::chrono::minutes(4)); };
  s.doSwitch = [](const std::string& from, const std::string& file, const std::string& to, const update::Place& p) {
    update::Switch(from, file, to, p);
  };
  s.fileSchema = fileSchema;
  return update::SelfInstall(q, s);
}

void fatal(const std::string& line) {
  core::LogLine(line);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace zlm::app
