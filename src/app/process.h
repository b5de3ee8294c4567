#pragma once
// The small routines of the start-up road: where data lives, the log file,
// the port of a listen address, asking a copy that already runs, opening the
// billing window and the files of every company.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"

namespace zlm::companies {
class Book;
}

namespace zlm::app {

// The database files of one company: the company database first, then the
// WhatsApp link database.
extern const std::vector<std::string> dbFiles;

// The full path of the running program file. Throws with the system's reason.
std::string ProgramPath();

// "data" next to the program; plain relative "data" when the program's path
// cannot be had or the program runs from the temporary folder.
std::string DefaultDataDir();
// Whether path lies in folder (or is it), by whole path components.
bool InsideFolder(const std::string& path, const std::string& folder);
// The same rule with the program's path and the temporary folder given.
std::string DefaultDataDirFor(const std::optional<std::string>& exe, const std::string& tempDir);
// The system's temporary folder ($TMPDIR, else /tmp).
std::string TempDir();

// The port written in a listen address: 8080 when the address has no port
// part, the decimal number at the start of the port text, else 0.
int PortOf(const std::string& addr);

// The open log file of the data folder.
class LogFile {
 public:
  explicit LogFile(int fd) : fd_(fd) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  void write(std::string_view line);

 private:
  int fd_;
};

// Opens "app.log" in the data folder for appending (an older one above 5 MiB
// becomes "app.log.1" first). Logs "no log file: %v" and answers none when it
// cannot be opened.
std::unique_ptr<LogFile> OpenLog(const std::string& dataDir);

// Asks "http://localhost:<port>/api/health" (2 s for the whole request).
// Answers the product name of the copy that answered 200 naming one of our
// products (IsOurProduct), or none for any other answer.
std::optional<std::string> AlreadyRunning(int port);
// Whether name is the product name of this program or of one of its editions.
bool IsOurProduct(const std::string& name);

// Opens address in the desktop's browser without waiting for it; logs
// "Open %s in a browser to start billing." when that cannot be started.
void OpenWindow(const std::string& address);
// The command that opens the window: xdg-open with the address; none without
// a desktop (neither DISPLAY nor WAYLAND_DISPLAY set).
std::optional<std::vector<std::string>> WindowCommand(const std::string& address);

// The database files of every company but "main", relative to dataDir.
std::vector<std::string> CompanyFiles(const companies::Book& book, const std::string& dataDir);

// Installs the program for the user or hands over to an installed copy;
// true when this process must end now. False when the program stays where
// it is.
// editionFile names the install folder and the program file; args are
// this process's arguments, given to the installed copy it starts.
bool SelfInstall(const std::string& editionFile, const std::string& product, const std::string& version, int port,
                 bool open, const std::vector<std::string>& args,
                 const std::function<int64_t(const std::string&)>& fileSchema);

// The data folder held by this process alone, through an exclusive lock on
// its lock file, so a second copy (on any port) never opens the same books.
// The lock file names the holder's address; the lock ends with the object
// (or with the process).
class FolderLock {
 public:
  static constexpr const char* kFile = "zelmora.lock";
  // Takes the lock of dataDir and writes address into the lock file. Throws
  // FolderBusyError when another process holds it; core::IOError when the
  // lock file cannot be made.
  static std::unique_ptr<FolderLock> take(const std::string& dataDir, const std::string& address);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// The data folder is held by another process; holder is the address it
// wrote (empty when it has not written it yet).
struct FolderBusyError : core::Error {
  FolderBusyError(const std::string& dir, std::string h)
      : core::Error("data folder " + dir + " is in use"), holder(std::move(h)) {}
  std::string holder;
};

// Writes the fatal line to the log and ends the process with status 1 at
// once, without the ordered shutdown.
[[noreturn]] void fatal(const std::string& line);
template <class... Args>
[[noreturn]] void fatalf(std::string_view fmt, const Args&... args) {
  fatal(core::Format(fmt, args...));
}

}  // namespace zlm::app
