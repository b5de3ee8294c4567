#include "backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/sys.h"
#include "keys/keys.h"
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

// The ending of the database copy that earlier versions wrote beside a
// backup before streaming it in; one a stop left behind is removed.
constexpr std::string_view kTmpSuffix = ".db-tmp";

// How many copies of a kind are kept; 0 keeps all.
std::size_t keepOf(const std::string& kind) {
  if (kind == "auto") return 10;
  if (kind == "manual" || kind == "safety") return 5;
  return 0;
}

// The most backups of one kind made within one second.
constexpr int kSameSecond = 1000;

// How much of a backup is written between two hints that the disk may start
// on it.
constexpr int64_t kHintEvery = 32 << 20;

constexpr std::string_view kExt = ".zlmbak";
constexpr std::string_view kPartSuffix = ".part";

// The name of a backup: kind, stamp, and after the first of a second its
// number, so the names of one second keep their order.
const std::regex& nameRe() {
  static const std::regex re(R"(([a-z]+)-(\d{8}-\d{6})(?:-(\d{1,4}))?\.zlmbak)");
  return re;
}

// The number of a backup name within its second: 1 for the first.
int numberOf(const std::string& name) {
  std::smatch m;
  if (!std::regex_match(name, m, nameRe()) || !m[3].matched) return 1;
  return std::stoi(m[3].str());
}

// The number of the latest backup named base (base.zlmbak is 1, base-2.zlmbak
// 2), 0 when there is none.
int lastOfSecond(const std::string& dir, const std::string& base) {
  int last = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(core::PathOf(dir), ec)) {
    const std::string n = e.path().filename().string();
    std::smatch m;
    if (n.starts_with(base) && std::regex_match(n, m, nameRe()) && m[1].str() + "-" + m[2].str() == base)
      last = std::max(last, numberOf(n));
  }
  return last;
}

// Orders entries newest first: by the instant made (a text that does not
// read counts as oldest), then the number within the second, then the name.
void sortNewestFirst(std::vector<Entry>& v) {
  auto key = [](const Entry& e) {
    auto t = core::ParseRFC3339(e.Created);
    return std::make_tuple(t.has_value(), t.value_or(core::Time{}), numberOf(e.Name), e.Name);
  };
  std::stable_sort(v.begin(), v.end(), [&](const Entry& a, const Entry& b) { return key(a) > key(b); });
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(core::PathOf(path), ec);
}

// Renames from to to; answers false when from does not exist.
bool move(const std::string& from, const std::string& to) {
  if (core::RenameFile(from, to) == 0) return true;
  int err = errno;
  if (err == ENOENT) return false;
  throw core::Error(core::SysErrorText("rename", from, err));
}

}  // namespace

std::shared_ptr<Service> Service::New(Config c) {
  if (!c.Customer) c.Customer = [] { return int64_t{0}; };
  if (!c.Now) c.Now = [] { return core::ProgramClock().now(); };
  auto svc = std::make_shared<Service>(std::move(c));
  svc->removeLeftovers();
  return svc;
}

void Service::removeLeftovers() {
  // A copy cut off half way (the program was killed while making it) left
  // its temporary file; no copy is being made before the service exists.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(core::PathOf(backupsDir()), ec)) {
    const std::string n = e.path().filename().string();
    if ((n.size() > kTmpSuffix.size() && n.ends_with(kTmpSuffix)) ||
        (n.size() > kExt.size() + kPartSuffix.size() && n.ends_with(std::string(kExt) + std::string(kPartSuffix))))
      removeQuietly(core::PathText(e.path()));
  }
}

Service::Service(Config c) : c_(std::move(c)) {}

std::string Service::stagingDir() const { return c_.DataDir + "/restore"; }

std::string Service::backupsDir() const { return c_.DataDir + "/backups"; }

