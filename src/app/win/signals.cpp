#include "app/signals.h"

#include <windows.h>

#include <thread>

#include "app/console.h"

namespace zlm::app {

namespace {

// One for the process: the system's handler may still be in it after the
// catching has ended.
ConsoleCatcher& catcher() {
  static ConsoleCatcher c;
  return c;
}

ConsoleEvent eventOf(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return ConsoleEvent::kCtrlC;
    case CTRL_BREAK_EVENT:
      return ConsoleEvent::kCtrlBreak;
    case CTRL_CLOSE_EVENT:
      return ConsoleEvent::kClose;
    case CTRL_LOGOFF_EVENT:
      return ConsoleEvent::kLogoff;
    default:
      return ConsoleEvent::kShutdown;
  }
}

BOOL WINAPI onConsoleEvent(DWORD type) { return catcher().handle(eventOf(type)) ? TRUE : FALSE; }

}  // namespace

struct Interrupts::State {
  std::thread watcher;
};

// Windows has no broken-pipe signal: a closed connection is an error of the
// write, which the transport handles.
void Interrupts::ignoreBrokenPipes() {}

Interrupts::Interrupts(std::function<void()> onInterrupt) : st_(std::make_shared<State>()) {
  catcher().arm();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  st_->watcher = std::thread([f = std::move(onInterrupt)] {
    if (catcher().wait()) f();
  });
}

void Interrupts::stop() { catcher().stop(); }

Interrupts::~Interrupts() {
  stop();
  if (st_->watcher.joinable()) st_->watcher.join();
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  // The program has finished: a held close event may end the process now.
  catcher().finished();
}

}  // namespace zlm::app
