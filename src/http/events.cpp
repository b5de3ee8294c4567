#include "http/events.h"

namespace zlm::http {

bool Channel::offer(const std::string& topic) {
  std::lock_guard lk(mu_);
  if (closed_ || q_.size() >= kCapacity) return false;
  q_.push_back(topic);
  sig_.close();
  return true;
}

void Channel::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  sig_.close();
}

void Channel::wake() {
  std::lock_guard lk(mu_);
  sig_.close();
}

core::Signal Channel::take(std::vector<std::string>& out, bool& closed) {
  std::lock_guard lk(mu_);
  out.assign(q_.begin(), q_.end());
  q_.clear();
  closed = closed_;
  if (sig_.closed()) sig_ = core::Signal();
  return sig_;
}

std::pair<std::shared_ptr<Channel>, Hub::Cancel> Hub::subscribe() {
  auto ch = std::make_shared<Channel>();
  std::lock_guard lk(mu_);
  if (closed_) {
    ch->close();
    return {ch, [] {}};
  }
  subs_.insert(ch);
  std::weak_ptr<Channel> weak = ch;
  return {ch, [this, weak] {
            auto c = weak.lock();
            if (!c) return;
            std::lock_guard lk(mu_);
            if (subs_.erase(c)) c->close();
          }};
}

void Hub::publish(const std::string& topic) {
  std::lock_guard lk(mu_);
  for (const auto& ch : subs_) ch->offer(topic);
}

void Hub::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  for (const auto& ch : subs_) ch->close();
  subs_.clear();
}

std::size_t Hub::subscribers() const {
  std::lock_guard lk(mu_);
  return subs_.size();
}

void serveEvents(Hub& hub, Request& r, ResponseWriter& w) {
  if (!w.canFlush()) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(500);
    w.write("streaming is not supported\n");
    return;
  }
  auto [ch, cancel] = hub.subscribe();
  int watch = r.ctx.watch([c = ch] { c->wake(); });
  w.header().set("Content-Type", "text/event-stream");
  w.header().set("Cache-Control", "no-store");
  w.header().set("X-Accel-Buffering", "no");
  w.writeHeader(200);
  bool alive = w.write("retry: 3000\n\n") && w.flush();
  core::Clock& clk = core::clock();
  core::Time nextPing = clk.now() + kPingEvery;
  std::vector<std::string> topics;
  while (alive && !r.ctx.done()) {
    bool closed = false;
    core::Signal sig = ch->take(topics, closed);
    for (const auto& t : topics) alive = alive && w.write("data: " + t + "\n\n");
    if (!topics.empty()) alive = alive && w.flush();
    if (closed || !alive || r.ctx.done()) break;
    if (!topics.empty()) continue;
    auto left = std::chrono::duration_cast<core::Duration>(nextPing - clk.now());
    if (left.count() < 0) left = core::Duration(0);
    if (clk.sleep(left, sig)) {
      alive = w.write(": ping\n\n") && w.flush();
      nextPing += kPingEvery;
    }
  }
  r.ctx.unwatch(watch);
  cancel();
}

void StatusWriter::writeHeader(int status) {
  if (status_ == 0) status_ = status;
  w_.writeHeader(status);
}

bool StatusWriter::write(std::string_view data) {
  if (status_ == 0) status_ = 200;
  return w_.write(data);
}

}  // namespace zlm::http
