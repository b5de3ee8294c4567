#include "core/sys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <chrono>
#include <cstring>

#include "core/errors.h"

namespace zlm::core {

std::tm LocalTm(std::time_t t, long* offset) {
  std::tm tm{};
  localtime_r(&t, &tm);
  if (offset) *offset = tm.tm_gmtoff;
  return tm;
}

std::tm UtcTm(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::time_t UtcSeconds(std::tm tm) { return timegm(&tm); }

void WipeBytes(void* p, std::size_t n) { explicit_bzero(p, n); }

namespace {

// How much a thread that yields gives way to others (a nice value).
constexpr int kYieldNice = 10;

}  // namespace

void LowerThreadPriority() { (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kYieldNice); }

const char kPathListSeparator = ':';

std::filesystem::path PathOf(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string PathText(const std::filesystem::path& p) { return p.string(); }

namespace {

class PosixChild : public Child {
 public:
  PosixChild(pid_t pid, int out, bool ownGroup) : pid_(pid), out_(out), ownGroup_(ownGroup) {}
  ~PosixChild() override {
    if (out_ >= 0) ::close(out_);
    if (!reaped_.load()) wait();
  }

  bool readOutput(std::string& out, std::size_t limit, int timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    while (out_ >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return false;
      if (rc < 0) break;
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (out.size() < limit) out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  void kill() override {
    if (reaped_.load()) return;
    if (ownGroup_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }

  int wait() override {
    std::lock_guard lock(waitMu_);
    if (reaped_.load()) return status_;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    reaped_.store(true);
    return status_;
  }

 private:
  pid_t pid_;
  int out_;
  bool ownGroup_;
  std::mutex waitMu_;
  std::atomic<bool> reaped_{false};
  int status_ = -1;
};

}  // namespace

std::unique_ptr<Child> Child::Start(const std::string& program, const std::vector<std::string>& args,
                                    const Options& o) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child reports a failed exec through a close-on-exec pipe.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw Error(std::string("no pipe: ") + std::strerror(errno));
  int out[2] = {-1, -1};
  if (o.captureOutput && ::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw Error(std::string("no pipe: ") + std::strerror(e));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    for (int fd : {report[0], report[1], out[0], out[1]})
      if (fd >= 0) ::close(fd);
    throw Error(std::string("fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    int e = 0;
    if (o.captureOutput) ::dup2(out[1], STDOUT_FILENO);
    if (o.quiet) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
    }
    if (o.captureOutput) ::setpgid(0, 0);
    if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0) e = errno;
    if (e == 0) {
      ::execv(program.c_str(), argv.data());
      e = errno;
    }
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  if (out[1] >= 0) ::close(out[1]);
  int e = 0;
  ssize_t n;
  do n = ::read(report[0], &e, sizeof e);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  auto child = std::make_unique<PosixChild>(pid, out[0], o.captureOutput);
  if (n > 0) {
    child->wait();
    throw Error(std::strerror(e));
  }
  return child;
}

}  // namespace zlm::core
