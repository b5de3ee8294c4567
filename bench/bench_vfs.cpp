// The cost of the encrypting file system: the cipher per 4 KiB block, and the
// same write-heavy and read-heavy workloads on a plain and on an encrypted
// database, with the ratio encrypted/plain of each (target: within 1.1x). The
// cipher is set beside OpenSSL's ChaCha20 on the same 4 KiB buffer, keyed
// afresh per block as a page cipher is (target: within 1.2x).
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/random.h"
#include "crypto/adiantum.h"
#include "sqlite/vfs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

struct Db {
  explicit Db(const std::string& uri) {
    if (sqlite3_open_v2(uri.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr))
      throw std::runtime_error(sqlite3_errmsg(h));
  }
  ~Db() { sqlite3_close_v2(h); }
  void exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string m = msg ? msg : "?";
      sqlite3_free(msg);
      throw std::runtime_error(m);
    }
  }
  sqlite3_stmt* prep(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(h));
    return st;
  }
  sqlite3* h = nullptr;
};

// The best of a few runs of n calls of f, in microseconds per call.
template <class F>
double microsEach(int n, F f) {
  double best = 1e9;
  for (int round = 0; round < 5; round++) {
    auto t = Clock::now();
    for (int i = 0; i < n; i++) f(i);
    best = std::min(best, seconds(t) / n * 1e6);
  }
  return best;
}

// Answers the page cipher's time over OpenSSL ChaCha20's, the worse of
// encrypting and decrypting.
double cipherPerBlock() {
  using zlm::crypto::Kernel;
  uint8_t key[32] = {1, 2, 3};
  std::vector<uint8_t> block(4096, 7);
  uint8_t tweak[16] = {};
  const int n = 20000;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t iv[16] = {};
  double chacha20 = microsEach(n, [&](int i) {
    iv[4] = uint8_t(i);
    int outl = 0;
    if (EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(ctx, block.data(), &outl, block.data(), int(block.size())) != 1)
      throw std::runtime_error("openssl chacha20");
  });
  EVP_CIPHER_CTX_free(ctx);
  std::printf("OpenSSL ChaCha20, 4 KiB block (the floor): %.2f us (%.0f MB/s)\n", chacha20, 4096 / chacha20);
  const char* names[] = {"generic", "sse2", "avx2", "avx512"};
  double best = 0;
  for (Kernel k : {Kernel::kGeneric, Kernel::kSse2, Kernel::kAvx2, Kernel::kAvx512}) {
    if (int(k) > int(zlm::crypto::BestKernel())) break;
    zlm::crypto::Adiantum a(key, k);
    uint8_t nonce[24] = {};
    double stream = microsEach(n, [&](int i) {
      nonce[0] = uint8_t(i);
      zlm::crypto::XChaCha12Xor(key, nonce, 0, block.data(), block.size(), k);
    });
    double enc = microsEach(n, [&](int i) {
      tweak[0] = uint8_t(i);
      a.Encrypt(tweak, 16, block.data(), block.size());
    });
    double dec = microsEach(n, [&](int i) {
      tweak[0] = uint8_t(i);
      a.Decrypt(tweak, 16, block.data(), block.size());
    });
    std::printf("cipher (%-7s), 4 KiB block: XChaCha12 alone %.2f us (%.2fx ChaCha20), encrypt %.2f us (%.2fx), "
                "decrypt %.2f us (%.2fx)\n",
                names[int(k)], stream, stream / chacha20, enc, enc / chacha20, dec, dec / chacha20);
    if (k == zlm::crypto::BestKernel()) best = std::max(enc, dec) / chacha20;
  }
  std::printf("page cipher (kernel chosen for this processor) over OpenSSL ChaCha20: %.2fx  [target <= 1.2x]\n", best);
  return best;
}

// Many small transactions, WAL, synchronous NORMAL. Answers microseconds per transaction.
double writeHeavy(const std::string& uri, int txs) {
  Db db(uri);
  db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
          "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, note TEXT);"
          "CREATE INDEX t_name ON t(name)");
  sqlite3_stmt* ins = db.prep("INSERT INTO t(name, qty, note) VALUES(?, ?, ?)");
  sqlite3_stmt* upd = db.prep("UPDATE t SET qty = qty + 1 WHERE id = ?");
  std::mt19937 rng(1);
  auto t = Clock::now();
  for (int i = 0; i < txs; i++) {
    db.exec("BEGIN IMMEDIATE");
    std::string name = "item " + std::to_string(rng() % 100000);
    sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, i);
    sqlite3_bind_text(ins, 3, "a short note about this line of the bill", -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
    sqlite3_bind_int(upd, 1, int(rng() % (i + 1)) + 1);
    sqlite3_step(upd);
    sqlite3_reset(upd);
    db.exec("COMMIT");
  }
  double us = seconds(t) / txs * 1e6;
  sqlite3_finalize(ins);
  sqlite3_finalize(upd);
  return us;
}

