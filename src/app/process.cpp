#include "app/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "companies/companies.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/log.h"
#include "core/sys.h"
#include "update/install.h"

namespace zlm::app {

const std::vector<std::string> dbFiles = {"zelmora.db", "whatsapp.db"};

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

bool InsideFolder(const std::string& path, const std::string& folder) {
  // Whole path components, without regard to case: "/tmpfiles" is not
  // inside "/tmp".
  auto a = core::PathOf(lower(path)).lexically_normal();
  auto b = core::PathOf(lower(folder)).lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    if (bi->empty()) continue;  // the empty last part of "/tmp/"
    if (ai == a.end() || *ai != *bi) return false;
    ++ai;
  }
  return !b.empty();
}

std::string DefaultDataDirFor(const std::optional<std::string>& exe, const std::string& temp) {
  if (!exe) return "data";
  std::string dir = core::PathText(core::PathOf(*exe).parent_path());
  if (InsideFolder(dir, temp)) return "data";
  return core::PathText(core::PathOf(dir) / "data");
}

std::string DefaultDataDir() {
  std::optional<std::string> exe;
  try {
    exe = ProgramPath();
  } catch (const core::Error&) {
  }
  return DefaultDataDirFor(exe, TempDir());
}

namespace {
// net.SplitHostPort's rules: the port follows the last colon; a host with a
// colon must be bracketed. Answers none when the address does not split.
std::optional<std::string> splitPort(const std::string& addr) {
  auto i = addr.rfind(':');
  if (i == std::string::npos) return std::nullopt;
  std::size_t j = 0, k = 0;
  if (addr[0] == '[') {
    auto end = addr.find(']');
    if (end == std::string::npos || end + 1 != i) return std::nullopt;
    j = 1;
    k = end + 1;
  } else if (addr.substr(0, i).find(':') != std::string::npos) {
    return std::nullopt;
  }
  if (addr.find('[', j) != std::string::npos || addr.find(']', k) != std::string::npos) return std::nullopt;
  return addr.substr(i + 1);
}
}  // namespace

int PortOf(const std::string& addr) {
  auto port = splitPort(addr);
  if (!port) return 8080;
  long long n = 0;
  for (std::size_t i = 0; i < port->size() && std::isdigit(static_cast<unsigned char>((*port)[i])); ++i) {
    n = std::min<long long>(n * 10 + ((*port)[i] - '0'), 1'000'000'000);
  }
  return static_cast<int>(n);
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFile::write(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::unique_ptr<LogFile> OpenLog(const std::string& dataDir) {
  std::string path = dataDir + "/app.log";
  std::error_code ec;
  const auto size = std::filesystem::file_size(core::PathOf(path), ec);
  if (!ec && size > 5 * 1024 * 1024) {
    // A failed rename only means the log keeps growing.
    (void)core::RenameFile(path, path + ".1");
  }
  int fd = core::OpenFd(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) {
    core::Logf("no log file: %v", core::SysErrorText("open", path, errno));
    return nullptr;
  }
  return std::make_unique<LogFile>(fd);
}

std::vector<std::string> CompanyFiles(const companies::Book& book, const std::string& dataDir) {
  std::vector<std::string> out;
  for (const auto& c : book.List()) {
    if (c.ID == "main") continue;
    std::error_code ec;
    auto rel = std::filesystem::relative(core::PathOf(book.Dir(c.ID)), core::PathOf(dataDir), ec);
    if (ec || rel.empty()) continue;
    for (const auto& name : dbFiles) out.push_back(core::PathText(rel / name));
  }
  return out;
}

namespace {

// Starts program with args in its own folder, sharing this process's output,
// without waiting.
void startDetached(const std::string& program, const std::vector<std::string>& args) {
  core::Child::Options o;
  o.dir = core::PathText(core::PathOf(program).parent_path());
  o.shareConsole = true;
  // Neither waited for nor ended: the child outlives this program.
  core::Child::Start(program, args, o).release();
}

}  // namespace

bool SelfInstall(const std::string& editionFile, const std::string& product, const std::string& version, int port,
                 bool open, const std::vector<std::string>& args,
                 const std::function<int64_t(const std::string&)>& fileSchema) {
  update::InstallRequest q;
  try {
    q.Self = ProgramPath();
  } catch (const std::exception&) {
    return false;
  }
  q.EditionFile = editionFile;
  q.Product = product;
  q.Version = version;
  q.Port = port;
  q.Open = open;
  q.DBFiles = dbFiles;
  q.TempDir = TempDir();
  update::InstallSteps s;
  s.probe = update::Probe;
  s.running = AlreadyRunning;
  s.start = [&args](const std::string& program) {
    try {
      startDetached(program, args);
      return true;
    } catch (const std::exception& e) {
      core::Logf("Could not start %s, running from here: %v", program, e);
      return false;
    }
  };
  s.open = OpenWindow;
  s.shortcuts = update::MakeShortcuts;
  // The release token kept beside the file goes with it: the running copy
  // runs nothing a token does not vouch for.
  s.handOver = [](int p, const std::string& program) {
    update::HandOver(p, program, update::ReleaseTokenBeside(program));
  };
  s.waitVersion = [](int p, const std::string& v) { return update::WaitVersion(p, v, std::chrono::minutes(4)); };
  s.doSwitch = [](const std::string& from, const std::string& file, const std::string& to, const update::Place& p) {
    update::Switch(from, file, to, p);
  };
  s.fileSchema = fileSchema;
  return update::SelfInstall(q, s);
}

void fatal(const std::string& line) {
  core::LogLine(line);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace zlm::app
