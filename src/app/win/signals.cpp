#include "app/signals.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace zlm::app {

namespace {

// How long Windows lets a console program finish after its window is closed
// or the user logs off: the handler holds the process that long at most.
constexpr DWORD kCloseWaitMs = 5000;

// The event that wakes the watcher, and the one set once the program has
// stopped; null while nothing catches.
std::atomic<HANDLE> wakeEvent{nullptr};
std::atomic<HANDLE> doneEvent{nullptr};
std::atomic<bool> caught{false};

BOOL WINAPI onConsoleEvent(DWORD type) {
  HANDLE wake = wakeEvent.load();
  // The first event is caught; the next one ends the process.
  if (!wake || caught.exchange(true)) return FALSE;
  SetEvent(wake);
  // Returning from these ends the process at once: hold it while the
  // program closes its books.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    if (HANDLE done = doneEvent.load()) WaitForSingleObject(done, kCloseWaitMs);
  }
  return TRUE;
}

}  // namespace

struct Interrupts::State {
  HANDLE wake = nullptr;
  HANDLE done = nullptr;
  std::thread watcher;
  std::atomic<bool> stopped{false};
};

// Windows has no broken-pipe signal: a closed connection is an error of the
// write, which the transport handles.
void Interrupts::ignoreBrokenPipes() {}

Interrupts::Interrupts(std::function<void()> onInterrupt) : st_(std::make_shared<State>()) {
  st_->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  st_->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  caught.store(false);
  doneEvent.store(st_->done);
  wakeEvent.store(st_->wake);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  st_->watcher = std::thread([st = st_, f = std::move(onInterrupt)] {
    WaitForSingleObject(st->wake, INFINITE);
    if (!st->stopped.load()) f();
  });
}

void Interrupts::stop() {
  if (st_->stopped.exchange(true)) return;
  wakeEvent.store(nullptr);
  // Wakes the watcher without an interrupt.
  SetEvent(st_->wake);
}

Interrupts::~Interrupts() {
  stop();
  if (st_->watcher.joinable()) st_->watcher.join();
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  // The program has finished: a held close event may end the process now.
  doneEvent.store(nullptr);
  SetEvent(st_->done);
  CloseHandle(st_->wake);
}

}  // namespace zlm::app
