/*
 * Checks the lock-out after wrong PINs, which is counted separately for each id. Misses can be
 * reported directly through failed() and ok(), or attempt() can run a check and do the counting
 * itself; both work on the same entries. Most tests move a fake clock by hand, so waits can be
 * compared exactly, while the one with threads runs on real time.
 */
#include "api/pintries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/clock.h"

namespace zlm::api {
namespace {

using namespace std::chrono_literals;
using Check = PinTries::Check;
using Result = PinTries::Result;

// Declare it before the PinTries under test. The destructor body takes the clock out before fc
// itself is destroyed, so the program is not left pointing at a dead clock.
struct PinClockScope {
  core::FakeClock fc{core::ProgramClock().now()};
  PinClockScope() { core::SetClock(&fc); }
  ~PinClockScope() { core::SetClock(nullptr); }
};

TEST(PinTries, FailedLocksAtTheFifthMissForItsLength) {
  PinClockScope clk;
  // A length of zero gives the default of one minute; any other length here is used as given.
  for (auto [lock, want] : {std::pair{core::Duration::zero(), core::Duration(60s)}, {core::Duration(15min), core::Duration(15min)}}) {
    PinTries t(lock);
    EXPECT_EQ(t.lockLength(), want);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(t.failed("a"));
    EXPECT_TRUE(t.failed("a"));
    EXPECT_EQ(t.locked("a"), want);
    EXPECT_LE(t.locked("b"), core::Duration::zero());
    t.ok("a");
    EXPECT_LE(t.locked("a"), core::Duration::zero());
    EXPECT_EQ(t.sizeForTest(), 0u);
  }
}

TEST(PinTries, OldMissesExpireAndFinishedEntriesGo) {
  PinClockScope clk;
  PinTries t;
  for (int i = 0; i < 4; ++i) t.failed("a");
  clk.fc.advance(60s);
  // The four misses are a lock-out length old: this one starts a new count.
  EXPECT_FALSE(t.failed("a"));
  // Misses two to four of the new count; the next one is the fifth and locks.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(t.failed("a"));
  EXPECT_TRUE(t.failed("a"));
  clk.fc.advance(61s);
  t.failed("b");  // a later call sweeps the finished entry of "a"
  EXPECT_EQ(t.sizeForTest(), 1u);
}

TEST(PinTries, AttemptSkipsTheCheckWhileLockedAndCountsNothingOnErrors) {
  PinClockScope clk;
  PinTries t;
  int checks = 0;
  auto wrong = [&] {
    ++checks;
    return Check::wrong;
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.attempt("a", wrong).kind, Result::miss);
  // An error in the check reaches the caller and leaves the count at four, so the next wrong PIN
  // is the fifth.
  EXPECT_THROW(t.attempt("a", []() -> Check { throw std::runtime_error("database is locked"); }), std::runtime_error);
  Result fifth = t.attempt("a", wrong);
  EXPECT_EQ(fifth.kind, Result::miss);
  EXPECT_TRUE(fifth.startedLock);
  clk.fc.advance(10s);
  Result r = t.attempt("a", wrong);
  EXPECT_EQ(r.kind, Result::lockedOut);
  EXPECT_EQ(r.wait, core::Duration(50s));
  // Four misses and the fifth; the attempt during the lock never ran the check.
  EXPECT_EQ(checks, 5);
  clk.fc.advance(50s);
  EXPECT_EQ(t.attempt("a", [] { return Check::right; }).kind, Result::passed);
  EXPECT_EQ(t.sizeForTest(), 0u);
}

TEST(PinTries, ParallelAttemptsOnOneIdRunOneAfterAnother) {
  PinTries t;
  std::atomic<int> inside{0}, most{0}, misses{0}, locked{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 12; ++i) {
    ts.emplace_back([&] {
      Result r = t.attempt("a", [&] {
        int n = ++inside;
        int m = most.load();
        // Keeps the highest number seen: a failed exchange reloads m, and the loop ends once m is
        // at least n.
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
        std::this_thread::sleep_for(2ms);
        --inside;
        return Check::wrong;
      });
      (r.kind == Result::miss ? misses : locked)++;
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(misses.load(), PinTries::kLimit);
  EXPECT_EQ(locked.load(), 12 - PinTries::kLimit);
}

TEST(PinTries, TheNumberOfIdsIsBoundedAndRealUsersStay) {
  PinClockScope clk;
  PinTries t;
  // A real user's id, locked out.
  for (int i = 0; i < PinTries::kLimit; ++i) t.attempt("admin", [] { return Check::wrong; });
  for (std::size_t i = 0; i < PinTries::kMaxIds + 500; ++i) {
    t.attempt("junk" + std::to_string(i), [] { return Check::noSuchId; });
    if (i % 1000 == 0) clk.fc.advance(1ms);
  }
  EXPECT_LE(t.sizeForTest(), PinTries::kMaxIds);
  EXPECT_GT(t.locked("admin"), core::Duration::zero());
  // The newest unknown ids still count.
  std::string last = "junk" + std::to_string(PinTries::kMaxIds + 499);
  // The loop above already counted one miss for this id, so these four make five.
  for (int i = 1; i < PinTries::kLimit; ++i) t.attempt(last, [] { return Check::noSuchId; });
  EXPECT_EQ(t.attempt(last, [] { return Check::noSuchId; }).kind, Result::lockedOut);
}

}  // namespace
}  // namespace zlm::api
