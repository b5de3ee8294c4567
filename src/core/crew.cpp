#include "core/crew.h"

#include <chrono>

#include "core/errors.h"

namespace zlm::core {
namespace {

constexpr uint64_t kLow = 0xffffffffu;

// How long a driver whose jobs are all taken asks again before it sleeps:
// the last jobs of a round of the cipher end within microseconds, while a
// sleep and a wake-up on a busy machine can cost more than the whole round.
// A crew whose jobs take seconds loses a millisecond at most.
constexpr auto kSpin = std::chrono::milliseconds(1);

}  // namespace

Crew::Crew(std::size_t helpers) {
  threads_.reserve(helpers);
  try {
    for (std::size_t w = 1; w <= helpers; ++w) threads_.emplace_back([this, w] { work(w); });
  } catch (...) {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    throw;
  }
}

Crew::~Crew() {
  if (started_) {
    std::size_t n = 0;
    uint64_t round = 0;
    {
      std::lock_guard lk(mu_);
      n = count_;
      round = round_;
    }
    // The jobs no one has taken are dropped; those under way are waited for.
    drop(round, n);
    waitEnded(n);
  }
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void Crew::Run(std::size_t n, const Job& job) {
  begin(n, &job);
  started_ = true;
  Join();
}

void Crew::Start(std::size_t n, Job job) {
  kept_ = std::move(job);
  begin(n, &kept_);
  started_ = true;
}

void Crew::Join() {
  if (!started_) return;
  uint64_t round = 0;
  std::size_t n = 0;
  const Job* job = nullptr;
  {
    std::lock_guard lk(mu_);
    round = round_;
    n = count_;
    job = job_;
  }
  take(round, n, *job, 0);
  waitEnded(n);
  started_ = false;
  std::exception_ptr failure;
  {
    std::lock_guard lk(mu_);
    failure = std::move(failure_);
    failure_ = nullptr;
    job_ = nullptr;
  }
  kept_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

void Crew::begin(std::size_t n, const Job* job) {
  if (started_) throw Error("a crew was given work before its last round was joined");
  if (n > kLow) throw Error("a crew was given more jobs than it can number");
  done_.store(0);
  {
    std::lock_guard lk(mu_);
    ++round_;
    job_ = job;
    count_ = n;
    failure_ = nullptr;
    failedAt_ = n;
    next_.store((round_ & kLow) << 32);
  }
  if (!threads_.empty() && n > 0) wake_.notify_all();
}

// Takes jobs of round until none is left, or another round began.
void Crew::take(uint64_t round, std::size_t n, const Job& job, std::size_t worker) {
  const uint64_t tag = round & kLow;
  for (;;) {
    uint64_t v = next_.load(std::memory_order_relaxed);
    std::size_t i = 0;
    do {
      i = static_cast<std::size_t>(v & kLow);
      if ((v >> 32) != tag || i >= n) return;
    } while (!next_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel));
    try {
      job(worker, i);
    } catch (...) {
      {
        std::lock_guard lk(mu_);
        if (i < failedAt_) {
          failedAt_ = i;
          failure_ = std::current_exception();
        }
      }
      drop(round, n);
    }
    ended(n, 1);
  }
}

// Drops the jobs of round no one has taken; they count as ended.
void Crew::drop(uint64_t round, std::size_t n) {
  const uint64_t tag = round & kLow;
  uint64_t v = next_.load();
  while ((v >> 32) == tag && (v & kLow) < n) {
    if (next_.compare_exchange_weak(v, (tag << 32) | n)) {
      ended(n, n - static_cast<std::size_t>(v & kLow));
      return;
    }
  }
}

// Counts count jobs of a round of n as ended; wakes the driver when they
// were the last and it sleeps.
void Crew::ended(std::size_t n, std::size_t count) {
  if (count == 0) return;
  if (done_.fetch_add(count) + count != n) return;
  if (driverAsleep_.load()) {
    std::lock_guard lk(mu_);
    ended_.notify_one();
  }
}

void Crew::waitEnded(std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (done_.load(std::memory_order_acquire) < n) {
    if (std::chrono::steady_clock::now() >= until) {
      std::unique_lock lk(mu_);
      driverAsleep_.store(true);
      ended_.wait(lk, [&] { return done_.load() >= n; });
      driverAsleep_.store(false);
      return;
    }
    std::this_thread::yield();
  }
}

void Crew::work(std::size_t worker) {
  uint64_t seen = 0;
  for (;;) {
    uint64_t round = 0;
    std::size_t n = 0;
    const Job* job = nullptr;
    {
      std::unique_lock lk(mu_);
      wake_.wait(lk, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round = round_;
      n = count_;
      job = job_;
    }
    // A job is run only once taken, and a round stays open until its taken
    // jobs have ended, so job lives while it is used.
    if (job) take(round, n, *job, worker);
  }
}

}  // namespace zlm::core
