#pragma once
// A fake clock installed as the program's clock for as long as the object
// lives. Make it a base (or an earlier member) of a fixture that opens a
// store: the store's maintenance task sleeps on the clock, so the clock must
// outlive the store.
#include "core/clock.h"

namespace zlm::testing {

struct FakeTime {
  core::FakeClock clock;
  explicit FakeTime(core::Time start) : clock(start) { core::SetClock(&clock); }
  ~FakeTime() { core::SetClock(nullptr); }
  FakeTime(const FakeTime&) = delete;
  FakeTime& operator=(const FakeTime&) = delete;
};

}  // namespace zlm::testing
