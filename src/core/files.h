#pragma once
// Small file helpers for state files: whole-file reads and writes that never
// leave a half-written file under the real name.
#include <sys/types.h>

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

// "<op> <path>: <reason of errno>", in the lower-case form of the system's
// other messages.
std::string SysErrorText(std::string_view op, std::string_view path, int err);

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
