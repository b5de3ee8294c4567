#pragma once
// Catching Ctrl-C and SIGTERM while the program serves. Before the catcher
// exists, and again after the first signal or stop(), an interrupt ends the
// process the system's way.
#include <functional>
#include <memory>

namespace zlm::app {

class Interrupts {
 public:
  // Ignores SIGPIPE, so a browser that goes away never ends the process.
  static void ignoreBrokenPipes();
  // Starts catching; onInterrupt runs once, on a task of its own.
  explicit Interrupts(std::function<void()> onInterrupt);
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  // Stops catching.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace zlm::app
