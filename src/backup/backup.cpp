#include "backup/backup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"

namespace zlm::backup {

namespace {

std::string lockedName(core::Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string("locked-") + buf;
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
  return std::make_shared<Service>(std::move(c));
}

Service::Service(Config c) : c_(std::move(c)) {}

std::string Service::stagingDir() const { return c_.DataDir + "/restore"; }

void Service::Commit(const Source&, const std::string&, int64_t) {
  // Staging a backup for restore is not part of this build, so nothing can be
  // waiting to be put in place.
  throw core::Error("nothing is ready to restore: no backup has been staged");
}

Entry Service::Make(const core::Signal&, const std::string& kind) {
  throw core::Error(core::format("a %s backup cannot be made by this build", kind));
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
