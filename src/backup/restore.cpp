// Bringing data back: staging a backup file or a set-aside folder into the
// restore folder, and putting the staged copy in place so that a commit cut
// off at any moment is finished or undone at the next start.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "backup/backup.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/log.h"
#include "core/sys.h"
#include "keys/keys.h"
#include "schema/schema.h"
#include "sqlite/dbfile.h"
#include "vault/vault.h"

namespace zlm::backup {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffixes[] = {"", "-wal", "-shm"};
// The journal of a commit in progress, in the company folder.
constexpr std::string_view kJournal = "restore-commit.json";

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(core::PathOf(path), ec));
}

// Renames from to to; false when from does not exist.
bool moveFile(const std::string& from, const std::string& to) {
  if (core::RenameFile(from, to) == 0) return true;
  const int err = errno;
  if (err == ENOENT) return false;
  throw core::Error(core::SysErrorText("rename", from, err));
}

void removeTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(core::PathOf(path), ec);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw core::Error(core::SysErrorText("open", path, errno ? errno : ENOENT));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Local date and time as yyyymmdd-hhmmss.
std::string stampOf(core::Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Makes a new folder prefix+stamp in dir (a number added when one of that
// second exists) and answers its name.
std::string newFolder(const std::string& dir, const std::string& prefix, core::Time t) {
  const std::string base = prefix + stampOf(t);
  for (int n = 1; n < 1000; ++n) {
    const std::string name = base + (n == 1 ? "" : "-" + std::to_string(n));
    if (core::MakeDir(dir + "/" + name, 0700) == 0) return name;
    if (errno != EEXIST) throw core::Error(core::SysErrorText("mkdir", dir + "/" + name, errno));
  }
  throw core::Error(core::Format("too many folders named %s", base));
}

// Moves the files of the database back from the set-aside folder to the
// places they were taken from; a place already taken keeps its file.
void moveBack(const std::string& aside, const std::string& dbPath) {
  const std::string base = baseName(dbPath);
  for (auto suffix : kSuffixes) {
    const std::string to = dbPath + std::string(suffix);
    if (exists(to)) continue;
    moveFile(aside + "/" + base + std::string(suffix), to);
  }
}

// Puts the key written into the restore folder in place as the company's
// key, retiring the company's key of another id. A key already put in place
// leaves nothing to do.
void installKey(const std::string& dir, const std::string& restoreDir) {
  const std::string fresh = restoreDir + "/" + std::string(vault::kKeyFile);
  if (!exists(fresh)) return;
  const vault::Info next = vault::ReadInfo(restoreDir);
  const std::string own = dir + "/" + std::string(vault::kKeyFile);
  if (exists(own) && vault::ReadInfo(dir).ID != next.ID) vault::Retire(dir);
  if (core::RenameFile(fresh, own) != 0) throw core::Error(core::SysErrorText("rename", fresh, errno));
  core::SyncDir(dir);
}

// What a commit in progress records before the first file moves.
struct Journal {
  std::string replaced;  // the folder name the earlier files move to
  std::string folder;    // the set-aside folder restored, if any
};

void writeJournal(const std::string& dir, const Journal& j) {
  core::WriteFileAtomic(dir + "/" + std::string(kJournal),
                        core::DumpJson(core::Json{{"replaced", j.replaced}, {"folder", j.folder}}), 0600);
  core::SyncDir(dir);
}

void dropJournal(const std::string& dir) {
  const std::string path = dir + "/" + std::string(kJournal);
  if (core::RemoveFile(path) != 0 && errno != ENOENT) throw core::Error(core::SysErrorText("remove", path, errno));
  core::SyncDir(dir);
}

// The set-aside folder at path as a source; throws when it cannot be
// restored (no key record with an id, or no database file).
Source folderSource(const std::string& path, const std::string& dbName, const std::string& product) {
  const vault::Info info = vault::ReadInfo(path);
  if (info.ID.empty()) throw core::Error(core::Format("%s has no key id", path));
  const std::string db = path + "/" + dbName;
  core::FileStat st;
  if (core::StatPath(db, st) != 0 || !st.regular) throw core::NotFoundError();
  Source s;
  s.Folder = path;
  s.Header.V = 1;
  s.Header.Product = product;
  s.Header.Customer = info.Escrow;
  s.Header.KeyID = info.ID;
  s.Header.Created = core::Rfc3339Local(core::Time(std::chrono::duration_cast<core::Time::duration>(
      st.modified.time_since_epoch())));
  s.Header.Kind = "folder";
  s.Header.Size = st.size;
  return s;
}

}  // namespace

Source FromFile(const std::string& path) {
  if (!exists(path)) throw core::NotFoundError(core::SysErrorText("open", path, ENOENT));
  Source s;
  s.File = path;
  s.Header = ReadHeader(path);
  return s;
}

std::vector<Source> Service::Locked() const {
  std::vector<Source> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(core::PathOf(c_.DataDir), ec)) {
    const std::string n = e.path().filename().string();
    if (!n.starts_with("locked-") || !e.is_directory(ec)) continue;
    try {
      out.push_back(folderSource(core::PathText(e.path()), baseName(c_.DBPath), c_.Product));
    } catch (const std::exception&) {
      // Not restorable: nothing to offer.
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Source& a, const Source& b) { return a.Header.Created > b.Header.Created; });
  return out;
}

