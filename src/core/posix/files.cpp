#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"

namespace zlm::core {

int OpenFd(const std::string& path, int flags, int mode) {
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int OpenFdNoLink(const std::string& path, int flags, int mode) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool FileIdOf(const std::string& path, FileId& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.file = static_cast<uint64_t>(st.st_ino);
  return true;
}

int MakeDir(const std::string& dir, mode_t mode) { return ::mkdir(dir.c_str(), mode); }

bool PlaceIfAbsent(const std::string& tmp, const std::string& path) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throw Error(SysErrorText("rename", tmp, errno));
  // The file system cannot rename without replacing: a hard link is just as
  // exclusive.
  if (::link(tmp.c_str(), path.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  throw Error(SysErrorText("link", tmp, errno));
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()); }

int RemoveEmptyDir(const std::string& dir) { return ::rmdir(dir.c_str()); }

namespace {

void statInto(const struct stat& st, FileStat& out) {
  out.regular = S_ISREG(st.st_mode);
  out.folder = S_ISDIR(st.st_mode);
  out.size = static_cast<int64_t>(st.st_size);
  out.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

int StatPath(const std::string& path, FileStat& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  statInto(st, out);
  return 0;
}

int StatFd(int fd, FileStat& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  statInto(st, out);
  return 0;
}

void StartWriteBack(int fd, int64_t at, int64_t n) { (void)::sync_file_range(fd, at, n, SYNC_FILE_RANGE_WRITE); }

void ExpectSequentialReads(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

int ChmodFd(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int SyncFd(int fd) { return ::fsync(fd); }

int RenameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

int Fd::close() {
  const int f = fd;
  fd = -1;
  return ::close(f) == 0 ? 0 : errno;
}

void PwriteAll(int fd, const void* p, std::size_t n, int64_t at, std::string_view what) {
  const auto* b = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, b, n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Error(SysErrorText("write", what, errno));
    }
    b += w;
    at += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::size_t PreadAll(int fd, void* p, std::size_t n, int64_t at, std::string_view what) {
  auto* b = static_cast<char*>(p);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, b + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Error(SysErrorText("read", what, errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

namespace {

[[noreturn]] void fail(std::string_view op, std::string_view path) {
  throw Error(SysErrorText(op, path, errno));
}

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool ReadFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    fail("open", path);
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw Error(SysErrorText("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out = std::move(data);
  return true;
}

void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open", dir);
  if (::fsync(fd) != 0 && errno != EINVAL) {
    int err = errno;
    ::close(fd);
    throw Error(SysErrorText("sync", dir, err));
  }
  ::close(fd);
}

void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("open", tmp);
  auto bail = [&](std::string_view op) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw Error(SysErrorText(op, tmp, err));
  };
  // A leftover .tmp keeps its old permission through O_TRUNC; set ours.
  if (::fchmod(fd, mode) != 0) bail("chmod");
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      bail("write");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) bail("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw Error(SysErrorText("close", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw Error(SysErrorText("rename", tmp, err));
  }
  SyncDir(parentOf(path));
}

void MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    errno = ENOTDIR;
    fail("mkdir", dir);
  }
  std::string parent = parentOf(dir);
  if (parent != dir && parent != "." && parent != "/") MakeDirs(parent, mode);
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) fail("mkdir", dir);
}

}  // namespace zlm::core
