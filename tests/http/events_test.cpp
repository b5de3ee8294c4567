#include "http/events.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/http_helpers.h"

namespace zlm::http {
namespace {

std::vector<std::string> drain(Channel& ch, bool* closedOut = nullptr) {
  std::vector<std::string> out;
  bool closed = false;
  ch.take(out, closed);
  if (closedOut) *closedOut = closed;
  return out;
}

TEST(Events, FullChannelDropsTopicsForThatSubscriberOnly) {
  Hub hub;
  auto [slow, cancelSlow] = hub.subscribe();
  auto [fast, cancelFast] = hub.subscribe();
  std::vector<std::string> fastGot;
  for (int i = 0; i < 20; ++i) {
    hub.publish("t" + std::to_string(i));
    for (auto& t : drain(*fast)) fastGot.push_back(t);
  }
  auto got = drain(*slow);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front(), "t0");
  EXPECT_EQ(got.back(), "t15");
  EXPECT_EQ(fastGot.size(), 20u);
  cancelSlow();
  EXPECT_EQ(hub.subscribers(), 1u);
  cancelSlow();  // twice does nothing
  bool closed = false;
  drain(*slow, &closed);
  EXPECT_TRUE(closed);
}

TEST(Events, ClosedHubEndsSubscriptions) {
  Hub hub;
  auto [ch, cancel] = hub.subscribe();
  hub.close();
  bool closed = false;
  drain(*ch, &closed);
  EXPECT_TRUE(closed);
  hub.publish("sales");  // nothing happens
  auto [late, cancelLate] = hub.subscribe();
  drain(*late, &closed);
  EXPECT_TRUE(closed);
  cancel();
  cancelLate();
}

TEST(Events, StreamAfterCloseEndsRightAfterRetryLine) {
  Hub hub;
  hub.close();
  Request q = Request::make("GET", "/api/events");
  RecordingWriter w;
  ServeEvents(hub, q, w);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "retry: 3000\n\n");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/event-stream");
  EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "no-store");
  EXPECT_EQ(w.sentHeaders().get("X-Accel-Buffering"), "no");
}

TEST(Events, WriterThatCannotStream) {
  Hub hub;
  Request q = Request::make("GET", "/api/events");
  RecordingWriter w(false);
  ServeEvents(hub, q, w);
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "streaming is not supported\n");
  EXPECT_EQ(hub.subscribers(), 0u);
}

TEST(Events, StreamSendsTopicsAndPingsUntilTheClientGoes) {
  core::FakeClock clock(core::Time(std::chrono::seconds(1700000000)));
  core::SetClock(&clock);
  Hub hub;
  Request q = Request::make("GET", "/api/events");
  RecordingWriter w;
  std::thread t([&] { ServeEvents(hub, q, w); });
  clock.awaitSleepers(1);
  hub.publish("sales");
  ASSERT_TRUE(w.waitFor("data: sales\n\n", std::chrono::seconds(5)));
  clock.awaitSleepers(1);
  clock.advance(std::chrono::seconds(24));
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(w.waitFor(": ping\n\n", std::chrono::seconds(5)));
  q.ctx.cancel();
  t.join();
  core::SetClock(nullptr);
  EXPECT_EQ(w.body(), "retry: 3000\n\ndata: sales\n\n: ping\n\n");
  EXPECT_EQ(hub.subscribers(), 0u);
}

}  // namespace
}  // namespace zlm::http
