/*
 * Supplies the time through a replaceable clock and converts between time points, text and
 * calendar days. ProgramClock picks the installed clock or the system one, and a sleep on either
 * ends early when its Signal closes. FakeClock keeps its time under a mutex; its sleepers,
 * awaitSleepers and the calls that move the time all meet on one condition variable. Date
 * arithmetic goes through a day number, which DayNumber validates and DayText turns back into
 * text.
 */
#include "core/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "core/sys.h"

namespace zlm::core {

Signal::Signal() : st_(std::make_shared<State>()) {}

void Signal::close() {
  std::lock_guard lk(st_->mu);
  if (!st_->closed) {
    st_->closed = true;
    st_->cv.notify_all();
  }
}

bool Signal::closed() const {
  std::lock_guard lk(st_->mu);
  return st_->closed;
}

bool Signal::waitFor(Duration d) const {
  std::unique_lock lk(st_->mu);
  // The predicate is tested before the wait and after each wake-up, so a signal already closed
  // returns at once and a spurious wake-up is not taken for a close.
  return st_->cv.wait_for(lk, d, [&] { return st_->closed; });
}

void Signal::wait() const {
  std::unique_lock lk(st_->mu);
  st_->cv.wait(lk, [&] { return st_->closed; });
}

namespace {

class SystemClock : public Clock {
 public:
  Time now() const override { return std::chrono::system_clock::now(); }
  // waitFor reports a close as true, while sleep reports the full time passed as true, hence the
  // negation.
  bool sleep(Duration d, const Signal& stop) const override { return !stop.waitFor(d); }
};

std::atomic<Clock*> current{nullptr};

std::tm localTm(Time t, long* offset) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  return LocalTm(tt, offset);
}

}  // namespace

Clock& RealClock() {
  static SystemClock c;
  return c;
}

Clock& ProgramClock() {
  Clock* c = current.load(std::memory_order_acquire);
  return c ? *c : RealClock();
}

// Only the pointer is kept, so the caller still owns the clock and must keep it alive while it is
// installed. The release store pairs with the acquire load in ProgramClock: a thread that sees the
// pointer also sees the clock fully built.
void SetClock(Clock* c) { current.store(c, std::memory_order_release); }

FakeClock::FakeClock(Time start) : now_(start) {}

Time FakeClock::now() const {
  std::lock_guard lk(mu_);
  return now_;
}

bool FakeClock::sleep(Duration d, const Signal& stop) const {
  std::unique_lock lk(mu_);
  Time until = now_ + d;
  // The entry goes in before the notify so that awaitSleepers counts this task. A multiset keeps
  // equal waking times apart, and its iterators survive other inserts and erases, so each sleeper
  // later removes exactly its own entry.
  const auto wake = wakes_.insert(until);
  cv_.notify_all();
  // The stop signal has its own lock, so look at it in short steps.
  bool passed = true;
  // The time is looked at before the signal, so a sleep whose time has already come returns true
  // even when stop is closed.
  while (now_ < until) {
    if (stop.closed()) {
      passed = false;
      break;
    }
    // The wait releases mu_, which lets advance and set move the time. Closing the signal does not
    // notify cv_, so the timeout is what gets a close noticed.
    cv_.wait_for(lk, std::chrono::milliseconds(2));
  }
  wakes_.erase(wake);
  return passed;
}

void FakeClock::awaitSleepers(int n) const {
  std::unique_lock lk(mu_);
  // upper_bound leaves out waking times at or before now_: with now_ at 10 and wakes at 10, 15 and
  // 15, the count is 2.
  cv_.wait(lk, [&] { return std::distance(wakes_.upper_bound(now_), wakes_.end()) >= n; });
}

void FakeClock::advance(Duration d) {
  std::lock_guard lk(mu_);
  now_ += d;
  cv_.notify_all();
}

void FakeClock::set(Time t) {
  std::lock_guard lk(mu_);
  now_ = t;
  cv_.notify_all();
}

