// The cost of the encrypting file system: the cipher per 4 KiB block, and the
// same write-heavy and read-heavy workloads on a plain and on an encrypted
// database, with the ratio encrypted/plain of each (target: within 1.1x; for
// writes the median over paired rounds of their CPU time). The
// cipher is set beside OpenSSL's ChaCha20 on the same 4 KiB buffer, keyed
// afresh per block as a page cipher is (target: within 1.2x).
#include <openssl/evp.h>
#include <sqlite3.h>
#include <time.h>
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

// The wall and CPU time of a run, in microseconds per transaction.
struct Cost {
  double wall = 0, cpu = 0;
};

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Many small transactions, WAL, synchronous NORMAL; the same rows in the
// same order on every call.
Cost writeHeavy(const std::string& uri, int txs) {
  Db db(uri);
  db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
          "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, note TEXT);"
          "CREATE INDEX t_name ON t(name)");
  sqlite3_stmt* ins = db.prep("INSERT INTO t(name, qty, note) VALUES(?, ?, ?)");
  sqlite3_stmt* upd = db.prep("UPDATE t SET qty = qty + 1 WHERE id = ?");
  std::mt19937 rng(1);
  const double cpu0 = cpuSeconds();
  auto t = Clock::now();
  for (int i = 0; i < txs; i++) {
    db.exec("BEGIN IMMEDIATE");
    std::string name = "item " + std::to_string(rng() % 100000);
    sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, i);
    sqlite3_bind_text(ins, 3, "a short note about this line of the bill", -1, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.h));
    sqlite3_reset(ins);
    sqlite3_bind_int(upd, 1, int(rng() % (i + 1)) + 1);
    if (sqlite3_step(upd) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.h));
    sqlite3_reset(upd);
    db.exec("COMMIT");
  }
  Cost c{seconds(t) / txs * 1e6, (cpuSeconds() - cpu0) / txs * 1e6};
  sqlite3_finalize(ins);
  sqlite3_finalize(upd);
  return c;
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

    // Plain and encrypted take turns on fresh files, the one going first
    // changing each round, and each round gives its own ratio. The figure is
    // the median ratio of CPU time: both sides write the same bytes, so what
    // encrypting adds is work on the processor, while wall time on a busy
    // machine swings with whatever else runs (its ratio is shown beside).
    const int rounds = 3, writeRounds = 9, txs = 6000;
    std::vector<double> wallRatios, cpuRatios, wallPlain, wallEnc;
    for (int r = 0; r < writeRounds; r++) {
      std::string n = "w" + std::to_string(r);
      Cost p, e;
      if (r % 2 == 0) {
        p = writeHeavy(plain((n + "-plain.db").c_str()), txs);
        e = writeHeavy(enc((n + "-enc.db").c_str()), txs);
      } else {
        e = writeHeavy(enc((n + "-enc.db").c_str()), txs);
        p = writeHeavy(plain((n + "-plain.db").c_str()), txs);
      }
      wallPlain.push_back(p.wall);
      wallEnc.push_back(e.wall);
      wallRatios.push_back(e.wall / p.wall);
      cpuRatios.push_back(e.cpu / p.cpu);
    }
    const double writeRatio = median(cpuRatios);
    std::printf(
        "write-heavy (%d small transactions, WAL, synchronous NORMAL, %d rounds): encrypted/plain in CPU "
        "time median %.2fx (rounds %.2f..%.2f)  [target <= 1.1x]; wall time median plain %.1f us/tx, "
        "encrypted %.1f us/tx, ratio median %.2fx (rounds %.2f..%.2f)\n",
        txs, writeRounds, writeRatio, *std::min_element(cpuRatios.begin(), cpuRatios.end()),
        *std::max_element(cpuRatios.begin(), cpuRatios.end()), median(wallPlain), median(wallEnc), median(wallRatios),
        *std::min_element(wallRatios.begin(), wallRatios.end()),
        *std::max_element(wallRatios.begin(), wallRatios.end()));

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
