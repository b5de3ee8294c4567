#include "app/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace zlm::app {

namespace {

// The write end of the pipe the handler wakes the watcher through.
std::atomic<int> wakeFd{-1};

void setDefault() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

extern "C" void onSignal(int) {
  int saved = errno;
  // The first signal is caught; the next one ends the process.
  setDefault();
  int fd = wakeFd.load();
  if (fd >= 0) {
    char b = 1;
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

struct Interrupts::State {
  int rd = -1;
  int wr = -1;
  std::thread watcher;
  std::atomic<bool> stopped{false};
};

void Interrupts::ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

Interrupts::Interrupts(std::function<void()> onInterrupt) : st_(std::make_shared<State>()) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    st_->rd = fds[0];
    st_->wr = fds[1];
  }
  wakeFd.store(st_->wr);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  st_->watcher = std::thread([st = st_, f = std::move(onInterrupt)] {
    char b = 0;
    ssize_t n;
    while ((n = ::read(st->rd, &b, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1 && b == 1 && !st->stopped.load()) f();
  });
}

void Interrupts::stop() {
  if (st_->stopped.exchange(true)) return;
  setDefault();
  wakeFd.store(-1);
  // Wakes the watcher without an interrupt.
  char b = 0;
  (void)!::write(st_->wr, &b, 1);
}

Interrupts::~Interrupts() {
  stop();
  if (st_->watcher.joinable()) st_->watcher.join();
  ::close(st_->rd);
  ::close(st_->wr);
}

}  // namespace zlm::app
