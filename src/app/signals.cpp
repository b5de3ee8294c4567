#include "app/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace zlm::app {

namespace {

sigset_t watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The signal the main task sends the watcher to make it stop catching.
constexpr int kStopSignal = SIGUSR1;

}  // namespace

struct Interrupts::State {
  std::function<void()> onInterrupt;
  pthread_t thread{};
  std::atomic<bool> stopped{false};
};

void Interrupts::block() {
  sigset_t set = watched();
  sigaddset(&set, kStopSignal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

Interrupts::Interrupts(std::function<void()> onInterrupt) : st_(new State) {
  st_->onInterrupt = std::move(onInterrupt);
  std::thread t([st = st_] {
    sigset_t set = watched();
    sigaddset(&set, kStopSignal);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // From the first signal on, the system's own handling ends the process:
    // a second Ctrl-C during the shutdown ends it at once.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t now = watched();
    pthread_sigmask(SIG_UNBLOCK, &now, nullptr);
    if (sig != kStopSignal) st->onInterrupt();
    // This task stays to take the process's signals until the end.
    for (;;) pause();
  });
  st_->thread = t.native_handle();
  t.detach();
}

Interrupts::~Interrupts() {
  // The watcher may still run; its state lives as long as the process.
}

void Interrupts::stop() {
  if (st_->stopped.exchange(true)) return;
  pthread_kill(st_->thread, kStopSignal);
}

}  // namespace zlm::app
