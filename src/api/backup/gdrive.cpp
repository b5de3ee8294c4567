// The Google Drive link of the open company: signing in, the result page,
// copying backups to the owner's Drive by hand and on a schedule, and
// disconnecting.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "api/backup/handlers_gdrive.h"
#include "api/server.h"
#include "backup/backup.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/utf8.h"
#include "core/log.h"
#include "gdrive/gdrive.h"
#include "store/store.h"

namespace zlm::api {
namespace {

// Counted from gdriveStart: gdriveDone refuses an older sign-in, and the next gdriveStart sweeps
// it out.
constexpr auto kSignInLife = std::chrono::minutes(30);
constexpr auto kFirstRound = std::chrono::minutes(5);
constexpr auto kRound = std::chrono::hours(1);
// Shorter than kRound, so a copy missed for want of internet is tried again soon.
constexpr auto kOfflineRound = std::chrono::minutes(15);
constexpr auto kFirstCopyLife = std::chrono::minutes(30);

// The text each copy error answers with.
const char* gdText(const std::string& code) {
  if (code == "gd_revoked") return "Google Drive access was removed. Please sign in with Google again.";
  if (code == "gd_full") return "Your Google Drive is full. Free some space in it, or get more space from Google.";
  if (code == "gd_offline") return "Could not reach Google. Check the internet.";
  if (code == "gd_off") return "Google Drive is not connected.";
  if (code == "gd_unset") return "Google Drive backup is not switched on in this copy.";
  // Codes without a sentence of their own, such as "gd_failed", end here.
  return "Google Drive did not take the backup.";
}

[[noreturn]] void gdRefuse(const std::string& code) { throw core::StatusError(400, code, gdText(code)); }

// The backup configuration for a request on the main computer (as every
// backup route: 404 without one, 403 from another device).
const BackupConfig& gdBackupsHere(Server& s, const Request& r) {
  const BackupConfig* bk = s.backup();
  if (!bk || !bk->Service) throw core::NotFoundError();
  if (!FromThisComputer(r))
    throw core::DeniedError("main_only", "Backups can be taken and brought back only on the main computer.");
  return *bk;
}

std::string gdNow() { return core::Rfc3339Local(core::ProgramClock().now()); }

// An unreadable name gives an empty one, so a copy is not stopped for want of a file name.
std::string gdShopName(Server& s) {
  try {
    return s.store().Setting("shop_name");
  } catch (const std::exception&) {
    return "";
  }
}

// The port of a Host header; "80" when it names none.
std::string hostPort(std::string_view host) {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return "80";
  // A last colon inside the brackets belongs to an IPv6 address: "[::1]" gives "80", "[::1]:8080"
  // gives "8080". front() needs a non-empty host, which the colon found above proves.
  if (host.front() == '[' && host.rfind(']') > colon) return "80";
  std::string_view port = host.substr(colon + 1);
  // Only digits pass, because the result is pasted into the redirect address of the sign-in.
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return "80";
  return std::string(port);
}

// Takes gd.mu itself, so a caller must not hold it. cloudStatus shows the code only while there is
// no link.
void recordSignErr(Server& s, const std::string& code) {
  GDriveState& gd = s.gdState();
  std::lock_guard lk(gd.mu);
  gd.signErr = code;
}

// The result page the browser comes back to after Google's sign-in.
void gdPage(ResponseWriter& w, bool connected) {
  const std::string symbol = connected ? "&#x2705;" : "&#x26A0;&#xFE0F;";
  const std::string heading = connected ? "Google Drive connected" : "Not connected";
  const std::string en = connected ? "Every day your backup will go to your Google Drive by itself."
                                   : "Google sign-in did not finish. Go back and press “Sign in with Google” again.";
  const std::string hi = connected ? "Google Drive जुड़ गई। अब हर दिन बैकअप अपने-आप वहाँ जाएगा।"
                                   : "Google साइन इन पूरा नहीं हुआ। वापस जाकर “Google से साइन इन करें” फिर दबाएँ।";
  const std::string ar = connected ? "تم ربط Google Drive. ستذهب النسخة الاحتياطية إليه تلقائيًا كل يوم."
                                   : "لم يكتمل تسجيل الدخول. ارجع واضغط “تسجيل الدخول بحساب Google” مرة أخرى.";
  // The page is put together from the fixed texts above, with nothing from the request in it, so
  // no escaping is done here. Anything variable added later would need it.
  std::string body =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Google Drive</title>"
      "<style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#eef2f6;font-family:system-ui,sans-serif;color:#1f2933}"
      ".card{background:#fff;border-radius:12px;box-shadow:0 2px 12px rgba(0,0,0,.08);padding:32px 40px;"
      "max-width:440px;text-align:center}.symbol{font-size:48px}h1{font-size:22px;margin:12px 0}"
      "p{margin:8px 0;line-height:1.5}.close{color:#52606d;font-size:14px;margin-top:20px}</style></head>"
      "<body><div class=\"card\"><div class=\"symbol\">" +
      symbol + "</div><h1>" + heading + "</h1><p>" + en + "</p><p lang=\"hi\">" + hi +
      "</p><p lang=\"ar\" dir=\"rtl\">" + ar +
      "</p><p class=\"close\">You can close this tab. · यह टैब बंद कर सकते हैं।</p></div>"
      "<script>setTimeout(function(){window.close()},2500)</script></body></html>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(body);
}

// Records that a copy of a backup left the computer.
void markOutside(Server& s) {
  try {
    s.store().PutSetting("backup_out", gdNow());
  } catch (const std::exception& e) {
    // The copy has already reached Drive, so a failed note is logged and does not turn the copy
    // into a failure.
    core::Logf("noting the backup outside: %v", e);
  }
}

// Reads a backup file for an upload, a piece at a time.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : fd_(core::OpenFd(path, O_RDONLY)) {
    // A throwing constructor means the destructor does not run, so close is not called on a failed
    // descriptor.
    if (fd_ < 0) throw core::IOError(core::SysErrorText("open", path, errno));
  }
  ~FileReader() { ::close(fd_); }
  // A copied reader would close the same descriptor twice.
  FileReader(const FileReader&) = delete;
  // Returns 0 at the end of the file and may return fewer than n bytes before it. A read broken
  // off by a signal is repeated.
  std::size_t read(char* buf, std::size_t n) {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw core::IOError(core::SysErrorText("read", "backup file", errno));
    }
  }

 private:
  int fd_;
};

