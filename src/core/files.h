#pragma once
// Small file helpers for state files: whole-file reads and writes that never
// leave a half-written file under the real name.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zlm::core {

// Reads the whole file into out. Answers false when the file does not exist;
// any other failure throws Error ("open <path>: <reason>").
bool ReadFile(const std::string& path, std::string& out);

// Writes data to path + ".tmp" with exactly the given permission, flushes it
// to disk, renames it onto path and flushes the folder, so a crash leaves
// either the old file or the new one. The folder must exist.
void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Makes dir and any missing parents with the given permission (less the
// process umask). An existing folder is fine.
void MakeDirs(const std::string& dir, mode_t mode);

// Flushes a folder's entries (a rename or a new file in it) to disk.
void SyncDir(const std::string& dir);

// Opens a file by its UTF-8 path with open(2)'s flags (O_RDONLY, O_CREAT, …)
// and mode; the descriptor is never handed to a child process, and bytes go
// through unchanged. Answers -1 with errno set, as open does.
int OpenFd(const std::string& path, int flags, int mode = 0);

// OpenFd that refuses a symbolic link (or other reparse point) as the last
// name of path, with errno ELOOP.
int OpenFdNoLink(const std::string& path, int flags, int mode = 0);

// What tells one file apart from every other on this computer, whatever
// name it is opened by.
struct FileId {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};
// The identity of the file at path; false when it cannot be read.
bool FileIdOf(const std::string& path, FileId& out);

// Gives an open file exactly the permission mode (no umask): 0, or -1 with
// errno set. Windows keeps no permission bits, and answers 0.
int ChmodFd(int fd, mode_t mode);

// Flushes a file's data and size to disk: 0, or -1 with errno set.
int SyncFd(int fd);

// Puts from in place of to in one step, replacing an existing to: 0, or -1
// with errno set, as rename does.
int RenameFile(const std::string& from, const std::string& to);

// Makes one folder with the given permission (less the umask): 0, or -1
// with errno set (EEXIST when it is there already), as mkdir does.
int MakeDir(const std::string& dir, mode_t mode);

// Moves tmp onto path only when path does not exist yet: true when moved,
// false when path exists; throws Error on any other failure. tmp may remain
// (as a second name of the file) where the file system cannot move without
// replacing.
bool PlaceIfAbsent(const std::string& tmp, const std::string& path);

// Removes a file (not a folder): 0, or -1 with errno set, as unlink does.
int RemoveFile(const std::string& path);

// Removes a folder only when it is empty: 0, or -1 with errno set, as rmdir
// does.
int RemoveEmptyDir(const std::string& dir);

// What the system says of a file: its kind, size and last change (to the
// nanosecond where the file system keeps it).
struct FileStat {
  bool regular = false;
  bool folder = false;
  int64_t size = 0;
  std::chrono::system_clock::time_point modified;
};
// Of the file at path (following links), or of an open file: 0, or -1 with
// errno set, as stat and fstat do.
int StatPath(const std::string& path, FileStat& out);
int StatFd(int fd, FileStat& out);

// Hints to the system, whose failure changes nothing: start writing n bytes
// of fd from offset at to disk without waiting (so a later flush waits for
// little), and expect fd to be read from start to end.
void StartWriteBack(int fd, int64_t at, int64_t n);
void ExpectSequentialReads(int fd);

// "<op> <path>: <reason of errno>", in the lower-case form of the system's
// other messages.
std::string SysErrorText(std::string_view op, std::string_view path, int err);
// The sentence SysErrorText makes, from a reason the system already gave.
std::string SysSentence(std::string_view op, std::string_view path, std::string reason);

// A file descriptor it owns, closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  // Closes now and answers close's error, 0 when none.
  int close();
};

// Writes all n bytes at offset at; what names the file in the error
// ("write <what>: <reason>").
void PwriteAll(int fd, const void* p, std::size_t n, int64_t at, std::string_view what);
// Reads up to n bytes at offset at, fewer only where the file ends; answers
// how many.
std::size_t PreadAll(int fd, void* p, std::size_t n, int64_t at, std::string_view what);

}  // namespace zlm::core
