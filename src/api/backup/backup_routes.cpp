// The backup routes of the main computer: the status of the company's
// backups, a backup by hand, and downloading one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>
#include <vector>

#include "api/account_calls.h"
#include "api/backup/handlers_backup.h"
#include "api/backup/handlers_gdrive.h"
#include "api/server.h"
#include "backup/backup.h"
#include "core/fields.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/log.h"
#include "http/content.h"
#include "account/account.h"
#include "keys/keys.h"
#include "masks/masks.h"
#include "sqlite/dbfile.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/vault.h"

namespace zlm::api {
namespace {

// The backup configuration for a request on the main computer: without one
// the routes are not there (404); from any other device they are refused.
const BackupConfig& backupsHere(Server& s, const Request& r) {
  const BackupConfig* bk = s.backup();
  if (!bk || !bk->Service) throw core::NotFoundError();
  if (!FromThisComputer(r))
    throw core::DeniedError("main_only", "Backups can be taken and brought back only on the main computer.");
  return *bk;
}

// A backup as listed (never its path).
const core::FieldTable<backup::Entry>& backupEntryFields() {
  using core::Field;
  using R = backup::Entry;
  static const core::FieldTable<R> table{
      Field("name", &R::Name), Field("kind", &R::Kind),         Field("created", &R::Created),
      Field("size", &R::Size), Field("customer", &R::Customer), Field("product", &R::Product),
  };
  return table;
}

const core::FieldTable<backup::Drive>& backupDriveFields() {
  using core::Field;
  using R = backup::Drive;
  static const core::FieldTable<R> table{
      Field("path", &R::Path), Field("label", &R::Label), Field("free", &R::Free),
      Field("size", &R::Size), Field("known", &R::Known),
  };
  return table;
}

const core::FieldTable<backup::Found>& foundBackupFields() {
  using core::Field;
  using R = backup::Found;
  static const core::FieldTable<R> table{
      Field("path", &R::Path),       Field("drive", &R::Drive),     Field("name", &R::Name),
      Field("created", &R::Created), Field("product", &R::Product), Field("size", &R::Size),
  };
  return table;
}

core::Json backupEntryJson(const backup::Entry& e) {
  core::Json out;
  backupEntryFields().Write(e, out);
  return out;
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
      encoded += core::Format("%%%02X", static_cast<unsigned>(c));
    }
  }
  if (ascii) return "attachment; filename=\"" + plain + "\"";
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

// The largest backup file taken as an upload: 8 GiB.
constexpr int64_t kMaxUpload = int64_t{8} << 30;

// Raises the answer a backup route gives for an error of reading, staging or
// restoring a backup; other errors go out unchanged.
[[noreturn]] void throwBackupErr(const std::exception& e) {
  if (auto lic = licAnswer(e)) throw *lic;
  if (dynamic_cast<const backup::NotBackupError*>(&e) || dynamic_cast<const sqlite::NotDatabaseError*>(&e))
    throw core::StatusError(400, "not_backup", "This is not a backup file of this software.");
  if (dynamic_cast<const backup::DamagedError*>(&e))
    throw core::StatusError(400, "damaged", "This backup file is damaged or incomplete. Try another copy.");
  if (dynamic_cast<const core::NewerVersionError*>(&e))
    throw core::StatusError(400, "newer", "This backup was made by a newer version. Update this software first.");
  throw;
}

[[noreturn]] void noRestore() { throw core::StatusError(400, "no_restore", "Please choose the backup again."); }

// The company is set up: its profile reads and its sector is a business type.
bool companySetUp(Server& s) {
  try {
    const std::string sector = s.store().Setting("sector");
    return s.masks() && s.masks()->Get(sector) != nullptr;
  } catch (const core::Error&) {
    return false;
  }
}

core::Json backupDriveJson(const backup::Drive& d) {
  core::Json out;
  backupDriveFields().Write(d, out);
  return out;
}

// The company's name; empty when the profile cannot be read.
std::string companyName(Server& s) {
  try {
    return s.store().Setting("shop_name");
  } catch (const std::exception&) {
    return "";
  }
}

// Records that a backup reached a pen drive.
void noteOutside(Server& s) {
  try {
    s.store().PutSetting("backup_out", core::Rfc3339Local(core::ProgramClock().now()));
  } catch (const std::exception& e) {
    core::Logf("noting the pen drive backup: %v", e);
  }
}

core::Json restoreReply(const std::string& state, const backup::Source& src, const core::Json& info,
                 const std::string& reason, const std::string& email = "") {
  core::Json out{{"state", state}};
  if (!info.is_null()) out["info"] = info;
  out["created"] = src.Header.Created;
  if (!email.empty()) out["email"] = email;
  if (!reason.empty()) out["reason"] = reason;
  return out;
}

// Why the account server could not give a key, as the restore screen names
// it: "offline", or the server's code ("server" when it gave none); nothing
// for a refusal of too many requests or any other error.
std::string keyReason(const std::exception& e) {
  if (dynamic_cast<const account::UnreachableError*>(&e)) return "offline";
  if (const auto* m = dynamic_cast<const account::ManagerError*>(&e))
    return m->status() == 429 ? "" : m->code().empty() ? "server" : m->code();
  return "";
}

// Stages src with key; on success the conversation is staged with it.
void stageSource(Server& s, const BackupConfig& bk, std::shared_ptr<const backup::Source> src, const std::string& key,
           int64_t escrow, ResponseWriter& w) {
  core::Json info;
  try {
    info = core::Json(bk.Service->Stage(*src, key));
  } catch (const std::exception& e) {
    throwBackupErr(e);
  }
  RestoreState& rs = s.restoreState();
  {
    std::lock_guard lk(rs.mu);
    rs.src = src;
    rs.key = key;
    rs.escrow = escrow;
    rs.info = std::make_shared<const core::Json>(info);
  }
  WriteJson(w, 200, restoreReply("ready", *src, info, ""));
}

// Stages src with the key the account server keeps for it. With reasons, a
// failure that has one is answered as the key state with it.
void fetchAndStage(Server& s, const BackupConfig& bk, std::shared_ptr<const backup::Source> src, bool reasons,
                   ResponseWriter& w) {
  std::string key;
  try {
    key = s.account()->FetchKey(core::Signal(), src->Header.KeyID);
  } catch (const std::exception& e) {
    const std::string why = reasons ? keyReason(e) : "";
    if (!why.empty()) return WriteJson(w, 200, restoreReply("key", *src, nullptr, why));
    throwBackupErr(e);
  }
  stageSource(s, bk, src, key, src->Header.Customer, w);
}

// Asks the account server to e-mail the owner of the backup's customer
// number a code that lets this installation fetch its key.
void sendCode(Server& s, std::shared_ptr<const backup::Source> src, bool reasons, ResponseWriter& w) {
  std::string email;
  try {
    email = s.account()->SendRestoreCode(core::Signal(), src->Header.Customer, src->Header.KeyID);
  } catch (const std::exception& e) {
    const std::string why = reasons ? keyReason(e) : "";
    if (!why.empty()) return WriteJson(w, 200, restoreReply("key", *src, nullptr, why));
    throwBackupErr(e);
  }
  WriteJson(w, 200, restoreReply("code", *src, nullptr, "", email));
}

// The chosen source of the restore conversation; "no_restore" without one
// or without an account-server client.
std::shared_ptr<const backup::Source> chosenForCode(Server& s) {
  std::shared_ptr<const backup::Source> src;
  {
    RestoreState& rs = s.restoreState();
    std::lock_guard lk(rs.mu);
    src = rs.src;
  }
  if (!src || !s.account()) noRestore();
  return src;
}

// A chosen source: of this edition only; staged at once with a key found on
// this computer, else the owner is asked for its Recovery Key.
void inspectSource(Server& s, const BackupConfig& bk, backup::Source chosen, ResponseWriter& w) {
  if (chosen.Header.Product != bk.Product) {
    const std::string name = chosen.Header.ProductName.empty() ? chosen.Header.Product : chosen.Header.ProductName;
    throw core::StatusError(400, "wrong_product", "This backup is from " + name + ". Open it in that software.")
        .with("product", name);
  }
  auto src = std::make_shared<const backup::Source>(std::move(chosen));
  RestoreState& rs = s.restoreState();
  {
    std::lock_guard lk(rs.mu);
    rs.src = src;
    rs.key.clear();
    rs.info.reset();
  }
  std::optional<vault::Loaded> found;
  try {
    found = vault::Find(bk.DataDir, src->Header.KeyID);
  } catch (const vault::NoKeyError&) {
  }
  if (found) return stageSource(s, bk, src, found->key.bytes(), found->info.Escrow, w);
  account::Service* acct = s.account();
  if (!acct) return WriteJson(w, 200, restoreReply("key", *src, nullptr, "dev_build"));
  const int64_t customer = src->Header.Customer;
  if (customer <= 0) return WriteJson(w, 200, restoreReply("key", *src, nullptr, "no_key"));
  if (customer == acct->status().Customer) return fetchAndStage(s, bk, src, true, w);
  sendCode(s, src, true, w);
}

}  // namespace

