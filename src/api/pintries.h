#pragma once
// Counters of wrong PINs per user id (as the client sent it) and client
// address: the fifth miss in a row locks that id out for a while, from that
// address only, so a device guessing never locks the user out elsewhere (and
// never out of the main computer). A slow guesser is bounded by a day count
// per user over all addresses: past kDayLimit misses the user signs in only
// on the main computer until the day has passed or the owner sets the PIN.
//
// A sign-in goes through attempt(), which makes the lock-out test, the PIN
// check and the counting of a miss one step for that id: attempts for one id
// run one after another, so parallel guesses can never get past the limit,
// while attempts for other ids (and the slow PIN derivation) never wait on a
// shared lock. Misses older than the lock-out length are forgotten, and the
// number of ids kept is bounded.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/clock.h"

namespace zlm::api {

class PinTries {
 public:
  // Misses in a row that start a lock-out.
  static constexpr int kLimit = 5;
  // The most ids kept; beyond it, expired entries go first, then those of
  // ids that named no user.
  static constexpr std::size_t kMaxIds = 4096;
  // Misses of one user in a day, from all addresses together, past which the
  // user signs in only on the main computer.
  static constexpr int kDayLimit = 50;
  static constexpr core::Duration kDay = std::chrono::hours(24);

  // The counter key of an id tried from an address.
  static std::string key(const std::string& id, const std::string& addr);

  // lock: the length of a lock-out; zero means one minute.
  explicit PinTries(core::Duration lock = core::Duration::zero());
  PinTries(const PinTries&) = delete;

  // Sets the lock-out length (before the server serves requests).
  void setLock(core::Duration lock);
  core::Duration lockLength() const;

  // By counter key: the time left of its lock-out (zero or less when it is
  // not locked); counting a wrong PIN (true when this one started a
  // lock-out); forgetting its misses and lock-out.
  core::Duration locked(const std::string& key);
  bool failed(const std::string& key);
  void ok(const std::string& key);
  // The owner set id's PIN: its lock-outs from every address and its day
  // count are forgotten.
  void pinSet(const std::string& id);

  // What a PIN check found. refused: the PIN was right but the sign-in is
  // refused for another reason, which leaves the count as it was.
  enum class Check { right, wrong, noSuchId, refused };
  struct Result {
    enum Kind { lockedOut, dayBound, miss, passed, refused } kind;
    core::Duration wait{};        // lockedOut, dayBound: the time left
    bool startedLock = false;     // miss: this miss started a lock-out
    bool reachedDayBound = false; // miss: this miss reached the day bound
  };
  // One sign-in attempt for the counter key (an id alone counts its misses
  // from every address together): while it is locked out, answers lockedOut
  // without calling check; otherwise runs check (the PIN is looked at only
  // there) and counts a miss (wrong, noSuchId), clears the count (right) or
  // leaves it as it was (refused). An exception of check passes through and counts nothing.
  Result attempt(const std::string& key, const std::function<Check()>& check);
  // The same for a user id tried from addr; main: addr is the main computer
  // itself, which the day bound never refuses. While the day bound holds for
  // id, answers dayBound elsewhere without calling check. Wrong PINs of an id
  // that names a user count towards its day.
  Result attempt(const std::string& id, const std::string& addr, bool main, const std::function<Check()>& check);

  // The number of ids kept.
  std::size_t sizeForTest() const;

 private:
  struct Entry {
    std::mutex gate;  // held by the one attempt running for this id
    int fails = 0;
    core::Time until{};     // end of the lock-out
    core::Time lastMiss{};
    bool noUser = false;    // the last check found no user with this id
    int busy = 0;           // attempts holding the entry
  };

  // The lock-out length (mu_ held).
  core::Duration span() const;
  bool expired(const Entry& e, core::Time now) const;
  std::shared_ptr<Entry> enter(const std::string& id, core::Time now);
  void leave(const std::string& id, const std::shared_ptr<Entry>& e);
  bool countMiss(Entry& e, core::Time now);
  void sweep(core::Time now);
  void makeRoom(core::Time now);
  // The day count of id (mu_ held); none when it has passed.
  struct Day {
    core::Time start{};
    int misses = 0;
  };
  Day* dayOf(const std::string& id, core::Time now);

  mutable std::mutex mu_;
  core::Duration lock_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> ids_;
  // Only ids that name a user get a day count, so it stays as small as the
  // list of users.
  std::unordered_map<std::string, Day> days_;
  core::Time lastSweep_{};
};

}  // namespace zlm::api
