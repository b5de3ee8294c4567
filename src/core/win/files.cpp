#include "core/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>

#include "core/errors.h"
#include "core/sys.h"
#include "core/win/text.h"

namespace zlm::core {

// Through CreateFileW, not _wopen: an open file may still be renamed or
// deleted (FILE_SHARE_DELETE), as the program's replace-by-rename expects.
int OpenFd(const std::string& path, int flags, int mode) {
  DWORD access = 0;
  switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY: access = GENERIC_WRITE; break;
    case O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL)) disposition = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC)) disposition = CREATE_ALWAYS;
  else if (flags & O_CREAT) disposition = OPEN_ALWAYS;
  else if (flags & O_TRUNC) disposition = TRUNCATE_EXISTING;
  // A file made without the owner's write permission is made read-only.
  const DWORD attributes = (flags & O_CREAT) && !(mode & 0200) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(win::Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = win::ErrnoOf(GetLastError());
    return -1;
  }
  int crt = _O_BINARY | _O_NOINHERIT;
  if (flags & O_APPEND) crt |= _O_APPEND;
  if ((flags & (O_RDONLY | O_WRONLY | O_RDWR)) == O_RDONLY) crt |= _O_RDONLY;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

int OpenFdNoLink(const std::string& path, int flags, int mode) {
  const DWORD a = GetFileAttributesW(win::Wide(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    errno = ELOOP;
    return -1;
  }
  return OpenFd(path, flags, mode);
}

bool FileIdOf(const std::string& path, FileId& out) {
  HANDLE h = CreateFileW(win::Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  out.device = info.dwVolumeSerialNumber;
  out.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Windows keeps no permission bits: a new folder takes its parent's access.
int MakeDir(const std::string& dir, mode_t mode) {
  if (!CreateDirectoryW(win::Wide(dir).c_str(), nullptr)) {
    errno = win::ErrnoOf(GetLastError());
    return -1;
  }
  return 0;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when path exists.
bool PlaceIfAbsent(const std::string& tmp, const std::string& path) {
  if (MoveFileExW(win::Wide(tmp).c_str(), win::Wide(path).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  throw Error(win::ErrorText("rename", tmp, err));
}

int RemoveFile(const std::string& path) {
  if (!DeleteFileW(win::Wide(path).c_str())) {
    errno = win::ErrnoOf(GetLastError());
    return -1;
  }
  return 0;
}

int ChmodFd(int fd, mode_t mode) { return 0; }

int RemoveEmptyDir(const std::string& dir) {
  if (!RemoveDirectoryW(win::Wide(dir).c_str())) {
    errno = win::ErrnoOf(GetLastError());
    return -1;
  }
  return 0;
}

namespace {

// FILETIME counts 100-nanosecond steps from 1601; the system clock counts
// from 1970.
std::chrono::system_clock::time_point timeOf(FILETIME t) {
  constexpr int64_t kFrom1601 = 116444736000000000;
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds((ticks - kFrom1601) * 100)));
}

void statInto(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, FILETIME written, FileStat& out) {
  out.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.regular = !out.folder && !(attributes & FILE_ATTRIBUTE_DEVICE);
  out.size = static_cast<int64_t>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
  out.modified = timeOf(written);
}

}  // namespace

int StatPath(const std::string& path, FileStat& out) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(win::Wide(path).c_str(), GetFileExInfoStandard, &d)) {
    errno = win::ErrnoOf(GetLastError());
    return -1;
  }
  statInto(d.dwFileAttributes, d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime, out);
  return 0;
}

int StatFd(int fd, FileStat& out) {
  BY_HANDLE_FILE_INFORMATION d{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &d)) {
    errno = win::ErrnoOf(GetLastError());
    return -1;
  }
  statInto(d.dwFileAttributes, d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime, out);
  return 0;
}

// Windows has neither hint for a program's own file: FlushFileBuffers
// writes the whole file at the end, and the cache reads ahead by itself.
void StartWriteBack(int fd, int64_t at, int64_t n) {}

void ExpectSequentialReads(int fd) {}

int SyncFd(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (!FlushFileBuffers(h)) {
    errno = win::ErrnoOf(GetLastError());
    return -1;
  }
  return 0;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on disk, which is
// what flushing the folder does on Linux.
int RenameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(win::Wide(from).c_str(), win::Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    errno = win::ErrnoOf(GetLastError());
    return -1;
  }
  return 0;
}

Fd::~Fd() {
  if (fd >= 0) _close(fd);
}

int Fd::close() {
  const int f = fd;
  fd = -1;
  return _close(f) == 0 ? 0 : errno;
}

namespace {

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

OVERLAPPED at(int64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return o;
}

}  // namespace

void PwriteAll(int fd, const void* p, std::size_t n, int64_t offset, std::string_view what) {
  const auto* b = static_cast<const char*>(p);
  HANDLE h = handleOf(fd);
  while (n > 0) {
    OVERLAPPED o = at(offset);
    DWORD w = 0;
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (!::WriteFile(h, b, chunk, &w, &o)) throw Error(win::ErrorText("write", what, GetLastError()));
    b += w;
    offset += w;
    n -= w;
  }
}

std::size_t PreadAll(int fd, void* p, std::size_t n, int64_t offset, std::string_view what) {
  auto* b = static_cast<char*>(p);
  HANDLE h = handleOf(fd);
  std::size_t got = 0;
  while (got < n) {
    OVERLAPPED o = at(offset + static_cast<int64_t>(got));
    DWORD r = 0;
    const std::size_t left = n - got;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    if (!::ReadFile(h, b + got, chunk, &r, &o)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw Error(win::ErrorText("read", what, GetLastError()));
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

bool ReadFile(const std::string& path, std::string& out) {
  const int fd = OpenFd(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw Error(SysErrorText("open", path, errno));
  }
  Fd owned(fd);
  std::string data;
  char buf[65536];
  for (;;) {
    const int n = _read(fd, buf, sizeof buf);
    if (n < 0) throw Error(SysErrorText("read", path, errno));
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  out = std::move(data);
  return true;
}

// A folder's entries are made durable by the write-through moves above;
// Windows has no flush of a folder for a program without backup rights.
void SyncDir(const std::string& dir) {}

void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string tmp = path + ".tmp";
  const int fd = OpenFd(tmp, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw Error(SysErrorText("open", tmp, errno));
  auto bail = [&](std::string_view op) {
    const int err = errno;
    _close(fd);
    DeleteFileW(win::Wide(tmp).c_str());
    throw Error(SysErrorText(op, tmp, err));
  };
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    const int n = _write(fd, p, chunk);
    if (n < 0) bail("write");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (SyncFd(fd) != 0) bail("sync");
  if (_close(fd) != 0) {
    const int err = errno;
    DeleteFileW(win::Wide(tmp).c_str());
    throw Error(SysErrorText("close", tmp, err));
  }
  if (RenameFile(tmp, path) != 0) {
    const int err = errno;
    DeleteFileW(win::Wide(tmp).c_str());
    throw Error(SysErrorText("rename", tmp, err));
  }
}

void MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return;
  std::error_code ec;
  const auto p = PathOf(dir);
  if (std::filesystem::is_directory(p, ec)) return;
  if (std::filesystem::exists(p, ec)) throw Error(SysErrorText("mkdir", dir, ENOTDIR));
  std::filesystem::create_directories(p, ec);  // no permission bits on Windows
  if (ec && !std::filesystem::is_directory(p)) throw Error("mkdir " + dir + ": " + ec.message());
}

}  // namespace zlm::core
