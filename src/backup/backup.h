#pragma once
// Backups of a company's database and their restore, as far as the company
// switcher and the API server call them: the backup service of the open
// company, putting a restored copy in place, and setting aside data that is
// locked to another computer.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/file.h"
#include "core/clock.h"

namespace zlm::store {
class Store;
}

namespace zlm::backup {

struct Config {
  std::string DataDir;  // the company's folder
  std::string DBPath;   // its database path
  std::shared_ptr<store::Store> Store;
  std::string Key;  // the data key, 32 bytes
  std::string Product;
  std::string ProductName;
  std::string Version;
  // The install's customer number at the account server; 0 when none.
  std::function<int64_t()> Customer;
  std::function<core::Time()> Now;
};

// A backup chosen for restoring.
struct Source {
  backup::Header Header;
  std::string Dir;  // the folder the source's own files live in, if any
};

// One backup file as the backup list shows it.
struct Entry {
  std::string Name;
  std::string Kind;
  std::string Created;
  int64_t Size = 0;  // the whole file's length
  int64_t Customer = 0;
  std::string Product;
  std::string Path;  // full path; never sent
};

// The entry of the complete backup at path. Throws as ReadHeader does.
Entry entryOf(const std::string& path);

// The complete backups directly in dir, newest instant first (a missing
// folder has none). Damaged and foreign files are left out.
std::vector<Entry> list(const std::string& dir);

// Text made safe for a file name on any system: characters no file system
// takes become blanks, blanks and dots trimmed, at most 60 letters.
std::string fileSafe(std::string_view text);

// Deletes the backups of kind (every kind when empty) in dir beyond the newest
// keep, ordered by the instant they were made, not by the text of the time:
// a change of time zone must not make a new backup look old.
void prune(const std::string& dir, const std::string& kind, std::size_t keep);

class Service {
 public:
  // The service of the company c names; removes the temporary files of
  // copies cut off half way from its backups folder.
  static std::shared_ptr<Service> New(Config c);
  explicit Service(Config c);

  // Puts the staged copy of src in place of the company's database. Throws
  // "nothing is ready to restore: %w" when no copy is staged.
  void Commit(const Source& src, const std::string& key, int64_t escrow);
  // Writes a backup file of the open company into the backups folder,
  // readable by its owner only (0600), named by the kind and the time
  // ("safety-20261214-093000.zlmbak"; a second one of the same second
  // "safety-20261214-093000-2.zlmbak"), keeps the newest backups of the kind,
  // and answers the new one. Throws when it cannot; no partial file is left
  // under the final name, and a name already taken is never replaced. One
  // backup is made at a time.
  Entry Make(const core::Signal& done, const std::string& kind);
  // The backups of the backups folder, newest first.
  std::vector<Entry> List() const;
  // The backup of that file name in the backups folder. Throws
  // core::NotFoundError for a name that is not a backup's or a file that is
  // not a complete backup.
  Entry Get(const std::string& name) const;
  // The key id of the company's data key.
  std::string KeyID() const;
  // The name a copy of e gets on a pen drive, in the cloud or in a download:
  // "Shree Stores backup 2025-03-01 1405.zlmbak" (the product's name when
  // the shop's name leaves nothing safe).
  std::string FileName(const Entry& e, const std::string& shop) const;
  // The folder the backups are kept in.
  std::string backupsDir() const;

  const Config& config() const { return c_; }
  // The folder a restore is staged in.
  std::string stagingDir() const;

 private:
  void removeLeftovers();

  Config c_;
  std::mutex making_;
};

// Moves the database file at dbPath with its "-wal" and "-shm" files and then
// the key file "shop.key" of dir into a new folder "locked-<yyyymmdd-hhmmss>"
// inside dir, and answers that folder. Missing database files are skipped; a
// key file that cannot be moved is an error.
std::string SetAsideLocked(const std::string& dir, const std::string& dbPath);

}  // namespace zlm::backup
