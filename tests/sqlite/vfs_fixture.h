#pragma once
// What the tests of the encrypted file layer share: two registered keys, a
// raw SQLite connection and a fresh folder per test.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/random.h"
#include "sqlite/db.h"
#include "sqlite/vfs.h"
#include "support/temp_dir.h"

namespace zlm::sqlite::vfs_fixture {

namespace fs = std::filesystem;

inline const char kHeader[16] = "SQLite format 3";  // with its zero byte

inline std::string bytesOf(std::string_view hex) {
  std::string out;
  EXPECT_TRUE(core::HexDecode(hex, out));
  return out;
}

// Two data keys, registered for the whole test program.
inline const std::string kKeyBytes = bytesOf("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
inline const KeyHandle kKey = RegisterKey(kKeyBytes);
inline const KeyHandle kOtherKey = RegisterKey(bytesOf("f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f"));

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string encUri(const fs::path& p, const KeyHandle& key) {
  return "file:" + p.string() + "?vfs=adiantum&key=" + key.id();
}

// A raw SQLite connection for the tests.
class Sql {
 public:
  explicit Sql(const std::string& uri, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI) {
    RegisterAdiantumVfs();
    rc_ = sqlite3_open_v2(uri.c_str(), &db_, flags, nullptr);
    if (rc_ != SQLITE_OK) err_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc_);
  }
  ~Sql() { sqlite3_close_v2(db_); }
  bool ok() const { return rc_ == SQLITE_OK; }
  const std::string& openError() const { return err_; }

  // Runs sql; answers the error text, empty on success. The first column of
  // the first row goes to first when given.
  std::string exec(const std::string& sql, std::string* first = nullptr) {
    char* msg = nullptr;
    auto cb = [](void* out, int n, char** vals, char**) -> int {
      auto* s = static_cast<std::string*>(out);
      if (s && s->empty() && n > 0 && vals[0]) *s = vals[0];
      return 0;
    };
    int rc = sqlite3_exec(db_, sql.c_str(), cb, first, &msg);
    std::string out = rc == SQLITE_OK ? "" : (msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return out;
  }
  void run(const std::string& sql) { ASSERT_EQ(exec(sql), "") << sql; }
  // The first column of every row, as text.
  std::vector<std::string> col(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return out;
  }
  std::string one(const std::string& sql) {
    auto v = col(sql);
    return v.empty() ? "" : v[0];
  }
  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  int rc_;
  std::string err_;
};

class AdiantumVfs : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAdiantumVfs();
    dir = tmp_.path();
  }
  // A folder of its own per test: the names of parameterized tests hold a
  // slash, which made a folder named after them leave its parent behind.
  zlm::testing::TempDir tmp_;
  fs::path dir;
};

}  // namespace zlm::sqlite::vfs_fixture
