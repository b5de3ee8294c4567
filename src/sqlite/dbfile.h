#pragma once
// Database files as files: the one-time conversion of a plain file into an
// encrypted one, removal with companions, the integrity and version check,
// and verified copies.
//
// A key is the raw data key (32 bytes); an empty key means a plain file. Each
// operation registers its keys with the VFS for as long as it runs (a handle,
// for the handle's life), so no key is ever written out as text.
//
// Thread safety: each call works on its own connections. Errors: the
// database layer's SqliteError, core::Error for file-system failures, and the
// two kinds below.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "sqlite/db.h"

namespace zlm::sqlite {

// The file does not read as a database under the given key, or its
// integrity check failed.
class NotDatabaseError : public core::ErrorKind<NotDatabaseError, core::CorruptError> {
 public:
  static constexpr const char* kMessage = "not a database or wrong key";
  NotDatabaseError() : ErrorKind(kMessage) {}
  // "not a database or wrong key: <detail>", still an NotDatabaseError.
  static NotDatabaseError with(std::string_view detail);

 private:
  explicit NotDatabaseError(std::string msg) : ErrorKind(std::move(msg)) {}
};

// True when the file exists and begins with the plain SQLite header.
bool IsPlain(const std::string& path);

// Turns a plain database at path into one encrypted under key, finishing or
// undoing a conversion that a crash interrupted. Nothing at the path, or an
// encrypted file, is left as it is. A file with a schema number above newest
// is not converted.
void EncryptPlain(const std::string& path, std::string_view key, int64_t newest);

// Removes the file and its -wal, -shm and -journal companions; missing files
// are no error. Throws the other failures joined, one per line.
void RemoveDB(const std::string& path);

// A handle over path limited to one connection, the key registered for its
// life; nothing touches the file before the first statement.
std::shared_ptr<Db> OpenFile(const std::string& path, std::string_view key, bool readOnly = false);

// quick_check and schema number: NotDatabaseError (possibly with detail),
// core::NewerVersionError when the schema number is above newest, or the database
// layer's error.
void Check(Db& db, int64_t newest);

// The schema number of a closed file; NotDatabaseError when it cannot be read.
int64_t FileSchema(const std::string& path, std::string_view key);

// A checked copy of the source file written straight under the target key
// (plain when the target key is empty). The target must not exist or be empty.
// A source that fails the check (schema numbers up to newest) is never copied.
void Copy(const std::string& srcPath, std::string_view srcKey, const std::string& dstPath,
          std::string_view dstKey, int64_t newest);

// A copy of a database in use, read as a snapshot through a connection of
// its own, so writers elsewhere keep working. The source's key is the handle
// its owner holds. The copy is made page by page (a plain source whose pages
// are not 4096 bytes is written anew for an encrypted target), then opened
// under its key: its length must be the snapshot's pages, and it must pass
// a check as thorough as the quick check of the whole file, with a schema
// number up to newest (NotDatabaseError with the first problem line,
// NewerVersionError). The check is shared out among a few connections: the
// quick check of each table with its indexes and of the schema table, and
// an account of every page (each b-tree's pages with their overflow pages,
// the free pages against the header's count, the pointer-map pages), each
// page held exactly once. Check itself stays the whole quick check on one
// connection. whileChecking, when given, runs on the calling thread
// while the check runs on another (it may read the finished copy, never
// change it); its exception is thrown after the check's own, once both ended.
void SnapshotTo(const std::string& srcPath, const KeyHandle& srcKey, const std::string& dstPath,
                std::string_view dstKey, int64_t newest, const std::function<void()>& whileChecking = {});

// What a copy into a file hands on of the bytes it wrote (SnapshotInto).
using Body = std::function<void(const uint8_t* bytes, std::size_t n)>;

// As SnapshotTo, with the copy written into the file at dstPath after bytes
// of the caller's own: lead is called with the copy's length once the
// snapshot is fixed and before any page is written, writes what goes first
// and answers where the copy begins. The file must hold no more than that
// then; the copy is checked where it lies, unless it is taken from the
// database file itself (below). An encrypted target only, from a
// source of 4096-byte pages (core::Error otherwise); lead's exception ends
// the copy. body, when given, is handed every byte of the copy as it lies
// in the file, in order, one call at a time (possibly from other threads):
// as it is written, or read back beside the check; its exception ends the
// copy.
// From an encrypted source in write-ahead-log mode, the snapshot is taken
// from the database file itself whenever it holds every committed page
// (Conn::readSlot): connections that hold it so keep checkpoints from
// writing the file, so a few of them copy its pages at once while others
// check the same snapshot there, and the copy is then read back, each page
// compared with the page that was written; the account of every page is
// then taken from the pages the copiers read rather than read again.
// Otherwise the copy is made and checked as SnapshotTo makes and checks it.
void SnapshotInto(const std::string& srcPath, const KeyHandle& srcKey, const std::string& dstPath,
                  std::string_view dstKey, int64_t newest, const std::function<int64_t(int64_t)>& lead,
                  const Body& body = {});

// For tests: hook runs once a snapshot's copy is written and before it is
// checked, with the copy's path and where it begins in its file, so a test
// can damage it; an empty hook ends that.
void AfterCopyForTest(std::function<void(const std::string& path, int64_t base)> hook);
// For tests: how many copies into a file this process took from the
// database file itself.
int64_t PinnedCopiesForTest();

}  // namespace zlm::sqlite