void backupStatus(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  const std::string out = s.store().Setting("backup_out");
  const std::string saved = s.store().Setting("recovery_saved");
  core::Json list = core::Json::array();
  std::vector<backup::Entry> all = bk.Service->List();
  for (const auto& e : all) list.push_back(backupEntryJson(e));
  core::Json drives = core::Json::array();
  for (const auto& d : bk.Service->Drives()) drives.push_back(backupDriveJson(d));
  // Protected: the key is deposited under this shop's customer number.
  bool prot = false;
  if (account::Service* acct = s.account()) {
    const int64_t customer = acct->status().Customer;
    try {
      prot = customer > 0 && vault::ReadInfo(bk.DataDir).Escrow == customer;
    } catch (const std::exception&) {
      prot = false;
    }
  }
  WriteJson(w, 200,
            core::Json{{"last", all.empty() ? core::Json(nullptr) : backupEntryJson(all.front())},
                       {"outsideAt", out},
                       {"drives", drives},
                       {"backups", list},
                       {"protected", prot},
                       {"recoverySavedAt", saved},
                       {"cloud", cloudStatus(s)}});
}

void makeBackup(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  WriteJson(w, 200, backupEntryJson(bk.Service->Make(core::Signal(), "manual")));
}

void downloadBackup(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  backup::Entry e;
  try {
    e = bk.Service->Get(r.pathValue("name"));
  } catch (const std::exception&) {
    throw core::NotFoundError();
  }
  int fd = core::OpenFd(e.Path, O_RDONLY);
  if (fd < 0) throw core::Error(core::SysErrorText("open", e.Path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  core::FileStat st;
  if (core::StatFd(fd, st) != 0) throw core::Error(core::SysErrorText("stat", e.Path, errno));
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Content-Disposition", attachment(bk.Service->FileName(e, s.store().Setting("shop_name"))));
  w.header().set("Cache-Control", "no-store");
  // A backup file never changes once written; its size and time name this
  // copy, so a download that broke goes on where it broke (If-Range) and
  // one that is current costs no body.
  http::Content c;
  c.size = st.size;
  const auto changed = st.modified.time_since_epoch();
  c.modified = core::Time(std::chrono::duration_cast<core::Time::duration>(changed));
  c.etag = core::Format("\"%x-%x\"", static_cast<uint64_t>(st.size),
                        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(changed).count()));
  c.outOfRange = [&](ResponseWriter& out) {
    static const std::map<std::string, std::string, std::less<>> kSentence{
        {"en", "This part of the backup does not exist. Please download the whole file again."},
        {"hi", "बैकअप का यह हिस्सा मौजूद नहीं है। कृपया पूरी फ़ाइल फिर से डाउनलोड करें।"},
        {"ar", "هذا الجزء من النسخة الاحتياطية غير موجود. يرجى تنزيل الملف كاملاً مرة أخرى."},
    };
    out.header().del("Content-Disposition");
    WriteDenied(out, 416, "bad_range", kSentence.at(AnswerLang(s, r)));
  };
  // Streamed in pieces from where the range starts: a backup may be larger
  // than the memory.
  c.send = [&](int64_t from, int64_t n) {
    std::vector<char> buf(static_cast<std::size_t>(std::min<int64_t>(n, 1 << 20)));
    while (n > 0) {
      std::size_t got = 0;
      try {
        got = core::PreadAll(fd, buf.data(), static_cast<std::size_t>(std::min<int64_t>(n, buf.size())), from, e.Path);
      } catch (const core::Error&) {
        return false;  // the head is out: a short answer is all that can tell
      }
      if (got == 0) return false;
      if (!w.write(std::string_view(buf.data(), got))) return false;
      from += static_cast<int64_t>(got);
      n -= static_cast<int64_t>(got);
    }
    return true;
  };
  http::ServeContent(r, w, c);
}

}  // namespace zlm::api

