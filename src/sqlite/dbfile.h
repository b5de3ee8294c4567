#pragma once
// Company database files as files: the connection string every connection is
// opened with, the one-time conversion of a plain file into an encrypted one,
// removal with companions, the integrity and version check, and verified
// copies.
//
// A key is the raw data key (32 bytes); an empty key means a plain file.
// No error text made here ever holds the key.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "sqlite/db.h"

namespace zlm::sqlite {

// The file does not read as a database under the given key, or its
// integrity check failed.
class ErrNotDatabase : public core::ErrorKind<ErrNotDatabase> {
 public:
  static constexpr const char* kMessage = "not a database or wrong key";
  ErrNotDatabase() : ErrorKind(kMessage) {}
  // "not a database or wrong key: <detail>", still an ErrNotDatabase.
  static ErrNotDatabase with(std::string_view detail);

 private:
  explicit ErrNotDatabase(std::string msg) : ErrorKind(std::move(msg)) {}
};

// The file's schema number is above the number of migrations.
class ErrNewerVersion : public core::ErrorKind<ErrNewerVersion> {
 public:
  static constexpr const char* kMessage = "made by a newer version";
  ErrNewerVersion() : ErrorKind(kMessage) {}
};

// The SQLite URI of path: "file:" + path (backslashes as slashes; %, ? and #
// escaped) + "?" + "vfs=adiantum&hexkey=<hex>" when a key is given + extra.
std::string dsn(std::string_view path, std::string_view key, std::string_view extra);

// True when the file exists and begins with the plain SQLite header.
bool IsPlain(const std::string& path);

// Turns a plain database at path into one encrypted under key, finishing or
// undoing a conversion that a crash interrupted. Nothing at the path, or an
// encrypted file, is left as it is. A file with a schema number above newest
// is not converted.
void encryptPlain(const std::string& path, std::string_view key, int64_t newest);

// Removes the file and its -wal, -shm and -journal companions; missing files
// are no error. Throws the other failures joined, one per line.
void removeDB(const std::string& path);

// A handle over path limited to one connection; nothing touches the file
// before the first statement.
std::shared_ptr<Db> openFile(const std::string& path, std::string_view key, std::string_view extra);

// quick_check and schema number: ErrNotDatabase (possibly with detail),
// ErrNewerVersion when the schema number is above newest, or the database
// layer's error.
void check(Db& db, int64_t newest);

// The schema number of a closed file; ErrNotDatabase when it cannot be read.
int64_t FileSchema(const std::string& path, std::string_view key);

// A checked copy of the source file written straight under the target key
// (plain when the target key is empty). The target must not exist or be empty.
// A source that fails the check (schema numbers up to newest) is never copied.
void Copy(const std::string& srcPath, std::string_view srcKey, const std::string& dstPath,
          std::string_view dstKey, int64_t newest);

// A checked copy of a database in use, read as a snapshot through a
// connection of its own, so writers elsewhere keep working.
void SnapshotTo(const std::string& srcPath, std::string_view srcKey, const std::string& dstPath,
                std::string_view dstKey, int64_t newest);

// Removes every occurrence of the key's hexadecimal form (either case) from
// an error text.
std::string scrubKey(std::string msg, std::string_view key);
// Call inside a catch block: throws the caught error again, of the same type,
// with every trace of the keys taken out of its text.
[[noreturn]] void rethrowWithoutKeys(std::string_view key, std::string_view key2 = {});

}  // namespace zlm::sqlite
