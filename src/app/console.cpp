#include "app/console.h"

namespace zlm::app {

void ConsoleCatcher::arm() {
  std::lock_guard lk(mu_);
  caught_ = stopped_ = finished_ = false;
}

bool ConsoleCatcher::handle(ConsoleEvent e) {
  std::unique_lock lk(mu_);
  if (stopped_ || caught_) return false;
  caught_ = true;
  cv_.notify_all();
  if (e == ConsoleEvent::kCtrlC || e == ConsoleEvent::kCtrlBreak) return true;
  // The process ends when this returns: not before the books are closed.
  cv_.wait_for(lk, closeWait_, [&] { return finished_; });
  return true;
}

bool ConsoleCatcher::wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return caught_ || stopped_; });
  return caught_;
}

void ConsoleCatcher::stop() {
  std::lock_guard lk(mu_);
  stopped_ = true;
  cv_.notify_all();
}

void ConsoleCatcher::finished() {
  std::lock_guard lk(mu_);
  finished_ = true;
  cv_.notify_all();
}

}  // namespace zlm::app