namespace zlm::api {

void foundBackups(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  core::Json folders = core::Json::array();
  for (const backup::Source& f : bk.Service->Locked())
    folders.push_back(core::Json{{"name", f.Folder.substr(f.Folder.find_last_of('/') + 1)},
                                 {"created", f.Header.Created},
                                 {"size", f.Header.Size}});
  core::Json drives = core::Json::array();
  for (const backup::Found& f : bk.Service->OnDrives()) foundBackupFields().Write(f, drives.emplace_back());
  WriteJson(w, 200, core::Json{{"drives", drives}, {"folders", folders}});
}

void uploadRestore(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  bk.Service->PrepareUpload();
  const std::string path = bk.Service->UploadPath();
  int fd = core::OpenFd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw core::Error(core::SysErrorText("open", path, errno));
  int64_t total = 0;
  bool ok = true;
  if (r.body) {
    ok = r.body->read([&](std::string_view piece) {
      total += static_cast<int64_t>(piece.size());
      if (total > kMaxUpload) return false;
      while (!piece.empty()) {
        ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        piece.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    });
  }
  if (::close(fd) != 0) ok = false;
  if (!ok || total > kMaxUpload) {
    (void)core::RemoveFile(path);
    throw core::StatusError(400, "upload_failed", "The file could not be read. Please choose it again.");
  }
  backup::Source src;
  try {
    src = backup::FromFile(path);
  } catch (const std::exception& e) {
    throwBackupErr(e);
  }
  inspectSource(s, bk, std::move(src), w);
}

void pickRestore(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  core::Json in = ReadJsonValue(r);
  auto text = [&](const char* key) {
    return in.is_object() && in.contains(key) && in[key].is_string() ? in[key].get<std::string>() : std::string();
  };
  const std::string folder = text("folder"), path = text("path");
  backup::Source src;
  try {
    // Only a set-aside folder by its exact name, or a backup file in the
    // pen-drive folder of a drive plugged in now.
    if (!folder.empty()) src = bk.Service->LockedByName(folder);
    else if (bk.Service->IsOnDrive(path)) src = backup::FromFile(path);
    else throw core::NotFoundError();
  } catch (const core::NotFoundError&) {
    throw core::StatusError(404, "gone", "That backup is no longer there. Is the pen drive still plugged in?");
  } catch (const std::exception& e) {
    throwBackupErr(e);
  }
  inspectSource(s, bk, std::move(src), w);
}

void recoveryKeyRestore(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  std::shared_ptr<const backup::Source> src;
  {
    RestoreState& rs = s.restoreState();
    std::lock_guard lk(rs.mu);
    src = rs.src;
  }
  if (!src) noRestore();
  core::Json in = ReadJsonValue(r);
  const std::string text = in.is_object() && in.contains("text") && in["text"].is_string() ? in["text"].get<std::string>() : "";
  std::string key;
  try {
    key = keys::ParseRecovery(text);
  } catch (const std::exception&) {
    throw core::StatusError(400, "bad_key", "This is not a Recovery Key. Check the code, or choose the Recovery Key file.");
  }
  if (keys::KeyID(key) != src->Header.KeyID)
    throw core::StatusError(400, "wrong_key",
                            "This Recovery Key belongs to another shop or computer. It does not open this backup.");
  stageSource(s, bk, src, key, 0, w);
}

void restoreCode(Server& s, Request& r, ResponseWriter& w) {
  backupsHere(s, r);
  sendCode(s, chosenForCode(s), false, w);
}

void verifyRestoreCode(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  std::shared_ptr<const backup::Source> src = chosenForCode(s);
  core::Json in = ReadJsonValue(r);
  const std::string code =
      in.is_object() && in.contains("code") && in["code"].is_string() ? in["code"].get<std::string>() : "";
  try {
    RequestSignal call(r);
    s.account()->CheckRestoreCode(call.done(), code);
  } catch (const std::exception& e) {
    return writeLicErr(w, e);
  }
  fetchAndStage(s, bk, src, false, w);
}

void confirmRestore(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  std::shared_ptr<const backup::Source> src;
  std::string key;
  int64_t escrow = 0;
  std::shared_ptr<const core::Json> info;
  {
    RestoreState& rs = s.restoreState();
    std::lock_guard lk(rs.mu);
    src = rs.src;
    key = rs.key;
    escrow = rs.escrow;
    info = rs.info;
  }
  if (!src || key.empty() || !info) noRestore();
  if (companySetUp(s)) bk.Service->Make(core::Signal(), "safety");
  if (!bk.Restore) throw core::Error("restoring is not available");
  try {
    bk.Restore(*src, key, escrow);
  } catch (const std::exception& e) {
    throwBackupErr(e);
  }
  WriteJson(w, 200, core::Json{{"ok", true}, {"info", *info}});
}

void restoreNow(Server& s, Request& r, ResponseWriter& w) {
  backupsHere(s, r);
  std::shared_ptr<const backup::Source> src;
  std::shared_ptr<const core::Json> info;
  {
    RestoreState& rs = s.restoreState();
    std::lock_guard lk(rs.mu);
    src = rs.src;
    if (!rs.key.empty()) info = rs.info;
  }
  if (!src) return WriteJson(w, 200, core::Json{{"state", "none"}});
  // A chosen source without its key: the screen asks for the key again (the
  // Recovery Key, or the e-mailed code sent once more).
  if (!info) return WriteJson(w, 200, restoreReply("key", *src, nullptr, ""));
  WriteJson(w, 200, restoreReply("ready", *src, *info, ""));
}

void recoveryFile(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  const std::string shop = companyName(s);
  const std::string product = s.product().Name();
  const core::Time now = core::ProgramClock().now();
  const std::string text = keys::RecoveryFile(bk.Key, product, shop, now);
  // The time is noted before the file goes out: a failure sends nothing.
  s.store().PutSetting("recovery_saved", core::Rfc3339Local(now));
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("Content-Disposition", attachment(keys::RecoveryFileName(product, shop)));
  w.header().set("Cache-Control", "no-store");
  w.write(std::string(keys::kRecoveryFileBOM) + text);
}

void cancelRestore(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  {
    RestoreState& rs = s.restoreState();
    std::lock_guard lk(rs.mu);
    rs.src.reset();
    rs.key.clear();
    rs.info.reset();
  }
  try {
    bk.Service->PrepareUpload();
  } catch (const std::exception& e) {
    // The next upload or staging empties the folder again.
    core::Logf("emptying the restore folder: %v", e);
  }
  WriteJson(w, 200, core::Json{{"ok", true}});
}

}  // namespace zlm::api

namespace zlm::api {

void driveBackup(Server& s, Request& r, ResponseWriter& w) {
  const BackupConfig& bk = backupsHere(s, r);
  core::Json in = ReadJsonValue(r);
  const std::string drive =
      in.is_object() && in.contains("drive") && in["drive"].is_string() ? in["drive"].get<std::string>() : "";
  backup::Entry e = bk.Service->Make(core::Signal(), "manual");
  std::string path;
  try {
    path = bk.Service->SaveTo(e, drive, companyName(s));
  } catch (const std::exception& err) {
    core::Logf("backup to pen drive %s: %v", drive, err);
    throw core::StatusError(400, "drive_failed",
                            "The backup could not be saved on the pen drive. Check that it is plugged in and not full.");
  }
  noteOutside(s);
  WriteJson(w, 200, core::Json{{"path", path}});
}

core::Duration escrowRound(Server& s) {
  using namespace std::chrono_literals;
  const BackupConfig* bk = s.backup();
  account::Service* acct = s.account();
  if (!bk || !acct) return 1h;
  const int64_t customer = acct->status().Customer;
  vault::Info info;
  try {
    info = vault::ReadInfo(bk->DataDir);
  } catch (const std::exception&) {
    return 60s;
  }
  const vault::Key key(bk->Key);
  if (customer == 0 || info.ID != key.ID()) return 60s;
  if (info.Escrow == customer) return 1h;
  try {
    acct->DepositKey(core::Signal(), key.ID(), bk->Key);
  } catch (const account::UnreachableError&) {
    return 60s;
  } catch (const std::exception& e) {
    core::Logf("backup key not handed to the server: %v", e);
    return 60s;
  }
  try {
    vault::MarkEscrowed(bk->DataDir, key, customer);
  } catch (const std::exception& e) {
    core::Logf("noting the backup key: %v", e);
    return 60s;
  }
  core::Logf("Backup key kept safe for account %s", std::to_string(customer));
  return 1h;
}

void Server::RunBackup(const core::Signal& done) {
  work_.runCounted([&] {
    if (!bk_ || !bk_->Service) {
      done.wait();
      return;
    }
    // The copies to Google Drive keep a schedule of their own beside it.
    std::thread cloud([this, &done] { runCloud(*this, done, [this] { return companySetUp(*this); }); });
    // The key-escrow loop: the data key handed to the account server once
    // the shop has a customer number, and looked at every hour after.
    std::thread escrow;
    if (account_) {
      escrow = std::thread([this, done] {
        core::Duration wait = std::chrono::seconds(30);
        while (core::ProgramClock().sleep(wait, done)) wait = escrowRound(*this);
      });
    }
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } joinCloud{cloud}, joinEscrow{escrow};
    bk_->Service->Run(
        done, [this] { return companySetUp(*this); }, [this] { noteOutside(*this); }, [this] { return companyName(*this); });
  });
}

}  // namespace zlm::api
