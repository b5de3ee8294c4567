// The backup routes of the main computer: the status of the company's
// backups, a backup by hand, and downloading one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

#include "api/handlers_backup.h"
#include "api/server.h"
#include "backup/backup.h"
#include "core/files.h"
#include "core/fmt.h"
#include "store/store.h"

namespace zlm::api {
namespace {

// The backup configuration for a request on the main computer: without one
// the routes are not there (404); from any other device they are refused.
const BackupConfig& backupsHere(Server& s, const Request& r) {
  const BackupConfig* bk = s.backup();
  if (!bk || !bk->Service) throw core::NotFoundError();
  if (!fromThisComputer(r))
    throw core::DeniedError("main_only", "Backups can be taken and brought back only on the main computer.");
  return *bk;
}

core::Json backupEntryJson(const backup::Entry& e) {
  return core::Json{{"name", e.Name},         {"kind", e.Kind},         {"created", e.Created},
                    {"size", e.Size},         {"customer", e.Customer}, {"product", e.Product}};
}

// A download name: the plain form keeps ASCII only; the extended form
// carries the whole name in UTF-8.
std::string attachment(std::string_view name) {
  std::string plain, encoded;
  bool ascii = true;
  for (unsigned char c : name) {
    if (c >= 0x80) ascii = false;
    plain += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.~").find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += core::format("%%%02X", static_cast<unsigned>(c));
    }
  }
  if (ascii) return "attachment; filename=\"" + plain + "\"";
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace

void backupStatus(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  const std::string out = s.store().Setting("backup_out");
  const std::string saved = s.store().Setting("recovery_saved");
  core::Json list = core::Json::array();
  std::vector<backup::Entry> all = bk.Service->List();
  for (const auto& e : all) list.push_back(backupEntryJson(e));
  // Pen drives and the cloud copy come with their own services; until then
  // there are none to show.
  writeJSON(w, 200,
            core::Json{{"last", all.empty() ? core::Json(nullptr) : backupEntryJson(all.front())},
                       {"outsideAt", out},
                       {"drives", core::Json::array()},
                       {"backups", list},
                       {"protected", false},
                       {"recoverySavedAt", saved},
                       {"cloud", core::Json::object()}});
}

void makeBackup(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  writeJSON(w, 200, backupEntryJson(bk.Service->Make(core::Signal(), "manual")));
}

void downloadBackup(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  backup::Entry e;
  try {
    e = bk.Service->Get(r.pathValue("name"));
  } catch (const std::exception&) {
    throw core::NotFoundError();
  }
  int fd = ::open(e.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw core::Error(core::sysErrorText("open", e.Path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Content-Disposition", attachment(bk.Service->FileName(e, s.store().Setting("shop_name"))));
  w.header().set("Cache-Control", "no-store");
  w.header().set("Content-Length", std::to_string(e.Size));
  // Streamed in pieces: a backup may be larger than the memory.
  std::vector<char> buf(1 << 20);
  int64_t sent = 0;
  while (sent < e.Size) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the head is out: a short answer is all that can tell
    if (!w.write(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return;
    sent += n;
  }
}

}  // namespace zlm::api