bool endsWithBackup(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::string_view kExt = ".zlmbak";
  // The length is compared first: for a name shorter than the extension the subtraction would wrap
  // round and compare would throw.
  return name.size() >= kExt.size() && name.compare(name.size() - kExt.size(), kExt.size(), kExt) == 0;
}

// The copy itself, from step "make or choose" on; throws what failed.
void copyOnce(Server& s, const core::Signal& stop, const gdrive::Client& client, const BackupConfig& bk,
              GDriveLink& link, std::optional<backup::Entry> chosen) {
  // No chosen entry means a fresh backup: for a copy by hand, and after a sign-in when the list of
  // backups is empty.
  backup::Entry e = chosen ? *chosen : bk.Service->Make(stop, "manual");
  gdrive::Drive d = client.Open(stop, link.Refresh);
  // The folder is written into the caller's link, so cloudSync stores it even when the upload
  // after it fails.
  link.Folder = d.Folder(stop, link.Folder, kCloudFolder);
  FileReader file(e.Path);
  d.Upload(
      stop, link.Folder, bk.Service->FileName(e, gdShopName(s)), "application/octet-stream",
      [&file](char* buf, std::size_t n) { return file.read(buf, n); }, e.Size);
  // Set only after Upload has returned. A failed upload leaves LastName as it was, so a later
  // scheduled round does not take this backup for one already copied.
  link.LastAt = gdNow();
  link.LastName = e.Name;
  markOutside(s);
  std::vector<gdrive::File> files;
  try {
    files = d.List(stop, link.Folder);
  } catch (const std::exception&) {
    // From here on the copy has succeeded; trouble in clearing up old copies must not be reported
    // as a failed copy.
    return;  // the old ones go after the next copy
  }
  std::size_t kept = 0;
  for (const gdrive::File& f : files) {
    if (!endsWithBackup(f.Name)) continue;
    // The first kKeepInCloud backup files in the order of List stay and the rest go, so that order
    // decides which copies survive. Files without the backup extension are neither counted nor
    // deleted.
    if (++kept <= kKeepInCloud) continue;
    try {
      d.Delete(stop, f.ID);
    } catch (const std::exception& err) {
      core::Logf("google drive: removing old backup %s: %v", f.Name, err);
    }
  }
}

}  // namespace

