// The encrypted file layer when its process is killed in the middle of its
// commits (a child made by fork, killed by SIGKILL).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "sqlite/vfs_fixture.h"

namespace zlm::sqlite {
namespace {

using namespace vfs_fixture;

// ---- crashes ------------------------------------------------------------------------

// A child commits numbered transactions and reports each number on a pipe
// after its commit returned; it is killed at some point. Every reported
// transaction must then be in the database, and the database intact.
struct CrashCase {
  const char* journal;
  const char* sync;
  int killAfterMs;
};

class AdiantumCrash : public AdiantumVfs, public ::testing::WithParamInterface<CrashCase> {};

[[noreturn]] void childWriter(const fs::path& db, const CrashCase& cc, int fd) {
  sqlite3* h = nullptr;
  std::string uri = encUri(db, kKey);
  if (sqlite3_open_v2(uri.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK)
    _exit(2);
  std::string setup = std::string("PRAGMA busy_timeout=5000; PRAGMA journal_mode=") + cc.journal +
                      "; PRAGMA synchronous=" + cc.sync +
                      "; PRAGMA wal_autocheckpoint=64;"
                      "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT, pad BLOB)";
  if (sqlite3_exec(h, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
  sqlite3_stmt* ins = nullptr;
  if (sqlite3_prepare_v2(h, "INSERT INTO t(id, v, pad) VALUES(?, ?, randomblob(?))", -1, &ins, nullptr) != SQLITE_OK)
    _exit(4);
  for (int64_t n = 1;; n++) {
    if (sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(5);
    // Transactions of one to several pages, so frames and checkpoints vary.
    sqlite3_bind_int64(ins, 1, n);
    std::string v = "tx " + std::to_string(n);
    sqlite3_bind_text(ins, 2, v.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 3, int(100 + (n * 977) % 9000));
    if (sqlite3_step(ins) != SQLITE_DONE) _exit(6);
    sqlite3_reset(ins);
    if (sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(7);
    if (write(fd, &n, sizeof n) != sizeof n) _exit(8);
  }
}

TEST_P(AdiantumCrash, CommittedTransactionsSurviveAKill) {
  const CrashCase cc = GetParam();
  fs::path db = dir / "crash.db";
  int64_t reportedTotal = 0;
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      childWriter(db, cc, fds[1]);
    }
    close(fds[1]);
    // The kill comes a while after the first commit and never before the second, so a loaded
    // machine that starts the writer late still kills it in the middle of its work.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    int64_t last = 0, n = 0;
    while ((!deadline || last < 2 || std::chrono::steady_clock::now() < *deadline) &&
           read(fds[0], &n, sizeof n) == sizeof n) {
      last = n;
      if (!deadline)
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cc.killAfterMs + 37 * round);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself, status " << status;
    while (read(fds[0], &n, sizeof n) == sizeof n) last = n;  // reported before the kill
    close(fds[0]);
    ASSERT_GT(last, 0) << "no transaction committed before the kill";

    Sql c(encUri(db, kKey));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.one("PRAGMA quick_check"), "ok");
    // Every reported number is there (each round starts again from 1).
    EXPECT_EQ(c.one("SELECT count(*) FROM t WHERE id <= " + std::to_string(last)), std::to_string(last));
    EXPECT_EQ(c.one("SELECT v FROM t WHERE id = " + std::to_string(last)), "tx " + std::to_string(last));
    c.run("DELETE FROM t");
    reportedTotal += last;
  }
  EXPECT_GT(reportedTotal, 3);
  EXPECT_NE(ReadFile(db).compare(0, 16, std::string(kHeader, 16)), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AdiantumCrash,
                         ::testing::Values(CrashCase{"WAL", "NORMAL", 150}, CrashCase{"WAL", "FULL", 250},
                                           CrashCase{"DELETE", "FULL", 250}),
                         [](const auto& info) {
                           return std::string(info.param.journal) + "_" + info.param.sync;
                         });

}  // namespace
}  // namespace zlm::sqlite
