// Pen drives: the removable drives, copies of backups onto the ones the shop
// chose, finding backups on them, and the hourly schedule that keeps a fresh
// automatic backup and its copies.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "backup/backup.h"
#include "backup/removable.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/log.h"
#include "core/sys.h"

namespace zlm::backup {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The root of a drive folder: the folder with one trailing separator.
std::string rootOf(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder == "/" ? folder : folder + "/";
}

// A drive root as the system compares it, without its trailing separators.
std::string rootKey(std::string root) {
  const auto sep = static_cast<char>(fs::path::preferred_separator);
  while (root.size() > 1 && (root.back() == '/' || root.back() == sep)) root.pop_back();
  return detail::PathKey(std::move(root));
}

std::string driveFolder(const std::string& root) { return root + std::string(kDriveFolder); }

bool isDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(core::PathOf(path), ec);
}

// The newest automatic backup is older than this: time for a new one.
constexpr auto kDaily = 20h;

}  // namespace

std::vector<Drive> Removable() {
  std::vector<Drive> out;
  // The stand-in list, where set, replaces the system's (Linux has none).
  const char* list = std::getenv("ZLM_REMOVABLE_DRIVES");
  if (!list) return detail::SystemRemovable();
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t cut = rest.find(core::kPathListSeparator);
    const std::string folder(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    // Only absolute folders name drives; one that does not exist has no medium.
    if (folder.empty() || !core::PathOf(folder).is_absolute() || !isDir(folder)) continue;
    std::error_code ec;
    const fs::space_info space = fs::space(core::PathOf(folder), ec);
    if (ec) continue;
    Drive d;
    d.Path = rootOf(folder);
    d.Label = core::PathOf(d.Path).parent_path().filename().string();
    d.Free = static_cast<int64_t>(space.available);
    d.Size = static_cast<int64_t>(space.capacity);
    out.push_back(std::move(d));
  }
  return out;
}

void CopyFile(const std::string& from, const std::string& to) {
  const std::string part = to + ".part";
  int in = core::OpenFd(from, O_RDONLY);
  if (in < 0) throw core::Error(core::SysErrorText("open", from, errno));
  int out = -1;
  try {
    out = core::OpenFd(part, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (out < 0) throw core::Error(core::SysErrorText("open", part, errno));
    std::vector<char> buf(1 << 20);
    for (;;) {
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw core::Error(core::SysErrorText("read", from, errno));
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw core::Error(core::SysErrorText("write", part, errno));
        done += w;
      }
    }
    if (core::SyncFd(out) != 0) throw core::Error(core::SysErrorText("sync", part, errno));
    const int closed = ::close(out);
    out = -1;
    if (closed != 0) throw core::Error(core::SysErrorText("close", part, errno));
    if (core::RenameFile(part, to) != 0) throw core::Error(core::SysErrorText("rename", part, errno));
  } catch (...) {
    if (out >= 0) ::close(out);
    ::close(in);
    (void)core::RemoveFile(part);
    throw;
  }
  ::close(in);
  core::SyncDir(core::PathText(core::PathOf(to).parent_path()));
}

std::vector<Drive> Service::Drives() const {
  std::vector<Drive> out = Removable();
  for (Drive& d : out) d.Known = isDir(driveFolder(d.Path));
  return out;
}

std::string Service::SaveTo(const Entry& e, const std::string& root, const std::string& shop) const {
  // A root names a drive as the system compares names (letter case ignored
  // on Windows); the copy goes to the drive as the system names it.
  std::vector<Drive> now = Removable();
  const std::string want = rootKey(root);
  auto drive = std::find_if(now.begin(), now.end(), [&](const Drive& d) { return rootKey(d.Path) == want; });
  if (drive == now.end()) throw core::Error("that pen drive is no longer plugged in");
  const std::string dir = driveFolder(drive->Path);
  core::MakeDirs(dir, 0755);
  const std::string to = core::PathText(core::PathOf(dir) / core::PathOf(FileName(e, shop)));
  CopyFile(e.Path, to);
  Prune(dir, "", kKeepOnDrive);
  return to;
}

std::vector<Found> Service::OnDrives() const {
  std::vector<std::pair<Entry, std::string>> all;
  for (const Drive& d : Removable())
    for (Entry& e : ListBackups(driveFolder(d.Path))) all.emplace_back(std::move(e), d.Path);
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first.Created > b.first.Created; });
  std::vector<Found> out;
  for (auto& [e, root] : all)
    out.push_back(Found{e.Path, root, e.Name, e.Created, e.Product, e.Size});
  return out;
}

bool Service::IsOnDrive(const std::string& path) const {
  if (path.empty() || !core::PathOf(path).is_absolute()) return false;
  // Both sides written back with forward slashes, in the system's letter case.
  const std::string clean = detail::PathKey(core::PathText(core::PathOf(path).lexically_normal()));
  if (!clean.ends_with(".zlmbak")) return false;
  for (const Drive& d : Removable()) {
    const std::string prefix =
        detail::PathKey(core::PathText(core::PathOf(driveFolder(d.Path)).lexically_normal())) + '/';
    if (clean.starts_with(prefix) && clean.size() > prefix.size() &&
        clean.find('/', prefix.size()) == std::string::npos)
      return true;
  }
  return false;
}

void Service::runRound(const std::function<bool()>& ready, const std::function<void()>& copied,
                       const std::function<std::string()>& shop) {
  if (ready && !ready()) return;
  std::optional<Entry> newest;
  for (Entry& e : List())
    if (e.Kind == "auto") {
      newest = std::move(e);
      break;
    }
  const core::Time now = c_.Now ? c_.Now() : core::ProgramClock().now();
  bool old = true;
  if (newest) {
    // A time that does not read counts as old enough.
    if (auto t = core::ParseRFC3339(newest->Created)) old = now - *t > kDaily;
  }
  if (!newest || old) {
    try {
      newest = Make(core::Signal(), "auto");
    } catch (const std::exception& e) {
      core::Logf("daily backup failed: %v", e);
      return;
    }
  }
  for (const Drive& d : Drives()) {
    if (!d.Known) continue;
    bool has = false;
    for (const Entry& e : ListBackups(driveFolder(d.Path)))
      has = has || (e.Created == newest->Created && e.Size == newest->Size);
    if (has) continue;
    try {
      SaveTo(*newest, d.Path, shop ? shop() : "");
      if (copied) copied();
    } catch (const std::exception& e) {
      core::Logf("copy to pen drive %s failed: %v", d.Path, e);
    }
  }
}

void Service::Run(const core::Signal& done, const std::function<bool()>& ready, const std::function<void()>& copied,
                  const std::function<std::string()>& shop) {
  core::Duration wait = std::chrono::duration_cast<core::Duration>(2min);
  while (core::ProgramClock().sleep(wait, done)) {
    try {
      runRound(ready, copied, shop);
    } catch (const std::exception& e) {
      // The schedule never stops: the next round tries again.
      core::Logf("daily backup failed: %v", e);
    }
    wait = std::chrono::duration_cast<core::Duration>(1h);
  }
}

}  // namespace zlm::backup