Source Service::LockedByName(const std::string& name) const {
  for (Source& s : Locked())
    if (baseName(s.Folder) == name) return std::move(s);
  throw core::NotFoundError(core::SysErrorText("open", c_.DataDir + "/" + name, ENOENT));
}

std::string Service::UploadPath() const { return stagingDir() + "/upload.zlmbak"; }

void Service::PrepareUpload() const {
  const std::string dir = stagingDir();
  std::error_code ec;
  fs::remove_all(core::PathOf(dir), ec);
  if (ec) throw core::Error(core::SysErrorText("remove", dir, ec.value()));
  core::MakeDirs(dir, 0700);
}

std::string Service::staged() const { return stagingDir() + "/staged.db"; }

store::ShopInfo Service::Stage(const Source& src, const std::string& key) {
  if (keys::KeyID(key) != src.Header.KeyID) throw core::Error("this key does not open the backup");
  if (src.File.empty() && src.Folder.empty()) throw core::Error("nothing to restore");
  core::MakeDirs(stagingDir(), 0700);
  const std::string out = staged();
  sqlite::RemoveDB(out);
  if (!src.File.empty()) {
    const std::string body = stagingDir() + "/body.db";
    sqlite::RemoveDB(body);
    try {
      const std::string dbKey = Extract(src.File, key, body);
      sqlite::Copy(body, dbKey, out, key, schema::kSchemaVersion);
    } catch (...) {
      sqlite::RemoveDB(body);
      throw;
    }
    sqlite::RemoveDB(body);
  } else {
    sqlite::Copy(src.Folder + "/" + baseName(c_.DBPath), key, out, key, schema::kSchemaVersion);
  }
  store::ShopInfo info = store::Inspect(out, key);
  // Only the database file itself is moved in by the commit.
  for (auto suffix : {"-wal", "-shm", "-journal"}) (void)core::RemoveFile((out + suffix));
  return info;
}

