// A whole-file copy into a file that the file system stops from growing
// (the POSIX file-size limit, RLIMIT_FSIZE).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>

#include "sqlite/dbfile.h"
#include "sqlite/shop_db.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace zlm::sqlite {
namespace {

using shop_db::makeShop;
using zlm::testing::TempDir;

constexpr int64_t kNewest = 37;

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A write of the copy that the file system refuses (here: the file may not
// grow past a limit) fails the copy, wherever the limit falls, though the
// copy's pages are gathered into larger writes that SQLite does not see.
TEST(DbFileEncrypted, ARefusedWriteFailsTheCopyIntoAFile) {
  TempDir d;
  const std::string key = testing::newKey(), target = testing::newKey();
  const std::string p = d / "src.db";
  makeShop(p, key, 400);
  const int64_t size = OpenFile(p, key)->with([](Conn& c) { return c.oneInt("PRAGMA page_count").value_or(0); }) * 4096;
  ASSERT_GT(size, 40 * 4096);
  struct sigaction ignore = {};
  struct sigaction was = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &was), 0);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct Restore {
    rlimit lim;
    struct sigaction act;
    ~Restore() {
      ::setrlimit(RLIMIT_FSIZE, &lim);
      ::sigaction(SIGXFSZ, &act, nullptr);
    }
  } restore{before, was};
  int n = 0;
  for (int64_t limit : {int64_t{100}, int64_t{20000}, size / 2 + 999, size + 9}) {
    SCOPED_TRACE("the file may hold " + std::to_string(limit) + " bytes");
    const std::string out = d / ("copy-" + std::to_string(n++));
    rlimit lim = before;
    lim.rlim_cur = static_cast<rlim_t>(limit);
    EXPECT_THROW(
        {
          SnapshotInto(p, RegisterKey(key), out, target, kNewest, [&](int64_t) {
            writeBytes(out, std::string(10, 'h'));
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("no limit set");
            return int64_t{10};
          });
        },
        core::Error);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  }
  // Without the limit the same copy is made.
  EXPECT_NO_THROW(SnapshotInto(p, RegisterKey(key), d / "whole", target, kNewest, [&](int64_t) {
    writeBytes(d / "whole", std::string(10, 'h'));
    return int64_t{10};
  }));
}

}  // namespace
}  // namespace zlm::sqlite
