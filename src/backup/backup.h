#pragma once
// Backups of a company's database and their restore, as far as the company
// switcher and the API server call them: the backup service of the open
// company, putting a restored copy in place, and setting aside data that is
// locked to another computer.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backup/file.h"
#include "core/clock.h"
#include "store/files.h"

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

// The folder of backups at the root of a pen drive; a drive that has it is
// one the shop chose for its copies.
inline constexpr std::string_view kDriveFolder = "Zelmora Backup";
// How many backups, of any shop and kind, a pen-drive folder keeps.
inline constexpr std::size_t kKeepOnDrive = 10;

// One removable drive that holds a medium.
struct Drive {
  std::string Path;  // its root, ending in one separator
  std::string Label;
  int64_t Free = 0;  // bytes free for this user
  int64_t Size = 0;  // total bytes
  bool Known = false;
};

// One backup file found on a pen drive.
struct Found {
  std::string Path;
  std::string Drive;  // the drive's root
  std::string Name;
  std::string Created;
  std::string Product;
  int64_t Size = 0;
};

// The removable drives with a medium, in the order the system lists them:
// on Windows its drive queries, as "E:\" roots with their volume labels.
// Linux has no such list; its stand-in is the folders of ZLM_REMOVABLE_DRIVES
// (joined by the path-list separator), which, where set, also replaces the
// Windows list: each one that exists is a plugged-in drive labelled by its
// last name.
std::vector<Drive> Removable();

// Copies from to to through to + ".part", flushed to the disk before it is
// renamed into place; on any error no ".part" file is left.
void CopyFile(const std::string& from, const std::string& to);

// A backup chosen for restoring: a backup file, or a folder of data set aside
// because it was locked to another computer.
struct Source {
  std::string File;    // path of a backup file; empty for a folder
  std::string Folder;  // path of a set-aside folder; empty for a file
  backup::Header Header;
};

// The source of the backup file at path (its header checked). Throws as
// ReadHeader does; a missing file gives the file system's not-exist error.
Source FromFile(const std::string& path);

// Finishes or undoes a restore that was cut off while it put its copy in
// place (the program was killed or the power went): when the staged copy
// was not yet moved in, the earlier files go back to their places; when it
// was, the restored key is put in place too. Either way the company then
// opens whole, as before or as restored. Called before the company's key
// is read; nothing happens without a commit in progress. Throws when the
// folder cannot be brought to either state.
void Recover(const std::string& dir, const std::string& dbPath);

// Removes what a restore cut off left that nothing can use any more, once
// Recover has settled the company folder (it throws first while a journal
// still asks for the commit to be finished): the restore folder (an upload,
// a staged copy: which source a commit uses lives only in memory), a
// journal's unfinished ".tmp", and empty "replaced-" folders. A "replaced-"
// folder that holds earlier database files stays: it is the earlier data of
// a restore finished at a start. Called when a company opens, never while a
// restore of it may be staged. Failures to remove are logged, not thrown.
void ClearRestoreLeftovers(const std::string& dir);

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
Entry EntryOf(const std::string& path);

// The complete backups directly in dir, newest instant first (a missing
// folder has none). Damaged and foreign files are left out.
std::vector<Entry> ListBackups(const std::string& dir);

// Text made safe for a file name on any system: characters no file system
// takes become blanks, blanks and dots trimmed, at most 60 letters.
std::string FileSafe(std::string_view text);

// Deletes the backups of kind (every kind when empty) in dir beyond the newest
// keep, ordered by the instant they were made, not by the text of the time:
// a change of time zone must not make a new backup look old.
void Prune(const std::string& dir, const std::string& kind, std::size_t keep);

class Service {
 public:
  // The service of the company c names; removes the temporary files of
  // copies cut off half way from its backups folder.
  static std::shared_ptr<Service> New(Config c);
  explicit Service(Config c);

  // The removable drives, each marked Known when it has the pen-drive folder.
  std::vector<Drive> Drives() const;
  // Copies e into the pen-drive folder of the drive at root (made when
  // missing) under FileName, keeps that folder's newest backups, and answers
  // the copy's path. "that pen drive is no longer plugged in" for a root no
  // drive has now.
  std::string SaveTo(const Entry& e, const std::string& root, const std::string& shop) const;
  // Every backup in the pen-drive folders of the drives plugged in, newest first.
  std::vector<Found> OnDrives() const;
  // Whether path names a backup file in the pen-drive folder of a drive
  // plugged in now.
  bool IsOnDrive(const std::string& path) const;
  // The schedule, until done: after 2 minutes and then every hour, one round.
  void Run(const core::Signal& done, const std::function<bool()>& ready, const std::function<void()>& copied,
           const std::function<std::string()>& shop);
  // One round of the schedule: when the company is ready, a new "auto"
  // backup once the newest is 20 hours old (or there is none), and a copy
  // of it on every known pen drive that lacks one.
  void runRound(const std::function<bool()>& ready, const std::function<void()>& copied,
                const std::function<std::string()>& shop);

  // The set-aside folders that can still be restored, newest first.
  std::vector<Source> Locked() const;
  // The set-aside folder of exactly that name; core::NotFoundError when none.
  Source LockedByName(const std::string& name) const;
  // Where an uploaded backup is written.
  std::string UploadPath() const;
  // Empties the restore folder (and makes it when missing).
  void PrepareUpload() const;
  // The staged database.
  std::string staged() const;
  // Copies the database of src, checked, into the staged database under key
  // and answers what it holds. Never touches the company's own files.
  store::ShopInfo Stage(const Source& src, const std::string& key);
  // Puts the staged copy of src in place of the company's database, with key
  // as the company's key (escrowed under escrow; 0 when not). Runs while the
  // company's store is closed. The new key is written before any file moves
  // and every step is journaled, so a commit cut off is finished or undone
  // by Recover. A failure answered here leaves the earlier data in place.
  // Throws "nothing is ready to restore: %w" when no copy is staged.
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
