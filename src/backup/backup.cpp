#include "backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "store/store.h"

namespace zlm::backup {

namespace {

// Local date and time as yyyymmdd-hhmmss.
std::string stamp(core::Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

std::string lockedName(core::Time t) { return "locked-" + stamp(t); }

// The ending of a copy still being written.
constexpr std::string_view kTmpSuffix = ".db-tmp";

// How many copies of a kind are kept; 0 keeps all.
std::size_t keepOf(const std::string& kind) {
  if (kind == "auto") return 10;
  if (kind == "manual" || kind == "safety") return 5;
  return 0;
}

// The most copies of one kind made within one second.
constexpr int kSameSecond = 1000;

// The number of the latest copy named base ("base.db" is 1, "base-2.db" 2),
// 0 when there is none.
int lastOfSecond(const std::string& dir, const std::string& base) {
  int last = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n == base + ".db") {
      last = std::max(last, 1);
    } else if (n.size() > base.size() + 4 && n.starts_with(base + "-") && n.ends_with(".db")) {
      const std::string digits = n.substr(base.size() + 1, n.size() - base.size() - 4);
      if (!digits.empty() && digits.size() <= 4 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        last = std::max(last, std::stoi(digits));
    }
  }
  return last;
}

// Deletes the oldest copies of kind beyond the newest keep. The stamp in
// the name, then the number after it (none is the first), sorts by time.
void prune(const std::string& dir, const std::string& kind, std::size_t keep) {
  if (keep == 0) return;
  const std::regex mine(kind + R"(-(\d{8}-\d{6})(?:-(\d{1,4}))?\.db)");
  struct Copy {
    std::string stamp;
    int n;
    std::string name;
  };
  std::vector<Copy> copies;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    std::smatch m;
    if (std::regex_match(n, m, mine)) copies.push_back({m[1].str(), m[2].matched ? std::stoi(m[2].str()) : 1, n});
  }
  if (copies.size() <= keep) return;
  std::sort(copies.begin(), copies.end(),
            [](const Copy& a, const Copy& b) { return std::tie(a.stamp, a.n) > std::tie(b.stamp, b.n); });
  for (std::size_t i = keep; i < copies.size(); ++i) std::filesystem::remove(dir + "/" + copies[i].name, ec);
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Renames from to to; answers false when from does not exist.
bool move(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  int err = errno;
  if (err == ENOENT) return false;
  throw core::Error(core::sysErrorText("rename", from, err));
}

}  // namespace

std::shared_ptr<Service> Service::New(Config c) {
  if (!c.Customer) c.Customer = [] { return int64_t{0}; };
  if (!c.Now) c.Now = [] { return core::clock().now(); };
  auto svc = std::make_shared<Service>(std::move(c));
  svc->removeLeftovers();
  return svc;
}

void Service::removeLeftovers() {
  // A copy cut off half way (the program was killed while making it) left
  // its temporary file; no copy is being made before the service exists.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(backupsDir(), ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() > kTmpSuffix.size() && n.ends_with(kTmpSuffix)) removeQuietly(e.path().string());
  }
}

Service::Service(Config c) : c_(std::move(c)) {}

std::string Service::stagingDir() const { return c_.DataDir + "/restore"; }

void Service::Commit(const Source&, const std::string&, int64_t) {
  // Staging a backup for restore is not part of this build, so nothing can be
  // waiting to be put in place.
  throw core::Error("nothing is ready to restore: no backup has been staged");
}

std::string Service::backupsDir() const { return c_.DataDir + "/backups"; }

Entry Service::Make(const core::Signal&, const std::string& kind) {
  std::lock_guard lk(making_);
  static const std::regex kindRe("[a-z]+");
  if (!std::regex_match(kind, kindRe)) throw core::Error(core::format("%q is not a kind of backup", kind));
  if (!c_.Store) throw core::Error("no open company to back up");
  const std::string dir = backupsDir();
  core::makeDirs(dir, 0700);
  core::Time t = c_.Now ? c_.Now() : core::clock().now();
  Entry e;
  e.Kind = kind;
  e.Created = core::rfc3339Local(t);
  const std::string base = kind + "-" + stamp(t);
  const std::string tmp = dir + "/" + base + ".db" + std::string(kTmpSuffix);
  std::string path;
  removeQuietly(tmp);
  try {
    // Readable by the owner only, like the database, from its first byte:
    // the copy is written into this empty file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw core::Error(core::sysErrorText("open", tmp, errno));
    ::close(fd);
    c_.Store->BackupTo(tmp, c_.Key);
    if (::chmod(tmp.c_str(), 0600) != 0) throw core::Error(core::sysErrorText("chmod", tmp, errno));
    // A link never replaces: a copy made earlier in the same second keeps its
    // name, and this one takes the number after the highest of that second,
    // so the order of the names stays the order of the copies even once the
    // oldest of them are pruned.
    for (int n = lastOfSecond(dir, base) + 1;; ++n) {
      if (n > kSameSecond) throw core::Error(core::format("more than %d copies within one second", kSameSecond));
      e.Name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".db";
      path = dir + "/" + e.Name;
      if (::link(tmp.c_str(), path.c_str()) == 0) break;
      if (errno != EEXIST) throw core::Error(core::sysErrorText("link", path, errno));
    }
  } catch (...) {
    removeQuietly(tmp);
    throw;
  }
  removeQuietly(tmp);
  std::error_code ec;
  e.Size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
  prune(dir, kind, keepOf(kind));
  return e;
}

std::string SetAsideLocked(const std::string& dir, const std::string& dbPath) {
  std::string to = dir + "/" + lockedName(core::clock().now());
  if (::mkdir(to.c_str(), 0755) != 0) throw core::Error(core::sysErrorText("mkdir", to, errno));
  std::string base = dbPath.substr(dbPath.find_last_of('/') + 1);
  for (const char* suffix : {"", "-wal", "-shm"}) move(dbPath + suffix, to + "/" + base + suffix);
  if (!move(dir + "/shop.key", to + "/shop.key"))
    throw core::Error(core::sysErrorText("rename", dir + "/shop.key", ENOENT));
  return to;
}

}  // namespace zlm::backup
