/*
 * Counts wrong PINs per key, turns five in a row into a timed lock-out, and keeps a separate day
 * count per bare user id. attempt() marks an Entry busy, queues on its gate, and takes mu_ only
 * around the bookkeeping, so the PIN check runs without mu_. Locks go gate first, then mu_; code
 * holding mu_ must not wait for a gate. The overload with an address wraps the plain one and adds
 * the day count. The private helpers expect mu_ to be held, except leave(), which takes it itself.
 */
#include "api/pintries.h"

#include <chrono>

namespace zlm::api {

using core::Duration;
using core::Time;

PinTries::PinTries(Duration lock) : lock_(lock) {}

void PinTries::setLock(Duration lock) {
  std::lock_guard lk(mu_);
  lock_ = lock;
}

Duration PinTries::lockLength() const {
  std::lock_guard lk(mu_);
  return span();
}

Duration PinTries::span() const { return lock_ > Duration::zero() ? lock_ : Duration(std::chrono::minutes(1)); }

// With a span of one minute, an entry whose last miss came at 10:00:00 can go from 10:01:00 on. A
// busy entry stays whatever its times say, because an attempt still counts in it.
bool PinTries::expired(const Entry& e, Time now) const {
  return e.busy == 0 && e.until <= now && (e.fails == 0 || e.lastMiss + span() <= now);
}

void PinTries::sweep(Time now) {
  for (auto it = ids_.begin(); it != ids_.end();) {
    if (expired(*it->second, now)) it = ids_.erase(it);
    else ++it;
  }
  lastSweep_ = now;
}

void PinTries::makeRoom(Time now) {
  if (ids_.size() < kMaxIds) return;
  sweep(now);
  if (ids_.size() < kMaxIds) return;
  // Still full: give up the oldest entry of an id that named no user. Ids of
  // real users are never dropped for it; their number is bounded anyway.
  auto victim = ids_.end();
  for (auto it = ids_.begin(); it != ids_.end(); ++it) {
    const Entry& e = *it->second;
    // Dropping a busy entry would let the next attempt for its id open a second one, with its own
    // gate and a count of zero.
    if (!e.noUser || e.busy > 0) continue;
    if (victim == ids_.end() || e.lastMiss < victim->second->lastMiss) victim = it;
  }
  if (victim != ids_.end()) ids_.erase(victim);
}

std::shared_ptr<PinTries::Entry> PinTries::enter(const std::string& id, Time now) {
  // Sweeping comes before the lookup, since it may erase the very entry sought; an expired one is
  // then simply made afresh.
  if (now - lastSweep_ >= span()) sweep(now);
  auto it = ids_.find(id);
  if (it != ids_.end()) return it->second;
  makeRoom(now);
  auto e = std::make_shared<Entry>();
  ids_.emplace(id, e);
  return e;
}

void PinTries::leave(const std::string& id, const std::shared_ptr<Entry>& e) {
  std::lock_guard lk(mu_);
  --e->busy;
  auto it = ids_.find(id);
  if (it != ids_.end() && it->second == e && expired(*e, core::ProgramClock().now())) ids_.erase(it);
}

bool PinTries::countMiss(Entry& e, Time now) {
  // Misses older than a lock-out length no longer count.
  if (e.fails > 0 && e.lastMiss + span() <= now) e.fails = 0;
  e.lastMiss = now;
  if (++e.fails < kLimit) return false;
  // The fifth miss sets the end of the lock-out and puts fails back to 0, so the first miss after
  // it counts as 1.
  e.until = now + span();
  e.fails = 0;
  return true;
}

Duration PinTries::locked(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = ids_.find(id);
  if (it == ids_.end()) return Duration::zero();
  return std::chrono::duration_cast<Duration>(it->second->until - core::ProgramClock().now());
}

bool PinTries::failed(const std::string& id) {
  std::lock_guard lk(mu_);
  Time now = core::ProgramClock().now();
  return countMiss(*enter(id, now), now);
}

void PinTries::ok(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = ids_.find(id);
  if (it == ids_.end()) return;
  Entry& e = *it->second;
  e.fails = 0;
  e.until = Time{};
  if (e.busy == 0) ids_.erase(it);
}

PinTries::Result PinTries::attempt(const std::string& id, const std::function<Check()>& check) {
  std::shared_ptr<Entry> e;
  {
    std::lock_guard lk(mu_);
    e = enter(id, core::ProgramClock().now());
    ++e->busy;
  }
  // Runs on every way out, exceptions included. Locals go in reverse order, so mu_ and the gate
  // are released before leave() locks mu_ again; declared later than them, it would deadlock.
  struct Leave {
    PinTries* self;
    const std::string& id;
    const std::shared_ptr<Entry>& e;
    ~Leave() { self->leave(id, e); }
  } leave{this, id, e};

  std::lock_guard gate(e->gate);
  {
    // Tested only once the gate is held: with four misses counted and two guesses at once, the
    // second waits, then sees the lock-out the first one started.
    std::lock_guard lk(mu_);
    auto left = e->until - core::ProgramClock().now();
    if (left > Time::duration::zero()) return {Result::lockedOut, std::chrono::duration_cast<Duration>(left), false};
  }
  Check found = check();
  std::lock_guard lk(mu_);
  if (found == Check::refused) return {Result::refused, Duration::zero(), false};
  if (found == Check::right) {
    e->fails = 0;
    e->until = Time{};
    e->noUser = false;
    return {Result::passed, Duration::zero(), false};
  }
  e->noUser = found == Check::noSuchId;
  bool started = countMiss(*e, core::ProgramClock().now());
  return {Result::miss, Duration::zero(), started};
}

std::string PinTries::key(const std::string& id, const std::string& addr) {
  // A NUL never comes in an id of JSON text, so keys never collide.
  std::string k = id;
  k.push_back('\0');
  k += addr;
  return k;
}

PinTries::Day* PinTries::dayOf(const std::string& id, Time now) {
  auto it = days_.find(id);
  if (it == days_.end()) return nullptr;
  // A day runs 24 hours from its first counted miss, not from midnight.
  if (it->second.start + kDay <= now) {
    days_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void PinTries::pinSet(const std::string& id) {
  std::lock_guard lk(mu_);
  days_.erase(id);
  // The prefix ends in the NUL, so id "ab" does not match keys of "abc".
  std::string prefix = key(id, "");
  for (auto it = ids_.begin(); it != ids_.end();) {
    Entry& e = *it->second;
    if (it->first.compare(0, prefix.size(), prefix) != 0) {
      ++it;
      continue;
    }
    e.fails = 0;
    e.until = Time{};
    if (e.busy == 0) it = ids_.erase(it);
    else ++it;
  }
}

PinTries::Result PinTries::attempt(const std::string& id, const std::string& addr, bool main,
                                   const std::function<Check()>& check) {
  if (!main) {
    std::lock_guard lk(mu_);
    Time now = core::ProgramClock().now();
    if (Day* d = dayOf(id, now); d && d->misses >= kDayLimit)
      return {Result::dayBound, std::chrono::duration_cast<Duration>(d->start + kDay - now), false, false};
  }
  bool wrongOfUser = false;
  Result r = attempt(key(id, addr), [&] {
    Check c = check();
    // Stays false when the lock-out answered without a check, so such tries add nothing to the
    // day.
    wrongOfUser = c == Check::wrong;
    return c;
  });
  if (!wrongOfUser) return r;
  std::lock_guard lk(mu_);
  Time now = core::ProgramClock().now();
  Day* d = dayOf(id, now);
  if (!d) {
    d = &days_[id];
    d->start = now;
  }
  // True for the 50th miss alone; a later one, possible on the main computer, makes 51 and reports
  // false.
  r.reachedDayBound = ++d->misses == kDayLimit;
  return r;
}

std::size_t PinTries::sizeForTest() const {
  std::lock_guard lk(mu_);
  return ids_.size();
}

}  // namespace zlm::api
