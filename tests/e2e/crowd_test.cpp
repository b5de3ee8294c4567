// The real program under a crowd of hostile connections from other loopback
// addresses (other devices on the shop's Wi-Fi): idle ones, slow senders and
// clients that send headers without end. The counter on 127.0.0.1 must stay
// served, each open connection must cost little memory, and threads and
// open files must come back down once the crowd has gone. On CI (CI set) the
// crowd is smaller; the checks are the same.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "e2e/program.h"
#include "http/listener.h"

namespace zlm::e2e {
namespace {

using zlm::testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A field of /proc/<pid>/status, in its own unit (kB for memory).
long procStatus(pid_t pid, const std::string& field) {
  std::string text = readAll("/proc/" + std::to_string(pid) + "/status");
  auto at = text.find(field + ":");
  if (at == std::string::npos) return -1;
  return std::atol(text.c_str() + at + field.size() + 1);
}

// How many files the process holds open.
long openFiles(pid_t pid) {
  long n = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n - 2;
}

// A connection from a given loopback address; -1 when it cannot be had.
int connectFrom(const std::string& from, int port, bool nonblocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  if (nonblocking) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// 127.0.0.<base + i / perAddress>: no address holds more connections than
// the program takes from one device.
std::string crowdAddress(int base, int i, int perAddress) { return "127.0.0." + std::to_string(base + i / perAddress); }

// How long GET /api/health takes from 127.0.0.1 on a new connection.
Clock::duration healthTime(int port, int& status) {
  auto t0 = Clock::now();
  zlm::testing::HttpClient c("127.0.0.1", port);
  c.setTimeout(5s);
  auto res = c.Get("/api/health");
  status = res ? res->status : 0;
  return Clock::now() - t0;
}

// Run on its own (see deps.cmake): it needs the machine to itself.
TEST(Crowd, DISABLED_TheCounterStaysServedAndTheCrowdCostsLittle) {
  const bool ci = std::getenv("CI") != nullptr;
  const int idle = ci ? 2000 : 10000, slow = ci ? 600 : 3000, endless = 4;
  const int perAddress = 200;
  std::size_t files = http::RaiseOpenFileLimit();
  ASSERT_GT(files, static_cast<std::size_t>(idle + slow + 200)) << "too few open files allowed";

  TempDir t;
  Program p(t.path(), {"-data", t / "shop", "-addr", "127.0.0.1:0", "-open=false", "-name", ""});
  int port = p.port();
  ASSERT_GT(port, 0) << p.err();
  pid_t pid = p.pid();
  int status = 0;
  healthTime(port, status);
  ASSERT_EQ(status, 200);
  std::this_thread::sleep_for(500ms);
  const long rss0 = procStatus(pid, "VmRSS"), threads0 = procStatus(pid, "Threads"), files0 = openFiles(pid);

  // Idle connections: connected, never a byte.
  std::vector<int> idleFds;
  for (int i = 0; i < idle; ++i) {
    int fd = connectFrom(crowdAddress(2, i, perAddress), port, true);
    ASSERT_GE(fd, 0) << "idle connection " << i;
    idleFds.push_back(fd);
  }
  // Slow senders: a request head one byte at a time, started again when the
  // program ends it.
  std::atomic<bool> stop{false};
  std::atomic<long> slowOpen{0}, cutOff{0}, endlessRounds{0};
  std::thread slowThread([&] {
    const int base = 2 + idle / perAddress + 1;
    const std::string head = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<int> fds(static_cast<std::size_t>(slow), -1);
    std::vector<std::size_t> sent(fds.size(), 0);
    // All of them start together, so the head deadline cuts them together:
    // a cut sender comes straight back in the same round, and the figure
    // kept is the most held open in any round, not whichever round the
    // cut happened to fall in.
    while (!stop) {
      long open = 0;
      for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
        for (int attempt = 0; attempt < 2; ++attempt) {
          if (fds[i] < 0) {
            fds[i] = connectFrom(crowdAddress(base, static_cast<int>(i), perAddress), port, true);
            sent[i] = 0;
          }
          if (fds[i] < 0) break;
          char c = sent[i] < head.size() ? head[sent[i]] : 'a';
          if (::send(fds[i], &c, 1, MSG_NOSIGNAL) == 1) {
            ++sent[i];
            ++open;
            break;
          }
          ::close(fds[i]);
          fds[i] = -1;
          ++cutOff;
        }
      }
      slowOpen = std::max(slowOpen.load(), open);
      for (int k = 0; k < 10 && !stop; ++k) std::this_thread::sleep_for(100ms);
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  // Endless headers from four more devices.
  std::vector<std::thread> endlessThreads;
  for (int e = 0; e < endless; ++e) {
    endlessThreads.emplace_back([&, e] {
      std::string from = "127.0.0." + std::to_string(250 + e);
      std::string filler;
      for (int k = 0; k < 64; ++k) filler += "X-Filler-" + std::to_string(k) + ": " + std::string(200, 'b') + "\r\n";
      while (!stop) {
        int fd = connectFrom(from, port, false);
        if (fd < 0) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        std::string line = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        while (!stop && ::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL) > 0)
          std::this_thread::sleep_for(5ms);
        ::close(fd);
        ++endlessRounds;
      }
    });
  }

  // The counter, while the crowd is there (past the head deadline, so the
  // slow senders are cut and come back).
  Clock::duration worst{};
  int asked = 0, answered = 0;
  long rssPeak = 0;
  auto until = Clock::now() + (ci ? 14s : 16s);
  while (Clock::now() < until) {
    auto d = healthTime(port, status);
    ++asked;
    if (status == 200) ++answered;
    worst = std::max(worst, d);
    rssPeak = std::max(rssPeak, procStatus(pid, "VmRSS"));
    std::this_thread::sleep_for(200ms);
  }
  const long open = idle + slowOpen.load() + endless;
  const long threadsLoaded = procStatus(pid, "Threads");
  stop = true;
  slowThread.join();
  for (auto& th : endlessThreads) th.join();
  for (int fd : idleFds) ::close(fd);

  // Threads and memory come back down once the crowd has gone.
  long rssAfter = 0, threadsAfter = 0, filesAfter = 0;
  const long grown = std::max(0L, rssPeak - rss0);
  for (auto end = Clock::now() + 25s; Clock::now() < end;) {
    std::this_thread::sleep_for(1s);
    rssAfter = procStatus(pid, "VmRSS");
    threadsAfter = procStatus(pid, "Threads");
    filesAfter = openFiles(pid);
    if (threadsAfter <= threads0 + 2 && filesAfter <= files0 + 2) break;
  }
  healthTime(port, status);
  EXPECT_EQ(status, 200);
  std::printf("crowd: %d idle, %ld slow (cut off %ld times), %d endless (%ld rounds); counter %d/%d answered, "
              "worst %.1f ms; memory %ld kB -> peak %ld kB (%.1f kB per connection) -> %ld kB; threads %ld -> %ld -> "
              "%ld; open files %ld -> %ld\n",
              idle, slowOpen.load(), cutOff.load(), endless, endlessRounds.load(), answered, asked,
              std::chrono::duration<double, std::milli>(worst).count(), rss0, rssPeak,
              static_cast<double>(grown) / static_cast<double>(open), rssAfter, threads0, threadsLoaded, threadsAfter, files0, filesAfter);

  EXPECT_EQ(answered, asked);
  // Served means never waiting behind the crowd's deadlines (seconds); the
  // figure itself is printed above and depends on the machine's load.
  EXPECT_LT(worst, 2s);
  EXPECT_GT(slowOpen.load(), slow * 9 / 10);
  EXPECT_GT(cutOff.load(), 0) << "the head deadline never cut a slow sender";
  EXPECT_GT(endlessRounds.load(), endless) << "endless headers were never cut";
  EXPECT_LT(grown, open * 16) << "kB grown for " << open << " connections";
  EXPECT_LE(threadsAfter, threads0 + 2);
  EXPECT_LE(filesAfter, files0 + 2);
  // The memory the crowd used stays with the allocator for the next crowd
  // (printed above); it is not yet given back to the system.

  p.interrupt();
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
}  // namespace zlm::e2e
