#pragma once
// An in-memory pipe between two threads: each write waits until the reader
// has taken all of it, so a streamed answer is never held in memory. Either
// end may close it; the other end then sees the end (or the failure).
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace zlm::remote {

class Pipe {
 public:
  // Waits until the reader took all of data; false once the reader closed.
  bool write(std::string_view data) {
    std::unique_lock lk(mu_);
    if (readClosed_ || writeClosed_) return false;
    pending_ = data;
    cv_.notify_all();
    cv_.wait(lk, [&] { return pending_.empty() || readClosed_; });
    bool all = pending_.empty();
    pending_ = {};
    return all;
  }
  // No more writes: the reader sees the end, or a failure when failed.
  void closeWrite(bool failed) {
    std::lock_guard lk(mu_);
    if (writeClosed_) return;
    writeClosed_ = true;
    writeFailed_ = failed;
    cv_.notify_all();
  }
  // Up to n bytes into p: the count, 0 at the end. failed tells a reader
  // closed by the writer's failure or by the reader itself.
  std::size_t read(char* p, std::size_t n, bool& failed) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !pending_.empty() || writeClosed_ || readClosed_; });
    failed = false;
    if (readClosed_) {
      failed = true;
      return 0;
    }
    if (!pending_.empty()) {
      std::size_t k = std::min(n, pending_.size());
      std::memcpy(p, pending_.data(), k);
      pending_.remove_prefix(k);
      if (pending_.empty()) cv_.notify_all();
      return k;
    }
    failed = writeFailed_;
    return 0;
  }
  // The reader is gone: writes fail from now on, with why.
  void closeRead(std::string why) {
    std::lock_guard lk(mu_);
    if (readClosed_) return;
    readClosed_ = true;
    why_ = std::move(why);
    cv_.notify_all();
  }
  bool readClosed() const {
    std::lock_guard lk(mu_);
    return readClosed_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;
  bool writeClosed_ = false;
  bool writeFailed_ = false;
  bool readClosed_ = false;
  std::string why_;
};

}  // namespace zlm::remote
