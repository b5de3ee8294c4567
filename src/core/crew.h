#pragma once
// A crew: a few threads that share out the numbered jobs of one piece of work
// with the thread that drives them. Several pieces of the program are spread
// over cores so (the cipher of a copy's pages, the check and the copy of a
// database, the cold build of the cost book); one crew serves them all, so
// how jobs are taken, how the driver waits and how a failure travels back
// are written once.
//
// Each worker takes the next job no one has taken, so a slow job does not
// hold up the rest. The driver never waits for a helper that has not begun:
// whatever no helper has taken by then, it does itself. The first failure
// stops the others after the job they are on; of the failures, the one of
// the lowest job is thrown to the driver.
//
// Thread safety: one thread drives a crew (Run, Start, Join) at a time; the
// jobs run on the driver and the helpers. Ownership: the crew owns its
// helper threads, which end with it. Errors: the constructor throws when a
// thread cannot start; Run and Join throw what a job threw.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zlm::core {

class Crew {
 public:
  // One job: the worker that runs it (0 is the driver, helpers are 1 on)
  // and the job's number.
  using Job = std::function<void(std::size_t worker, std::size_t job)>;

  // A crew of helpers threads besides the driver; none runs every job on
  // the driver.
  explicit Crew(std::size_t helpers);
  // Waits for the jobs of a round begun and not joined that are under way
  // (those not begun are dropped, and so is their failure: the driver is
  // leaving by another way), then ends the helpers.
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // The driver and the helpers.
  std::size_t Workers() const { return threads_.size() + 1; }

  // Runs jobs 0..n-1 on the driver and the helpers and returns once every
  // job taken has ended.
  void Run(std::size_t n, const Job& job);
  // Begins jobs 0..n-1 on the helpers while the driver goes on with work of
  // its own; Join ends them. job is kept until then.
  void Start(std::size_t n, Job job);
  // Runs the jobs of the round Start began that no helper has taken, waits
  // for the rest, and throws as Run does.
  void Join();

 private:
  void begin(std::size_t n, const Job* job);
  void take(uint64_t round, std::size_t n, const Job& job, std::size_t worker);
  void drop(uint64_t round, std::size_t n);
  void ended(std::size_t n, std::size_t count);
  void waitEnded(std::size_t n);
  void work(std::size_t worker);

  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable wake_;   // a round began, or the crew ends
  std::condition_variable ended_;  // the last job of a round ended
  // The round under way: its number, its jobs and how many.
  uint64_t round_ = 0;          // guarded by mu_
  const Job* job_ = nullptr;    // guarded by mu_
  std::size_t count_ = 0;       // guarded by mu_
  bool stop_ = false;           // guarded by mu_
  std::exception_ptr failure_;  // guarded by mu_
  std::size_t failedAt_ = 0;    // guarded by mu_: the job of failure_
  Job kept_;                    // the driver's: Start's job
  bool started_ = false;        // the driver's: a round of Start not joined
  // The low half of the round's number, and the next job of it not taken.
  std::atomic<uint64_t> next_{0};
  std::atomic<std::size_t> done_{0};       // jobs of the round ended, or dropped
  std::atomic<bool> driverAsleep_{false};  // the driver waits on ended_
};

}  // namespace zlm::core
