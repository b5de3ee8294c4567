#pragma once
// Live change events: every browser keeps one event stream open; each
// successful write publishes the names of what changed (topics), which the
// route table declares per route.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/http.h"
#include "core/clock.h"

namespace zlm::http {

// One subscriber's channel of topics; holds at most kCapacity.
class Channel {
 public:
  static constexpr std::size_t kCapacity = 16;
  // Puts topic in when there is room; false when the channel is full or closed.
  bool offer(const std::string& topic);
  void close();
  // Takes every waiting topic; sets closed once the channel is closed and
  // empty. Answers the signal that the next offer or close sets.
  core::Signal take(std::vector<std::string>& out, bool& closed);
  // Wakes whoever waits on the signal of take.
  void wake();
  // Also runs f (outside the channel's lock) whenever the signal is set;
  // nothing clears it but another call.
  void onWake(std::function<void()> f);

 private:
  void signal(std::unique_lock<std::mutex>& lk);

  std::mutex mu_;
  std::function<void()> waker_;
  std::deque<std::string> q_;
  bool closed_ = false;
  core::Signal sig_;
};

class Hub {
 public:
  using Cancel = std::function<void()>;
  // A new channel and its cancel function; on a closed hub the channel is
  // closed at once.
  std::pair<std::shared_ptr<Channel>, Cancel> subscribe();
  // Offers topic to every subscriber without waiting; a full channel drops it.
  void publish(const std::string& topic);
  // Closes the hub and every channel; later subscriptions end at once.
  void close();
  std::size_t subscribers() const;

 private:
  mutable std::mutex mu_;
  std::set<std::shared_ptr<Channel>> subs_;
  bool closed_ = false;
};

// The keep-alive comment interval of an event stream.
inline constexpr core::Duration kPingEvery = std::chrono::seconds(25);

// Serves one event stream on hub until the hub closes or the request's
// context ends (the handler of "GET /api/events").
void ServeEvents(Hub& hub, Request& r, ResponseWriter& w);

// A writer that records the status passed through it.
class StatusWriter : public ResponseWriter {
 public:
  explicit StatusWriter(ResponseWriter& w) : w_(w) {}
  Headers& header() override { return w_.header(); }
  void writeHeader(int status) override;
  bool write(std::string_view data) override;
  bool flush() override { return w_.flush(); }
  bool canFlush() const override { return w_.canFlush(); }
  int status() const override { return w_.status(); }
  std::shared_ptr<OpenAnswer> keepOpen() override;
  // The recorded status, 0 when nothing was written.
  int recorded() const { return status_; }

 private:
  ResponseWriter& w_;
  int status_ = 0;
};

}  // namespace zlm::http