void Service::Commit(const Source& src, const std::string& key, int64_t escrow) {
  const std::string dir = c_.DataDir, db = c_.DBPath, restoreDir = stagingDir(), ready = staged();
  core::FileStat st;
  if (core::StatPath(ready, st) != 0)
    throw core::Error("nothing is ready to restore: " + core::SysErrorText("stat", ready, errno));
  // A commit cut off earlier is settled before this one starts.
  Recover(dir, db);

  // The key goes to disk first: once the copy is in place, the key that
  // opens it is always there to be found.
  const vault::Key next(key);
  vault::Save(restoreDir, next, escrow);

  Journal j;
  j.replaced = newFolder(dir, "replaced-", c_.Now ? c_.Now() : core::ProgramClock().now());
  j.folder = src.Folder;
  const std::string aside = dir + "/" + j.replaced;
  const std::string base = baseName(db);
  auto undo = [&] {
    moveBack(aside, db);
    dropJournal(dir);
    (void)core::RemoveEmptyDir(aside);
  };
  try {
    writeJournal(dir, j);
  } catch (...) {
    (void)core::RemoveEmptyDir(aside);
    throw;
  }
  try {
    for (auto suffix : kSuffixes) moveFile(db + std::string(suffix), aside + "/" + base + std::string(suffix));
    core::SyncDir(aside);
    if (core::RenameFile(ready, db) != 0) throw core::Error(core::SysErrorText("rename", ready, errno));
    core::SyncDir(dir);
  } catch (...) {
    try {
      undo();
    } catch (const std::exception& e) {
      // The journal stays: the next opening puts the files back.
      core::Logf("putting the data back after a failed restore: %v", e);
    }
    throw;
  }

  // The copy is in place. Putting the key in place is two renames; should
  // one fail, the copy goes back and the earlier data with its key stays.
  const std::string own = dir + "/" + std::string(vault::kKeyFile);
  std::string before;
  try {
    before = vault::ReadInfo(dir).ID;
  } catch (const std::exception&) {
  }
  try {
    installKey(dir, restoreDir);
  } catch (...) {
    try {
      if (core::RenameFile(db, ready) != 0) throw core::Error(core::SysErrorText("rename", db, errno));
      const std::string retired = dir + "/" + std::string(vault::kOldKeysDir) + "/" + before + ".key";
      if (!before.empty() && !exists(own) && exists(retired) && core::RenameFile(retired, own) != 0)
        throw core::Error(core::SysErrorText("rename", retired, errno));
      undo();
    } catch (const std::exception& e) {
      core::Logf("putting the data back after a failed restore: %v", e);
    }
    throw;
  }
  dropJournal(dir);
  removeTree(aside);
  removeTree(restoreDir);
  if (!src.Folder.empty()) removeTree(src.Folder);
}

void ClearRestoreLeftovers(const std::string& dir) {
  // Never while a journal is there: its files are what a commit must finish.
  if (exists(dir + "/" + std::string(kJournal))) return;
  std::error_code ec;
  const std::string journalTmp = dir + "/" + std::string(kJournal) + ".tmp";
  if (core::RemoveFile(journalTmp) != 0 && errno != ENOENT)
    core::Logf("removing %s: %v", journalTmp, core::SysErrorText("remove", journalTmp, errno));
  const std::string restoreDir = dir + "/restore";
  if (exists(restoreDir)) {
    fs::remove_all(core::PathOf(restoreDir), ec);
    if (ec) core::Logf("removing what a restore left in %s: %s", restoreDir, ec.message());
  }
  for (fs::directory_iterator it(core::PathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // rmdir takes only an empty folder.
    if (name.starts_with("replaced-") && it->is_directory(ec)) (void)core::RemoveEmptyDir(core::PathText(it->path()));
  }
}

void Recover(const std::string& dir, const std::string& dbPath) {
  const std::string path = dir + "/" + std::string(kJournal);
  if (!exists(path)) return;
  Journal j;
  try {
    core::Json v = core::ParseJson(ReadText(path));
    j.replaced = v.at("replaced").get<std::string>();
    j.folder = v.at("folder").get<std::string>();
  } catch (const core::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw core::Error(core::Format("the journal of an interrupted restore %s does not read: %s", path, e.what()));
  }
  if (j.replaced.empty() || j.replaced.find('/') != std::string::npos)
    throw core::Error(core::Format("the journal of an interrupted restore %s names no folder", path));
  const std::string aside = dir + "/" + j.replaced, restoreDir = dir + "/restore";
  if (exists(restoreDir + "/staged.db")) {
    // The copy never moved in: the earlier files go back.
    moveBack(aside, dbPath);
    dropJournal(dir);
    (void)core::RemoveEmptyDir(aside);
    core::Logf("A restore was cut off before it changed anything; the earlier data is in use.");
    return;
  }
  // The copy is in place: finish with its key. The earlier files stay in
  // the set-aside folder.
  installKey(dir, restoreDir);
  dropJournal(dir);
  removeTree(restoreDir);
  if (!j.folder.empty()) removeTree(j.folder);
  core::Logf("A restore that was cut off was finished; the earlier data was kept in %s.", aside);
}

}  // namespace zlm::backup