std::string gdCode(const std::exception& e) {
  if (dynamic_cast<const gdrive::AccessRemovedError*>(&e)) return "gd_revoked";
  if (dynamic_cast<const gdrive::FullError*>(&e)) return "gd_full";
  if (dynamic_cast<const gdrive::OfflineError*>(&e)) return "gd_offline";
  // Covers all other errors, also those of making or reading the local backup, not just Google's.
  return "gd_failed";
}

// Reads the link from the "gdrive" setting, a JSON text whose refresh token is sealed with the
// company's key. An empty setting, broken JSON, a missing token or one sealed with another key all
// count as not connected; other errors reach the caller.
std::optional<GDriveLink> gdLink(Server& s) {
  const BackupConfig* bk = s.backup();
  const std::string v = s.store().Setting("gdrive");
  if (v.empty() || !bk) return std::nullopt;
  core::Json j = core::TryParseJson(v).value_or(core::Json());
  if (!j.is_object()) return std::nullopt;
  // A missing field or one that is not text reads as empty, so it does not spoil the rest of the
  // link.
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Filled by position: the order here must match the order of the fields in GDriveLink.
  GDriveLink l{text("refresh"),  text("email"),   text("folder"), text("lastAt"),
               text("lastName"), text("errCode"), text("errAt")};
  if (l.Refresh.empty()) return std::nullopt;
  try {
    // Replaces the sealed token with the plain one; putGDLink seals it again, so the plain token
    // is not written to the store.
    l.Refresh = gdrive::UnsealToken(bk->Key, l.Refresh);
  } catch (const core::WrongKeyError&) {
    return std::nullopt;
  }
  if (l.Refresh.empty()) return std::nullopt;
  return l;
}

// Replaces the whole stored link; none is stored as an empty text, which gdLink reads back as not
// connected. The callers here hold gd.sync from reading the link to storing it, so that one change
// does not overwrite another.
void putGDLink(Server& s, const std::optional<GDriveLink>& link) {
  if (!link) {
    s.store().PutSetting("gdrive", "");
    return;
  }
  const BackupConfig* bk = s.backup();
  if (!bk) throw core::InternalError("google drive: a link needs the company's key");
  core::Json j{{"refresh", gdrive::SealToken(bk->Key, link->Refresh)},
               {"email", link->Email},
               {"folder", link->Folder},
               {"lastAt", link->LastAt},
               {"lastName", link->LastName},
               {"errCode", link->ErrCode},
               {"errAt", link->ErrAt}};
  s.store().PutSetting("gdrive", j.dump());
}

// Does not take gd.sync, which a running copy holds to its end, so the status can be answered
// meanwhile with "busy" true. A link that cannot be read is shown as not connected.
core::Json cloudStatus(Server& s) {
  GDriveState& gd = s.gdState();
  std::optional<GDriveLink> link;
  try {
    link = gdLink(s);
  } catch (const std::exception&) {
    link.reset();
  }
  core::Json out{{"available", s.gdrive() != nullptr}, {"connected", link.has_value()}};
  if (link) {
    if (!link->Email.empty()) out["email"] = link->Email;
    if (!link->LastAt.empty()) out["lastAt"] = link->LastAt;
    if (!link->ErrCode.empty()) out["errCode"] = link->ErrCode;
    if (!link->ErrAt.empty()) out["errAt"] = link->ErrAt;
  } else {
    // Without a link there is no ErrCode to show, so the failure of the last sign-in stands in for
    // it.
    std::lock_guard lk(gd.mu);
    if (!gd.signErr.empty()) out["errCode"] = gd.signErr;
  }
  // The Recovery Key never goes to Drive.
  out["keySaved"] = false;
  out["busy"] = gd.busy.load();
  out["folder"] = kCloudFolder;
  return out;
}