Entry Service::Make(const core::Signal&, const std::string& kind) {
  std::lock_guard lk(making_);
  static const std::regex kindRe("[a-z]+");
  if (!std::regex_match(kind, kindRe)) throw core::Error(core::Format("%q is not a kind of backup", kind));
  if (!c_.Store) throw core::Error("no open company to back up");
  if (c_.Key.size() != 32) throw core::Error("the company's data key is not available");
  const std::string dir = backupsDir();
  core::MakeDirs(dir, 0700);
  const core::Time t = c_.Now ? c_.Now() : core::ProgramClock().now();

  Header h;
  h.Product = c_.Product;
  h.ProductName = c_.ProductName.empty() ? "Zelmora" : c_.ProductName;
  h.Customer = c_.Customer ? c_.Customer() : 0;
  h.KeyID = keys::KeyID(c_.Key);
  h.Salt = NewSalt();
  h.Created = core::Rfc3339Local(t);
  h.App = c_.Version;
  h.Kind = kind;

  const std::string base = kind + "-" + stamp(t);
  const std::string work = dir + "/" + base + std::string(kExt);
  const std::string part = work + std::string(kPartSuffix);
  std::string path;
  removeQuietly(part);
  try {
    // Readable by the owner only, like the database, from its first byte.
    int fd = core::OpenFd(part, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw core::Error(core::SysErrorText("open", part, errno));
    try {
      // The copy is written into the backup file itself, after its head, and
      // checked there; the tag takes in the copy's bytes as they are written.
      // So the copy is written once, and what is checked and tagged is what
      // the file holds.
      int64_t bodyAt = 0, hinted = 0;
      std::optional<BodyTag> tag;
      // The flush of the head and the body, begun once the body is whole:
      // the disk takes them in while the copy is still being checked, and
      // the flush after the tag then has little left to write. Its answer:
      // 0, or the error of the flush.
      std::future<int> flushed;
      try {
        c_.Store->BackupInto(
            part, h.dbKey(c_.Key),
            [&](int64_t size) {
              h.Size = size;
              bodyAt = WriteHead(fd, h);
              tag.emplace(h, c_.Key);
              return bodyAt;
            },
            [&](const uint8_t* p, std::size_t n) {
              tag->Add(p, n);
              // The disk starts on what is written while the rest is made, so
              // the flush waits for little. A hint: its failure changes
              // nothing.
              if (tag->Added() - hinted >= kHintEvery || tag->Added() == h.Size) {
                core::StartWriteBack(fd, bodyAt + hinted, tag->Added() - hinted);
                hinted = tag->Added();
              }
              if (tag->Added() == h.Size)
                flushed = std::async(std::launch::async, [fd] { return core::SyncFd(fd) != 0 ? errno : 0; });
            });
        // A tag of less than the body would make a backup no restore opens.
        if (!tag || tag->Added() != h.Size)
          throw core::InternalError(core::Format("the copy handed on %d bytes of %d", tag ? tag->Added() : 0, h.Size));
      } catch (...) {
        if (flushed.valid()) flushed.wait();  // the file stays open until its flush is done
        throw;
      }
      if (const int err = flushed.valid() ? flushed.get() : 0; err != 0)
        throw core::Error(core::SysErrorText("sync", part, err));
      WriteAt(fd, tag->Final(), bodyAt + h.Size);
      if (core::SyncFd(fd) != 0) throw core::Error(core::SysErrorText("sync", part, errno));
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) throw core::Error(core::SysErrorText("close", part, errno));
    // The file never replaces another: a backup made earlier in the same
    // second keeps its name, and this one takes the number after the highest
    // of that second, so the order of the names stays the order of the
    // backups.
    for (int n = lastOfSecond(dir, base) + 1;; ++n) {
      if (n > kSameSecond) throw core::Error(core::Format("more than %d backups within one second", kSameSecond));
      const std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + std::string(kExt);
      path = dir + "/" + name;
      if (core::PlaceIfAbsent(part, path)) break;
    }
    removeQuietly(part);
    core::SyncDir(dir);
  } catch (...) {
    removeQuietly(part);
    throw;
  }
  Prune(dir, kind, keepOf(kind));
  // Read back, so a file that cannot be read is a failure though it was written.
  return EntryOf(path);
}

std::vector<Entry> Service::List() const { return ListBackups(backupsDir()); }

Entry Service::Get(const std::string& name) const {
  if (!std::regex_match(name, nameRe())) throw core::NotFoundError();
  try {
    return EntryOf(backupsDir() + "/" + name);
  } catch (const std::exception&) {
    throw core::NotFoundError();
  }
}

std::string FileSafe(std::string_view text) {
  std::string words;
  bool gap = false;
  for (char c : text) {
    const bool bad = static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?* \t").find(c) != std::string_view::npos;
    if (bad) {
      gap = true;
      continue;
    }
    if (gap && !words.empty()) words.push_back(' ');
    gap = false;
    words.push_back(c);
  }
  std::size_t b = words.find_first_not_of(". "), e = words.find_last_not_of(". ");
  if (b == std::string::npos) return "";
  words = words.substr(b, e - b + 1);
  // At most 60 code points: count the bytes that begin one.
  std::size_t points = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if ((static_cast<unsigned char>(words[i]) & 0xC0) != 0x80 && ++points > 60) {
      words.resize(i);
      break;
    }
  }
  return words;
}