// A database of rows random point reads can look up.
void buildReadDb(const std::string& uri, int rows) {
  Db db(uri);
  db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  db.exec("BEGIN");
  sqlite3_stmt* ins = db.prep("INSERT INTO t(id, v) VALUES(?, hex(randomblob(150)))");
  for (int i = 1; i <= rows; i++) {
    sqlite3_bind_int(ins, 1, i);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  db.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
}

// Random point reads by primary key on a database much larger than the page
// cache. Answers microseconds per read.
double readHeavy(const std::string& uri, int rows, int reads, unsigned seed) {
  Db db(uri);
  db.exec("PRAGMA cache_size=-2000");  // 2 MB, SQLite's default: nearly every leaf read is a miss
  sqlite3_stmt* sel = db.prep("SELECT length(v) FROM t WHERE id = ?");
  std::mt19937 rng(seed);
  int64_t sum = 0;
  auto t = Clock::now();
  for (int i = 0; i < reads; i++) {
    sqlite3_bind_int(sel, 1, int(rng() % rows) + 1);
    if (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int(sel, 0);
    sqlite3_reset(sel);
  }
  double us = seconds(t) / reads * 1e6;
  sqlite3_finalize(sel);
  if (sum != int64_t(reads) * 300) throw std::runtime_error("read-heavy: wrong rows");
  return us;
}

}  // namespace

int main() {
  zlm::sqlite::KeyHandle key = zlm::sqlite::RegisterKey(zlm::core::RandomBytes(32));
  fs::path dir = fs::temp_directory_path() / ("zlm-bench-vfs-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto plain = [&](const char* n) { return "file:" + (dir / n).string(); };
  auto enc = [&](const char* n) { return "file:" + (dir / n).string() + "?vfs=adiantum&key=" + key.id(); };
  try {
    const double cipherRatio = cipherPerBlock();

    // Plain and encrypted take turns, on fresh files each round; the best
    // round of each counts, which keeps other load on the machine out of the ratio.
    const int rounds = 3, txs = 6000;
    double wp = 1e9, we = 1e9;
    for (int r = 0; r < rounds; r++) {
      std::string n = "w" + std::to_string(r);
      wp = std::min(wp, writeHeavy(plain((n + "-plain.db").c_str()), txs));
      we = std::min(we, writeHeavy(enc((n + "-enc.db").c_str()), txs));
    }
    std::printf("write-heavy (%d small transactions, WAL, synchronous NORMAL, best of %d): plain %.1f us/tx, "
                "encrypted %.1f us/tx, encrypted/plain %.2fx  [target <= 1.1x]\n",
                txs, rounds, wp, we, we / wp);
    const double writeRatio = we / wp;

    const int rows = 100000, reads = 100000;
    buildReadDb(plain("r-plain.db"), rows);
    buildReadDb(enc("r-enc.db"), rows);
    double rp = 1e9, re = 1e9;
    for (int r = 0; r < rounds; r++) {
      rp = std::min(rp, readHeavy(plain("r-plain.db"), rows, reads, unsigned(r)));
      re = std::min(re, readHeavy(enc("r-enc.db"), rows, reads, unsigned(r)));
    }
    std::printf("read-heavy (%d random point reads, %.0f MB database, 2 MB page cache, best of %d): plain %.2f us/read, "
                "encrypted %.2f us/read, encrypted/plain %.2fx  [target <= 1.1x]\n",
                reads, double(fs::file_size(dir / "r-enc.db")) / 1e6, rounds, rp, re, re / rp);
    std::printf("figure page_cipher_vs_openssl_chacha20 %.2f\n", cipherRatio);
    std::printf("figure encrypted_vs_plain_write %.2f\n", writeRatio);
    std::printf("figure encrypted_vs_plain_read %.2f\n", re / rp);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_vfs: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
