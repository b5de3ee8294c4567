/*
 * Carries topics from publishers to event streams. Hub::publish offers a topic to the subscribed
 * channels; a channel queues it, sets its signal and runs its waker. ServeEvents then either hands
 * the stream to an OpenStream, which drains the channel from that waker, or loops on its own
 * thread, sleeping on the signal. Locks are taken in the order hub, stream, channel, and wakers
 * run with the hub's lock held when the hub publishes or closes.
 */
#include "http/events.h"

namespace zlm::http {

void Channel::signal(std::unique_lock<std::mutex>& lk) {
  sig_.close();
  // Copied under the lock but run after unlocking: the waker of an OpenStream calls take, which
  // locks mu_ again and would deadlock.
  auto f = waker_;
  lk.unlock();
  if (f) f();
}

bool Channel::offer(const std::string& topic) {
  std::unique_lock lk(mu_);
  if (closed_ || q_.size() >= kCapacity) return false;
  q_.push_back(topic);
  signal(lk);
  return true;
}

void Channel::close() {
  std::unique_lock lk(mu_);
  closed_ = true;
  signal(lk);
}

void Channel::wake() {
  std::unique_lock lk(mu_);
  signal(lk);
}

void Channel::onWake(std::function<void()> f) {
  std::lock_guard lk(mu_);
  // A waker that signal copied just before may still run after this returns, so a waker must cope
  // with its target being gone.
  waker_ = std::move(f);
}

core::Signal Channel::take(std::vector<std::string>& out, bool& closed) {
  std::lock_guard lk(mu_);
  out.assign(q_.begin(), q_.end());
  q_.clear();
  closed = closed_;
  // Emptying the queue and renewing a used signal happen under one lock, so a topic offered after
  // take sets the signal just returned and no wake-up is lost.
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
  // The function keeps a bare pointer to the hub, which must outlive its use while the channel
  // lives.
  return {ch, [this, weak] {
            auto c = weak.lock();
            if (!c) return;
            std::lock_guard lk(mu_);
            // Erase finds nothing after an earlier cancel or Hub::close, so repeated calls do no
            // harm.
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

namespace {

// One event stream kept open by the transport: topics are sent as the
// channel wakes, with no thread waiting in between.
class OpenStream : public std::enable_shared_from_this<OpenStream> {
 public:
  OpenStream(std::shared_ptr<Channel> ch, Hub::Cancel cancel, std::shared_ptr<OpenAnswer> out)
      : ch_(std::move(ch)), cancel_(std::move(cancel)), out_(std::move(out)) {}

  void start() {
    // The stream owns the channel and the answer; strong pointers in their callbacks would form
    // cycles.
    std::weak_ptr<OpenStream> weak = weak_from_this();
    ch_->onWake([weak] {
      if (auto s = weak.lock()) s->drain();
    });
    out_->every(kPingEvery, [weak] {
      if (auto s = weak.lock()) s->out_->send(": ping\n\n");
    });
    // The answer holds the stream until it ends.
    out_->onEnd([self = shared_from_this()] { self->ended(); });
    // Topics offered before onWake was set had no waker to call; this picks them up.
    drain();
  }

 private:
  void drain() {
    // Held through take and send, so wakes from several threads cannot mix up the order of topics.
    std::lock_guard lk(mu_);
    std::vector<std::string> topics;
    bool closed = false;
    ch_->take(topics, closed);
    bool alive = true;
    for (const auto& t : topics) alive = alive && out_->send("data: " + t + "\n\n");
    // A closed channel has already left its hub.
    if (closed) hubDone_ = true;
    if (closed || !alive) out_->end();
  }

  void ended() {
    bool leave = false;
    {
      std::lock_guard lk(mu_);
      leave = !hubDone_;
      hubDone_ = true;
    }
    // Cleared before cancel_, which closes the channel and would otherwise wake drain on an ended
    // answer.
    ch_->onWake(nullptr);
    // Outside our lock: the hub calls drain under its own.
    if (leave) cancel_();
  }

  std::mutex mu_;
  std::shared_ptr<Channel> ch_;
  Hub::Cancel cancel_;
  std::shared_ptr<OpenAnswer> out_;
  bool hubDone_ = false;
};

}  // namespace

void ServeEvents(Hub& hub, Request& r, ResponseWriter& w) {
  if (!w.canFlush()) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(500);
    w.write("streaming is not supported\n");
    return;
  }
  auto [ch, cancel] = hub.subscribe();
  // The end of the request's context must cut the sleep below short.
  int watch = r.ctx.watch([c = ch] { c->wake(); });
  w.header().set("Content-Type", "text/event-stream");
  w.header().set("Cache-Control", "no-store");
  w.header().set("X-Accel-Buffering", "no");
  w.writeHeader(200);
  bool alive = w.write("retry: 3000\n\n") && w.flush();
  if (alive && !r.ctx.done()) {
    if (auto open = w.keepOpen()) {
      // From here on the stream's end arrives through onEnd, and OpenStream calls cancel itself.
      r.ctx.unwatch(watch);
      std::make_shared<OpenStream>(ch, cancel, std::move(open))->start();
      return;
    }
  }
  core::Clock& clk = core::ProgramClock();
  core::Time nextPing = clk.now() + kPingEvery;
  std::vector<std::string> topics;
  while (alive && !r.ctx.done()) {
    bool closed = false;
    core::Signal sig = ch->take(topics, closed);
    for (const auto& t : topics) alive = alive && w.write("data: " + t + "\n\n");
    if (!topics.empty()) alive = alive && w.flush();
    if (closed || !alive || r.ctx.done()) break;
    // Look for topics that came in during the write before going to sleep.
    if (!topics.empty()) continue;
    auto left = std::chrono::duration_cast<core::Duration>(nextPing - clk.now());
    if (left.count() < 0) left = core::Duration(0);
    if (clk.sleep(left, sig)) {
      alive = w.write(": ping\n\n") && w.flush();
      // Counted from the planned time, not from now, so late pings do not shift the later ones:
      // 25, 50, 75 seconds.
      nextPing += kPingEvery;
    }
  }
  r.ctx.unwatch(watch);
  cancel();
}

void StatusWriter::writeHeader(int status) {
  // Only the first status is recorded; later ones are still passed on.
  if (status_ == 0) status_ = status;
  w_.writeHeader(status);
}

std::shared_ptr<OpenAnswer> StatusWriter::keepOpen() {
  if (status_ == 0) status_ = 200;
  return w_.keepOpen();
}

bool StatusWriter::write(std::string_view data) {
  // A body without a status before it counts as 200.
  if (status_ == 0) status_ = 200;
  return w_.write(data);
}

}  // namespace zlm::http