void cloudSync(Server& s, const core::Signal& stop, CloudMode mode) {
  const gdrive::Client* client = s.gdrive();
  const BackupConfig* bk = s.backup();
  if (!client || !bk || !bk->Service) throw GDriveNotConnectedError();
  GDriveState& gd = s.gdState();
  // Held for the whole copy: a second copy, a finishing sign-in and a disconnect wait here. The
  // link is read only after the lock, so a disconnect that came first is seen.
  std::lock_guard sync(gd.sync);
  std::optional<GDriveLink> link = gdLink(s);
  if (!link) throw GDriveNotConnectedError();
  // With access removed, hourly tries would only fail again. A new sign-in stores a link without
  // the code, and a successful copy by hand clears it.
  if (mode == CloudMode::kScheduled && link->ErrCode == "gd_revoked") return;

  std::optional<backup::Entry> chosen;
  if (mode != CloudMode::kNow) {
    std::vector<backup::Entry> all = bk->Service->List();
    if (mode == CloudMode::kScheduled) {
      auto it = std::find_if(all.begin(), all.end(), [](const backup::Entry& e) { return e.Kind == "auto"; });
      // A scheduled round sends only the first "auto" backup listed, and nothing when it was the
      // last one copied: with LastName "a" and first "auto" entry "a" the round ends here.
      if (it == all.end() || it->Name == link->LastName) return;
      chosen = *it;
    } else if (!all.empty()) {
      // The first copy after a sign-in takes the first backup listed, of whatever kind, instead of
      // making one.
      chosen = all.front();
    }
  }

  // Set only once there is something to copy; Idle resets it on every way out, the rethrow at the
  // end included.
  gd.busy = true;
  struct Idle {
    std::atomic<bool>& busy;
    ~Idle() { busy = false; }
  } idle{gd.busy};
  std::exception_ptr failed;
  try {
    copyOnce(s, stop, *client, *bk, *link, chosen);
  } catch (const std::exception& e) {
    // The error is held back so that its code and time can be stored with the link first; it is
    // thrown on at the end.
    failed = std::current_exception();
    link->ErrCode = gdCode(e);
    link->ErrAt = gdNow();
  }
  if (!failed) {
    link->ErrCode.clear();
    link->ErrAt.clear();
  }
  try {
    putGDLink(s, link);
  } catch (const std::exception&) {
    // After a good copy, a link that cannot be stored is an error for the caller. After a failed
    // one, the copy's own error matters more and is the one thrown.
    if (!failed) throw;
    core::Logf("google drive: storing the link after a failed copy failed too");
  }
  if (failed) std::rethrow_exception(failed);
}

// Runs until done closes, or ends at once without a Drive client. ready is asked anew each round,
// so copies begin by themselves once the company is set up.
void runCloud(Server& s, const core::Signal& done, const std::function<bool()>& ready, const core::Clock& clock) {
  if (!s.gdrive()) return;
  if (!clock.sleep(kFirstRound, done)) return;
  for (;;) {
    if (done.closed()) return;
    core::Duration wait = kRound;
    if (ready()) {
      try {
        cloudSync(s, done, CloudMode::kScheduled);
      } catch (const GDriveNotConnectedError&) {
      } catch (const gdrive::OfflineError& e) {
        core::Logf("backup to google drive: %v", e);
        wait = kOfflineRound;
      } catch (const std::exception& e) {
        core::Logf("backup to google drive: %v", e);
      }
    }
    if (!clock.sleep(wait, done)) return;
  }
}

void gdriveStart(Server& s, Request& r, ResponseWriter& w) {
  gdBackupsHere(s, r);
  const gdrive::Client* client = s.gdrive();
  if (!client) gdRefuse("gd_unset");
  // The port comes from the request, so the browser returns to the port it already uses: Host
  // "localhost:8080" gives 8080. The same text is kept with the sign-in, because Exchange is given
  // it again.
  const std::string redirect = "http://127.0.0.1:" + hostPort(r.headers.get("Host")) + "/api/backup/gdrive/done";
  // The state travels through the browser and finds the sign-in again; the verifier waits in
  // signIns for the exchange of the code.
  const std::string state = gdrive::Verifier(), verifier = gdrive::Verifier();
  GDriveState& gd = s.gdState();
  {
    std::lock_guard lk(gd.mu);
    const core::Time now = core::ProgramClock().now();
    // Sign-ins that were begun and left would otherwise pile up in the map.
    std::erase_if(gd.signIns, [&](const auto& kv) { return now - kv.second.at > kSignInLife; });
    gd.signIns[state] = {verifier, redirect, now};
    gd.signErr.clear();
  }
  WriteJson(w, 200, core::Json{{"url", client->SignInURL(redirect, state, verifier)}});
}

