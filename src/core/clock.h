#pragma once
// Every "now" and every schedule of the program goes through one Clock, so
// tests move time instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zlm::core {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::milliseconds;

// A one-way signal, like a closed channel: once closed it stays closed and
// wakes every waiter. Copies share the same state.
class Signal {
 public:
  Signal();
  void close();
  bool closed() const;
  // Waits up to d; true when the signal was closed.
  bool waitFor(Duration d) const;
  void wait() const;

 private:
  struct State {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool closed = false;
  };
  std::shared_ptr<State> st_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() const = 0;
  // Waits until d has passed on this clock or stop is closed; true when the
  // time has passed, false when stopped.
  virtual bool sleep(Duration d, const Signal& stop) const = 0;
};

// The real clock.
Clock& RealClock();

// The clock the program uses: the real one unless a test put another in.
Clock& ProgramClock();
void SetClock(Clock* c);  // nullptr restores the real clock

// A clock that moves only when told to.
class FakeClock : public Clock {
 public:
  explicit FakeClock(Time start);
  Time now() const override;
  bool sleep(Duration d, const Signal& stop) const override;
  void advance(Duration d);
  void set(Time t);
  // Blocks until at least n tasks are asleep on this clock with their
  // waking time still ahead, so a test can move time only once the task it
  // drives is waiting again: a task whose time has come but that has not
  // yet woken does not count.
  void awaitSleepers(int n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Time now_;
  mutable std::multiset<Time> wakes_;  // the waking time of each sleeping task
};

// RFC 3339 in local time with whole seconds and the local offset ("Z" when
// the offset is zero): 2026-12-14T09:30:00+05:30.
std::string Rfc3339Local(Time t);
// The local calendar date of t as ISO text: 2026-12-14.
std::string LocalDate(Time t);
// The UTC date and time joined by a blank, as SQLite's datetime('now') writes it.
std::string UtcDateTime(Time t);
// Whether s is a date of exactly the YYYY-MM-DD form that names a real day.
bool IsDate(std::string_view s);
// Calendar days, for every report that steps through dates: the calendar's
// arithmetic (month and year ends, 29 February) is written once, here.
// The days since 1970-01-01 of a YYYY-MM-DD date (IsDate); nothing for other
// text.
std::optional<int> DayNumber(std::string_view date);
// The YYYY-MM-DD text of a day number; a year beyond 9999 is written whole.
std::string DayText(int day);
// The date n days after date (before it, for a negative n); date itself when
// it is no date.
std::string AddDays(std::string_view date, int n);
// The date n calendar months after date (the day kept, or the month's last
// day when it has fewer); date itself when it is no date.
std::string AddMonths(std::string_view date, int n);
// Reads an RFC 3339 time (fractions of a second dropped, "Z" or an offset
// required); nothing when s is anything else.
std::optional<Time> ParseRFC3339(std::string_view s);

// The time on the program's clock as records store it: RFC 3339, local
// time, whole seconds (Rfc3339Local of ProgramClock().now()).
std::string Timestamp();

}  // namespace zlm::core
