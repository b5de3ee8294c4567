#pragma once
// How much memory a piece of work makes resident at its peak, for tests that
// bound what a hostile input may cost. The work runs in a child process, so
// nothing the test itself holds or frees counts: the answer is how far the
// child's peak resident size grew while the work ran.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

namespace zlm::testing {

// Under AddressSanitizer freed memory is held back for a while, so a peak
// says little about what the work itself needed.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeaksMeasurable = false;
#else
inline constexpr bool kPeaksMeasurable = true;
#endif

// The growth of the peak resident size, in bytes, while work ran in a child
// process; an exception thrown by work ends it like a return. A child that
// dies or cannot be made answers the largest size_t, which fails any bound.
inline std::size_t PeakGrowthOf(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return std::numeric_limits<std::size_t>::max();
  const pid_t pid = fork();
  if (pid < 0) return std::numeric_limits<std::size_t>::max();
  if (pid == 0) {
    close(fds[0]);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    try {
      work();
    } catch (...) {
    }
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in kibibytes on Linux.
    const uint64_t grown = static_cast<uint64_t>(after.ru_maxrss - before.ru_maxrss) * 1024;
    const bool sent = write(fds[1], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  uint64_t grown = std::numeric_limits<uint64_t>::max();
  const bool got = read(fds[0], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(grown);
}

}  // namespace zlm::testing
