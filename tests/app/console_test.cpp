// The console's events, from a fake event source on a thread of its own as
// Windows calls the handler (Wine attaches no console): Ctrl-C asks for the
// shutdown, closing the window, logging off and shutting down hold the
// process until the program has shut down, and a second event is left to
// the system.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/console.h"

namespace zlm::app {
namespace {

using namespace std::chrono_literals;

TEST(Console, CtrlCAndCtrlBreakAskForTheShutdownAndReturnAtOnce) {
  for (ConsoleEvent e : {ConsoleEvent::kCtrlC, ConsoleEvent::kCtrlBreak}) {
    ConsoleCatcher c(ConsoleCatcher::kCloseWait);
    c.arm();
    EXPECT_TRUE(c.handle(e)) << "caught, and nothing waited for";
    EXPECT_TRUE(c.wait());
    EXPECT_FALSE(c.handle(ConsoleEvent::kCtrlC)) << "a second Ctrl-C ends the process the system's way";
  }
}

// The event's return ends the process: it comes only after the program has
// closed its books.
TEST(Console, ClosingLogOffAndShutdownWaitForTheProgramToFinish) {
  for (ConsoleEvent e : {ConsoleEvent::kClose, ConsoleEvent::kLogoff, ConsoleEvent::kShutdown}) {
    ConsoleCatcher c(1h);  // a bound that never ends this test
    c.arm();
    std::promise<void> booksClosed;
    auto closed = booksClosed.get_future().share();
    // The program: waits for the event, shuts down, then says it has finished.
    std::thread program([&] {
      ASSERT_TRUE(c.wait());
      booksClosed.set_value();
      c.finished();
    });
    // The system's handler thread.
    auto handled = std::async(std::launch::async, [&] {
      const bool caught = c.handle(e);
      return caught && closed.wait_for(0s) == std::future_status::ready;
    });
    EXPECT_TRUE(handled.get()) << "returned before the books were closed";
    program.join();
  }
}

TEST(Console, AProgramThatDoesNotFinishIsHeldNoLongerThanTheBound) {
  ConsoleCatcher c(0ms);
  c.arm();
  EXPECT_TRUE(c.handle(ConsoleEvent::kClose));
  EXPECT_TRUE(c.wait());
}

TEST(Console, AfterStopEveryEventIsTheSystems) {
  ConsoleCatcher c;
  c.arm();
  c.stop();
  EXPECT_FALSE(c.wait()) << "stopped without an event";
  EXPECT_FALSE(c.handle(ConsoleEvent::kClose));
  EXPECT_FALSE(c.handle(ConsoleEvent::kCtrlC));
  // Armed again, it catches from the start.
  c.arm();
  EXPECT_TRUE(c.handle(ConsoleEvent::kCtrlC));
}

}  // namespace
}  // namespace zlm::app
