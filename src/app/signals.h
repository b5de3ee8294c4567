#pragma once
// Ctrl-C and SIGTERM. Start-up blocks both in every task before any is
// started, and one watcher waits for them, so the main task can wait for an
// interrupt and an update request at the same time.
#include <functional>

namespace zlm::app {

class Interrupts {
 public:
  // Blocks SIGINT and SIGTERM (for this task and every task started later)
  // and ignores SIGPIPE. Call before starting any other task.
  static void block();
  // Starts the watcher; onInterrupt runs once, on the watcher's task.
  explicit Interrupts(std::function<void()> onInterrupt);
  ~Interrupts();
  // Stops catching: from now on an interrupt ends the process the system's way.
  void stop();

 private:
  struct State;
  State* st_;
};

}  // namespace zlm::app