std::string Service::FileName(const Entry& e, const std::string& shop) const {
  std::string name = FileSafe(shop);
  if (name.empty()) name = FileSafe(c_.ProductName.empty() ? "Zelmora" : c_.ProductName);
  // The day and time as the text carries them, in its own offset.
  std::string when = "0001-01-01 0000";
  if (core::ParseRFC3339(e.Created) && e.Created.size() >= 16)
    when = e.Created.substr(0, 10) + " " + e.Created.substr(11, 2) + e.Created.substr(14, 2);
  return name + " backup " + when + ".zlmbak";
}

std::string Service::KeyID() const { return keys::KeyID(c_.Key); }

Entry EntryOf(const std::string& path) {
  Header h = ReadHeader(path);
  Entry e;
  e.Name = core::PathOf(path).filename().string();
  e.Kind = h.Kind;
  e.Created = h.Created;
  e.Customer = h.Customer;
  e.Product = h.Product;
  e.Path = path;
  std::error_code ec;
  auto size = std::filesystem::file_size(core::PathOf(path), ec);
  if (ec) throw core::Error(core::SysErrorText("stat", path, ec.value()));
  e.Size = static_cast<int64_t>(size);
  return e;
}

std::vector<Entry> ListBackups(const std::string& dir) {
  std::vector<Entry> out;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(core::PathOf(dir), ec)) {
    const std::string n = f.path().filename().string();
    if (!n.ends_with(kExt) || !f.is_regular_file(ec)) continue;
    try {
      out.push_back(EntryOf(core::PathText(f.path())));
    } catch (const std::exception&) {
      // Not a complete backup: neither listed nor ever pruned.
    }
  }
  sortNewestFirst(out);
  return out;
}

void Prune(const std::string& dir, const std::string& kind, std::size_t keep) {
  if (keep == 0) return;
  std::size_t counted = 0;
  for (const Entry& e : ListBackups(dir)) {
    if (!kind.empty() && e.Kind != kind) continue;
    if (++counted > keep) removeQuietly(e.Path);
  }
}

std::string SetAsideLocked(const std::string& dir, const std::string& dbPath) {
  std::string to = dir + "/" + lockedName(core::ProgramClock().now());
  if (core::MakeDir(to, 0755) != 0) throw core::Error(core::SysErrorText("mkdir", to, errno));
  std::string base = dbPath.substr(dbPath.find_last_of('/') + 1);
  for (const char* suffix : {"", "-wal", "-shm"}) move(dbPath + suffix, to + "/" + base + suffix);
  if (!move(dir + "/shop.key", to + "/shop.key"))
    throw core::Error(core::SysErrorText("rename", dir + "/shop.key", ENOENT));
  return to;
}

}  // namespace zlm::backup