void gdriveDone(Server& s, Request& r, ResponseWriter& w) {
  gdBackupsHere(s, r);
  GDriveState& gd = s.gdState();
  std::optional<GDriveState::SignIn> in;
  {
    std::lock_guard lk(gd.mu);
    auto it = gd.signIns.find(r.queryValue("state"));
    if (it != gd.signIns.end()) {
      in = it->second;
      // Taken out at once, so each state works a single time; loading the result page again shows
      // "Not connected" but leaves a stored link alone.
      gd.signIns.erase(it);
    }
  }
  const gdrive::Client* client = s.gdrive();
  if (!in || !client || core::ProgramClock().now() - in->at > kSignInLife) return gdPage(w, false);
  const std::string code = r.queryValue("code");
  if (!r.queryValue("error").empty() || code.empty()) {
    recordSignErr(s, "gd_denied");
    return gdPage(w, false);
  }
  std::string refresh, email;
  try {
    // The calls to Google are made before gd.sync is taken, so a slow answer does not hold up a
    // copy. They are given gd.closing, not a signal of the request.
    refresh = client->Exchange(gd.closing, code, in->verifier, in->redirect);
    email = client->Open(gd.closing, refresh).Email(gd.closing);
  } catch (const std::exception& e) {
    core::Logf("google drive sign-in: %v", e);
    recordSignErr(s, gdCode(e));
    return gdPage(w, false);
  }
  try {
    std::lock_guard sync(gd.sync);
    GDriveLink link{refresh, email};
    // The same account, upper and lower case aside, keeps its folder and last copy. Another
    // account starts empty, since the old folder lies in someone else's Drive. The old error code
    // is not carried over, which lets scheduled copies run again.
    if (std::optional<GDriveLink> old = gdLink(s); old && core::FoldCase(old->Email) == core::FoldCase(email)) {
      link.Folder = old->Folder;
      link.LastAt = old->LastAt;
      link.LastName = old->LastName;
    }
    putGDLink(s, link);
  } catch (const std::exception& e) {
    core::Logf("google drive sign-in: %v", e);
    recordSignErr(s, "gd_failed");
    return gdPage(w, false);
  }
  {
    std::lock_guard lk(gd.tasksMu);
    // The first copy runs in a thread of its own, so the result page need not wait for it. It uses
    // s by reference, so the server must outlive the threads kept in gd.tasks.
    gd.tasks.emplace_back([&s, closing = gd.closing] {
      // Its own limit, apart from the request's and the shop's: 30 minutes,
      // or until the server goes.
      core::Signal stop, finished;
      std::thread limit([closing, stop, finished]() mutable {
        const core::Time until = core::ProgramClock().now() + kFirstCopyLife;
        // Looks once a second whether the copy has finished, the server is closing or the time is
        // up; in the last two cases it closes stop, the signal the copy was given.
        while (!finished.waitFor(std::chrono::seconds(1))) {
          if (closing.closed() || core::ProgramClock().now() >= until) {
            stop.close();
            return;
          }
        }
      });
      try {
        cloudSync(s, stop, CloudMode::kAfterSignIn);
      } catch (const std::exception& e) {
        core::Logf("first backup to google drive: %v", e);
      }
      // Must come before the join: otherwise the watching thread would go on until the limit or
      // the closing of the server.
      finished.close();
      limit.join();
    });
  }
  gdPage(w, true);
}

void gdriveNow(Server& s, Request& r, ResponseWriter& w) {
  gdBackupsHere(s, r);
  try {
    // The request waits for the whole copy, and before that for one already running.
    cloudSync(s, s.gdState().closing, CloudMode::kNow);
  } catch (const GDriveNotConnectedError&) {
    gdRefuse("gd_off");
  } catch (const std::exception& e) {
    core::Logf("backup to google drive: %v", e);
    gdRefuse(gdCode(e));
  }
  WriteJson(w, 200, cloudStatus(s));
}

void gdriveOff(Server& s, Request& r, ResponseWriter& w) {
  gdBackupsHere(s, r);
  GDriveState& gd = s.gdState();
  {
    std::lock_guard sync(gd.sync);
    std::optional<GDriveLink> link = gdLink(s);
    if (link && s.gdrive()) {
      try {
        s.gdrive()->Revoke(gd.closing, link->Refresh);
      } catch (const std::exception& e) {
        // Revoking comes first because it needs the token. When it fails, for instance without
        // internet, the link is still removed below.
        core::Logf("google drive disconnect: %v", e);
      }
    }
    putGDLink(s, std::nullopt);
  }
  WriteJson(w, 200, cloudStatus(s));
}

}  // namespace zlm::api
