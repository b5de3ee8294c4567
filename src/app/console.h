#pragma once
// The steps of catching a console's events on Windows: Ctrl-C and Ctrl-Break
// ask the program to shut down; closing the console window, logging off and
// shutting the computer down end the process as soon as the handler returns,
// so the handler holds it until the program has shut down, at most closeWait.
// Only the first event is caught; a later one, or any after stop(), is left
// to the system, which ends the process at once. The system's handler calls
// (app/win/signals.cpp) and a fake event source in the tests drive it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zlm::app {

enum class ConsoleEvent { kCtrlC, kCtrlBreak, kClose, kLogoff, kShutdown };

class ConsoleCatcher {
 public:
  // Windows gives a closing console program 5 seconds.
  static constexpr std::chrono::milliseconds kCloseWait{5000};

  explicit ConsoleCatcher(std::chrono::milliseconds closeWait = kCloseWait) : closeWait_(closeWait) {}

  // Catching again from the start.
  void arm();
  // One event, on the system's handler thread: true when it was caught,
  // false to leave it to the system.
  bool handle(ConsoleEvent e);
  // Waits for the first event or stop(): true for an event.
  bool wait();
  // No more catching; wakes wait().
  void stop();
  // The program has shut down: a held event returns.
  void finished();

 private:
  std::chrono::milliseconds closeWait_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool caught_ = false;
  bool stopped_ = false;
  bool finished_ = false;
};

}  // namespace zlm::app