std::string Rfc3339Local(Time t) {
  long off = 0;
  std::tm tm = localTm(t, &off);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s = buf;
  if (off == 0) return s + "Z";
  char z[40];  // room for any long, so the compiler sees no cut
  long a = off < 0 ? -off : off;
  // The sign is printed apart from the magnitude, so both divisions work on a positive number:
  // -12600 seconds gives 3 hours and 1800 / 60 = 30 minutes, "-03:30".
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return s + z;
}

std::string LocalDate(Time t) {
  std::tm tm = localTm(t, nullptr);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string UtcDateTime(Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  const std::tm tm = UtcTm(tt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

namespace {

// The n decimal digits at s[at] as a number; false when any is missing.
bool digitsAt(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Time> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length check stands ahead of the direct indexing: with at least 20 characters, s[4]
  // through s[19] can be read.
  if (!digitsAt(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digitsAt(s, 5, 2, mo) || s[7] != '-' ||
      !digitsAt(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digitsAt(s, 11, 2, h) || s[13] != ':' ||
      !digitsAt(s, 14, 2, mi) || s[16] != ':' || !digitsAt(s, 17, 2, sec))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t i = 19;
  if (s[i] == '.') {
    std::size_t from = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == from) return std::nullopt;
  }
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digitsAt(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digitsAt(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole input invalid.
  if (i != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  std::time_t t = UtcSeconds(tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // The fields were read as if they were UTC, so the offset is taken off to reach the real
  // instant: 09:30 at +05:30 becomes 04:00 UTC.
  return std::chrono::system_clock::from_time_t(t - offset);
}

std::string Timestamp() { return Rfc3339Local(ProgramClock().now()); }

bool IsDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int v[3] = {0, 0, 0};
  const std::size_t at[3][2] = {{0, 4}, {5, 2}, {8, 2}};
  for (int k = 0; k < 3; ++k) {
    for (std::size_t i = at[k][0]; i < at[k][0] + at[k][1]; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v[k] = v[k] * 10 + (s[i] - '0');
    }
  }
  // ok() knows month lengths and leap years: 2028-02-29 passes, 2026-02-29 does not.
  return std::chrono::year_month_day{std::chrono::year{v[0]}, std::chrono::month{static_cast<unsigned>(v[1])},
                                     std::chrono::day{static_cast<unsigned>(v[2])}}
      .ok();
}

std::optional<int> DayNumber(std::string_view date) {
  if (!IsDate(date)) return std::nullopt;
  // Needs no checks of its own, since IsDate has already proved the length and the digits.
  auto digits = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  const std::chrono::year_month_day ymd{std::chrono::year{digits(0, 4)},
                                        std::chrono::month{static_cast<unsigned>(digits(5, 2))},
                                        std::chrono::day{static_cast<unsigned>(digits(8, 2))}};
  return static_cast<int>(std::chrono::sys_days{ymd}.time_since_epoch().count());
}

std::string DayText(int day) {
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return b;
}

std::string AddDays(std::string_view date, int n) {
  const std::optional<int> day = DayNumber(date);
  return day ? DayText(*day + n) : std::string(date);
}

std::string AddMonths(std::string_view date, int n) {
  namespace chr = std::chrono;
  const std::optional<int> day = DayNumber(date);
  if (!day) return std::string(date);
  const chr::year_month_day d{chr::sys_days{chr::days{*day}}};
  // Adding months to a year_month carries into the year and leaves the day out of it: 2026-11 plus
  // 3 is 2027-02.
  const chr::year_month ym = chr::year_month{d.year(), d.month()} + chr::months{n};
  const chr::day last = chr::year_month_day_last{ym.year(), chr::month_day_last{ym.month()}}.day();
  // The day is capped at the target month's last: 2026-01-31 plus one month gives 2026-02-28.
  return DayText(static_cast<int>(chr::sys_days{ym / std::min(d.day(), last)}.time_since_epoch().count()));
}

}  // namespace zlm::core
