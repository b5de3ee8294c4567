#include "sqlite/dbfile.h"

#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/fmt.h"
#include "core/random.h"

namespace zlm::sqlite {

namespace fs = std::filesystem;

namespace {

constexpr char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw core::Error(core::format("rename %s %s: %s", from, to, ec.message()));
}

// Closes a handle when the operation that opened it ends, however it ends.
// The close of a handle whose statements are all finished cannot fail in a
// way that changes the operation's answer.
struct Closing {
  std::shared_ptr<Db> db;
  ~Closing() {
    if (!db) return;
    try {
      db->close();
    } catch (const std::exception&) {
    }
  }
};

// Runs f; an error leaving it loses every trace of the keys in its text
// (SQLite names the file it failed to attach, connection string and all).
template <class F>
auto keyless(std::string_view k1, std::string_view k2, F&& f) {
  try {
    return f();
  } catch (...) {
    rethrowWithoutKeys(k1, k2);
  }
}

bool holds(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

void vacuumInto(Db& src, const std::string& dstPath, std::string_view dstKey) {
  // The copy is attached to the source's connection and would inherit its
  // file system: a plain target names the default one.
  std::string extra;
  if (dstKey.empty()) {
    sqlite3_vfs* plain = sqlite3_vfs_find(nullptr);
    if (plain) extra = std::string("vfs=") + plain->zName;
  }
  src.with([&](Conn& c) {
    // The encryption works on 4096-byte pages; a plain file made with another
    // page size gets them in its encrypted copy.
    if (!dstKey.empty()) c.execScript("PRAGMA page_size = 4096");
    c.exec("VACUUM INTO ?", dsn(dstPath, dstKey, extra));
  });
}

// Opens the finished copy under its key and checks it.
void checkCopy(const std::string& dstPath, std::string_view dstKey, int64_t newest) {
  Closing dst{openFile(dstPath, dstKey, "")};
  check(*dst.db, newest);
}

}  // namespace

ErrNotDatabase ErrNotDatabase::with(std::string_view detail) {
  return ErrNotDatabase(core::format("%s: %s", kMessage, detail));
}

std::string scrubKey(std::string msg, std::string_view key) {
  if (key.empty()) return msg;
  std::string hex = core::hexEncode(key);
  // Compare without regard to letter case: the hexadecimal may be written
  // either way by whoever quotes it.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (;;) {
    std::string low = lower(msg);
    auto at = low.find(hex);
    if (at == std::string::npos) break;
    msg.replace(at, hex.size(), "…");
  }
  return msg;
}

void rethrowWithoutKeys(std::string_view key, std::string_view key2) {
  try {
    throw;
  } catch (const core::Error& e) {
    std::string msg = scrubKey(scrubKey(e.message(), key), key2);
    if (msg == e.message()) throw;
    e.rethrowAs(std::move(msg));
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& e) {
    throw core::Error(scrubKey(scrubKey(e.what(), key), key2));
  }
  __builtin_unreachable();
}

std::string dsn(std::string_view path, std::string_view key, std::string_view extra) {
  std::string out = "file:";
  for (char c : path) {
    switch (c) {
      case '\\': out += '/'; break;
      case '%': out += "%25"; break;
      case '?': out += "%3f"; break;
      case '#': out += "%23"; break;
      default: out += c;
    }
  }
  out += '?';
  if (!key.empty()) {
    out += "vfs=adiantum&hexkey=";
    out += core::hexEncode(key);
    if (!extra.empty()) out += '&';
  }
  out += extra;
  return out;
}

bool IsPlain(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  char head[16];
  if (!f.read(head, sizeof head)) return false;
  return std::equal(head, head + 16, kPlainHeader);
}

void removeDB(const std::string& path) {
  std::string errs;
  auto rm = [&](const std::string& p) {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      errs = core::joinErrors(errs, core::format("remove %s: %s", p, ec.message()));
  };
  rm(path);
  for (const char* c : kCompanions) rm(path + c);
  if (!errs.empty()) throw core::Error(errs);
}

void encryptPlain(const std::string& path, std::string_view key, int64_t newest) {
  const std::string old = path + ".plain-old";
  const std::string tmp = path + ".enc-tmp";
  auto ignoring = [](auto&& f) {
    try {
      f();
    } catch (const core::Error&) {
    }
  };

  // Stopped after the plain file was set aside: bring it back first.
  if (!exists(path) && exists(old)) {
    renameFile(old, path);
    for (const char* c : {"-wal", "-shm"})
      if (exists(old + c)) ignoring([&] { renameFile(old + c, path + c); });
  }
  ignoring([&] { removeDB(tmp); });

  if (!IsPlain(path)) {
    // Finished earlier without cleaning up.
    if (exists(old) && exists(path)) ignoring([&] { removeDB(old); });
    return;
  }

  try {
    Copy(path, "", tmp, key, newest);
  } catch (...) {
    ignoring([&] { removeDB(tmp); });
    throw;
  }
  renameFile(path, old);
  for (const char* c : {"-wal", "-shm"})
    if (exists(path + c)) ignoring([&] { renameFile(path + c, old + c); });
  renameFile(tmp, path);
  removeDB(old);
}

std::shared_ptr<Db> openFile(const std::string& path, std::string_view key, std::string_view extra) {
  return Db::open(dsn(path, key, extra), 1);
}

void check(Db& db, int64_t newest) {
  std::string first;
  try {
    db.with([&](Conn& c) {
      Stmt st = c.query("PRAGMA quick_check");
      if (st.next()) first = st.text(0);
    });
  } catch (const core::Error& e) {
    if (holds(e.message(), "not a database") || holds(e.message(), "malformed")) throw ErrNotDatabase();
    throw;
  }
  if (first != "ok") throw ErrNotDatabase::with(first);
  int64_t version = db.with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(0); });
  if (version > newest) throw ErrNewerVersion();
}

int64_t FileSchema(const std::string& path, std::string_view key) {
  return keyless(key, {}, [&] {
    Closing h{openFile(path, key, "mode=ro")};
    try {
      return h.db->with([](Conn& c) { return c.oneInt("PRAGMA user_version").value_or(0); });
    } catch (const core::Error& e) {
      throw ErrNotDatabase::with(e.message());
    }
  });
}

void Copy(const std::string& srcPath, std::string_view srcKey, const std::string& dstPath,
          std::string_view dstKey, int64_t newest) {
  keyless(srcKey, dstKey, [&] {
    Closing src{openFile(srcPath, srcKey, "_pragma=busy_timeout(10000)")};
    // A damaged, foreign or newer file is never copied.
    check(*src.db, newest);
    vacuumInto(*src.db, dstPath, dstKey);
    checkCopy(dstPath, dstKey, newest);
  });
}

void SnapshotTo(const std::string& srcPath, std::string_view srcKey, const std::string& dstPath,
                std::string_view dstKey, int64_t newest) {
  keyless(srcKey, dstKey, [&] {
    // A handle of its own: the copy reads a snapshot and never waits for the
    // writer.
    Closing src{openFile(srcPath, srcKey, "_pragma=busy_timeout(10000)")};
    vacuumInto(*src.db, dstPath, dstKey);
    checkCopy(dstPath, dstKey, newest);
  });
}

}  // namespace zlm::sqlite
