#include "core/crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zlm::core {
namespace {

// Every job runs exactly once, on a worker the crew has, with one helper,
// many, or none; a crew serves round after round.
TEST(Crew, RunsEachJobOnceWhateverItsSize) {
  for (std::size_t helpers : {0u, 1u, 5u}) {
    Crew crew(helpers);
    EXPECT_EQ(crew.Workers(), helpers + 1);
    for (std::size_t n : {0u, 1u, 3u, 1000u}) {
      std::vector<std::atomic<int>> runs(n);
      std::atomic<bool> badWorker{false};
      crew.Run(n, [&](std::size_t worker, std::size_t job) {
        if (worker > helpers) badWorker = true;
        ++runs[job];
      });
      EXPECT_FALSE(badWorker);
      for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(runs[j].load(), 1) << helpers << " helpers, job " << j;
    }
  }
}

// The jobs run at once on several workers: each of four jobs waits until
// another has begun, which one thread alone would never see.
TEST(Crew, JobsRunAtOnce) {
  Crew crew(3);
  std::atomic<int> begun{0};
  std::atomic<bool> alone{false};
  crew.Run(4, [&](std::size_t, std::size_t) {
    ++begun;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (begun.load() < 2)
      if (std::chrono::steady_clock::now() > until) {
        alone = true;
        return;
      }
  });
  EXPECT_FALSE(alone);
}

// A job's exception reaches the driver once the jobs under way have ended;
// of several, the lowest job's. The crew serves the next round.
TEST(Crew, AFailureReachesTheDriver) {
  for (std::size_t helpers : {0u, 1u, 4u}) {
    Crew crew(helpers);
    std::atomic<int> running{0}, ran{0};
    try {
      crew.Run(200, [&](std::size_t, std::size_t job) {
        ++running;
        // The jobs after the failing ones last long enough for a throw and
        // its catch to end the round before they are all taken: under Wine
        // on a busy machine unwinding an exception takes milliseconds.
        std::this_thread::sleep_for(job < 10 ? std::chrono::microseconds(50) : std::chrono::microseconds(2000));
        ++ran;
        --running;
        if (job == 7 || job == 9) throw std::runtime_error("job " + std::to_string(job));
      });
      ADD_FAILURE() << "no exception with " << helpers << " helpers";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 7");
    }
    EXPECT_EQ(running.load(), 0);  // nothing still runs when the driver learns of it
    EXPECT_LT(ran.load(), 200);    // the rest were stopped
    std::atomic<int> next{0};
    crew.Run(10, [&](std::size_t, std::size_t) { ++next; });
    EXPECT_EQ(next.load(), 10);
  }
}

// Started jobs run on the helpers while the driver works; Join runs what no
// helper took, waits, and passes a failure on.
TEST(Crew, StartThenJoin) {
  Crew crew(2);
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waited{0};
  crew.Start(2, [&](std::size_t worker, std::size_t) {
    EXPECT_NE(worker, 0u);  // the driver is busy below until it opens the gate
    std::unique_lock lk(mu);
    ++waited;
    cv.wait(lk, [&] { return open; });
  });
  while (waited.load() < 2) std::this_thread::yield();
  {
    std::lock_guard lk(mu);
    open = true;
  }
  cv.notify_all();
  crew.Join();

  Crew none(0);  // no helper: the driver runs every job in Join
  std::vector<int> order;
  none.Start(3, [&](std::size_t, std::size_t job) { order.push_back(static_cast<int>(job)); });
  EXPECT_TRUE(order.empty());
  none.Join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  crew.Start(5, [](std::size_t, std::size_t job) {
    if (job == 3) throw std::invalid_argument("three");
  });
  EXPECT_THROW(crew.Join(), std::invalid_argument);
}

// A crew left with a round begun waits for the jobs under way and drops the
// rest, as when the driver leaves by an exception of its own.
TEST(Crew, EndsWithARoundNotJoined) {
  std::atomic<int> ran{0};
  {
    Crew crew(2);
    crew.Start(100000, [&](std::size_t, std::size_t) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      ++ran;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int after = ran.load();
  EXPECT_LT(after, 100000);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran.load(), after);  // nothing ran once the crew was gone
}

}  // namespace
}  // namespace zlm::core
