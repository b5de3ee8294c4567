#pragma once
// A read-write lock that lets a waiting writer in before new readers, so a
// company switch is never starved by a steady stream of requests.
#include <condition_variable>
#include <mutex>

namespace zlm::app {

class RWLock {
 public:
  void lock_shared() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !writer_ && writersWaiting_ == 0; });
    ++readers_;
  }
  void unlock_shared() {
    std::lock_guard lk(mu_);
    if (--readers_ == 0) cv_.notify_all();
  }
  void lock() {
    std::unique_lock lk(mu_);
    ++writersWaiting_;
    cv_.wait(lk, [&] { return !writer_ && readers_ == 0; });
    --writersWaiting_;
    writer_ = true;
  }
  void unlock() {
    std::lock_guard lk(mu_);
    writer_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writersWaiting_ = 0;
  bool writer_ = false;
};

}  // namespace zlm::app
