#include "update/update.h"
#include "update/internal.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/web.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/random.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace zlm::update {

namespace {

constexpr std::size_t kOfferLimit = 65536;
constexpr auto kFirstCheck = std::chrono::minutes(2);
constexpr auto kCheckEvery = std::chrono::hours(6);
constexpr long kOfferSeconds = 30;
constexpr long kDownloadSeconds = 3600;
constexpr int kProbeSeconds = 30;

// The five fixed refusals answer 409 with their code.
[[noreturn]] void refuse(const char* msg) {
  std::string_view m(msg);
  const char* code = m == kNotReady      ? "not_ready"
                     : m == kNoRollback  ? "no_rollback"
                     : m == kNotNewer    ? "not_newer"
                     : m == kWrongProduct ? "wrong_product"
                                          : "busy";
  throw core::ConflictError(code, msg);
}

std::string stemOf(const std::string& exe) {
  std::string name = core::PathText(core::PathOf(exe).filename());
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string extOf(const std::string& exe) {
  std::string name = core::PathText(core::PathOf(exe).filename());
  auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

std::string dirOf(const std::string& exe) { return core::PathText(core::PathOf(exe).parent_path()); }

bool parseVersion(const std::string& text, std::array<uint64_t, 3>& out) {
  std::string v = core::TrimSpace(text);
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    uint64_t n = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) {
      if (n > (UINT64_MAX - 9) / 10) return false;
      n = n * 10 + static_cast<uint64_t>(v[i] - '0');
      ++i;
    }
    if (i == start || parts == 3) return false;
    out[parts++] = n;
    if (i == v.size()) break;
    if (v[i] != '.') return false;
    ++i;
  }
  return parts == 3;
}

using account::CurlFailure;
using account::NewCurl;
using account::StatusLine;

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Sha256() {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw core::Error("SHA-256 is unavailable");
  }
  void add(const char* p, std::size_t n) { EVP_DigestUpdate(ctx.get(), p, n); }
  std::string hex() {
    unsigned char md[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return core::HexEncode(std::string_view(reinterpret_cast<char*>(md), len));
  }
};

}  // namespace

std::string updateDir(const Place& p) { return core::PathText(core::PathOf(dirOf(p.Exe)) / "update"); }
std::string readyFile(const Place& p, const std::string& v) {
  return core::PathText(core::PathOf(updateDir(p)) / core::PathOf(stemOf(p.Exe) + "-" + v + extOf(p.Exe)));
}
std::string oldExe(const Place& p) {
  return core::PathText(core::PathOf(dirOf(p.Exe)) / core::PathOf(stemOf(p.Exe) + ".old" + extOf(p.Exe)));
}

std::optional<std::string> AccountURL(const std::string& text) { return account::ServerURL(text); }

bool Requests::offer(Request r) {
  std::function<void()> f;
  {
    std::lock_guard lk(mu_);
    if (r_) return false;
    r_ = std::move(r);
    f = onPut_;
  }
  if (f) f();
  return true;
}

std::optional<Request> Requests::take() {
  std::lock_guard lk(mu_);
  std::optional<Request> out;
  out.swap(r_);
  return out;
}

void Requests::onPut(std::function<void()> f) {
  std::lock_guard lk(mu_);
  onPut_ = std::move(f);
}

bool versionParses(const std::string& v) {
  std::array<uint64_t, 3> n{};
  return parseVersion(v, n);
}

bool newer(const std::string& a, const std::string& b) {
  std::array<uint64_t, 3> x{}, y{};
  if (!parseVersion(a, x) || !parseVersion(b, y)) return false;
  return x > y;
}

ProbeAnswer Probe(const std::string& path) {
  core::Child::Options o;
  o.captureOutput = true;
  o.quiet = true;
  std::unique_ptr<core::Child> child;
  try {
    child = core::Child::Start(path, {"-version"}, o);
  } catch (const core::Error&) {
    throw core::Error("the program did not run");
  }
  std::string out;
  const bool answered = child->readOutput(out, kOfferLimit, kProbeSeconds * 1000);
  if (!answered) child->kill();
  const int status = child->wait();
  if (!answered) throw core::Error("the program did not answer within 30 seconds");
  if (status != 0) throw core::Error("the program did not run");
  try {
    const std::optional<core::Json> parsed = core::TryParseJson(out);
    if (!parsed) throw core::Error("the program's answer could not be read");
    const core::Json& j = *parsed;
    ProbeAnswer a;
    if (auto it = j.find("product"); it != j.end()) a.Product = it->get<std::string>();
    if (auto it = j.find("version"); it != j.end()) a.Version = it->get<std::string>();
    return a;
  } catch (const nlohmann::json::exception&) {
    throw core::Error("the program's answer could not be read");
  }
}

bool matches(const std::string& path, const keys::Release& r) {
  std::ifstream in(core::PathOf(path), std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  auto size = fs::file_size(core::PathOf(path), ec);
  if (ec || static_cast<int64_t>(size) != r.Size) return false;
  try {
    Sha256 h;
    char buf[65536];
    while (in) {
      in.read(buf, sizeof buf);
      if (in.gcount() > 0) h.add(buf, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return false;
    return h.hex() == r.SHA256;
  } catch (const std::exception&) {
    return false;
  }
}

bool Service::canUpdate() const { return !c_.Product.empty() && versionParses(c_.Version); }

bool Service::Enabled() const { return canUpdate() && !c_.ManagerURL.empty() && c_.PublicKey.size() == 32; }

void Service::Run(const core::Signal& done) {
  if (!Enabled()) return;
  core::Duration wait = std::chrono::duration_cast<core::Duration>(kFirstCheck);
  while (clock().sleep(wait, done)) {
    Check();
    wait = std::chrono::duration_cast<core::Duration>(kCheckEvery);
  }
}

void Service::CheckSoon() {
  if (!Enabled()) return;
  {
    std::lock_guard lk(mu_);
    if (!busy_ && state_ != "applying" && state_ != "ready") {
      state_ = "checking";
      errCode_.clear();
    }
  }
  std::lock_guard lk(soonMu_);
  if (closing_.closed()) return;
  soon_.emplace_back([this] { Check(); });
}

Service::~Service() {
  closing_.close();
  std::vector<std::thread> soon;
  {
    std::lock_guard lk(soonMu_);
    soon.swap(soon_);
  }
  for (auto& t : soon) t.join();
}

std::optional<std::pair<keys::Release, std::string>> Service::fetch() {
  std::string base = c_.ManagerURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + "/api/v1/products/" + c_.Product + "/update";
  auto c = NewCurl(url, "Zelmora/" + c_.Version, kOfferSeconds, &closing_);
  std::string body;
  bool tooLong = false;
  struct Sink {
    std::string* body;
    bool* tooLong;
  } sink{&body, &tooLong};
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* self) -> size_t {
    auto* s = static_cast<Sink*>(self);
    if (s->body->size() + size * n > kOfferLimit) {
      *s->tooLong = true;
      return 0;
    }
    s->body->append(p, size * n);
    return size * n;
  });
  StatusLine sl;
  curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &sl);
  curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, &StatusLine::onHeader);
  char errBuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errBuf);
  CURLcode rc = curl_easy_perform(c.get());
  long code = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
  if (rc != CURLE_OK && !(tooLong && code == 200)) throw core::Error(CurlFailure(rc, errBuf));
  if (code != 200) throw core::Error(core::Format("manager answered %s", sl.line));
  if (tooLong) throw core::Error("the manager's answer is too long");
  std::string version, token, path;
  try {
    const std::optional<core::Json> parsed = core::TryParseJson(body);
    if (!parsed) throw core::Error("the manager's answer could not be read");
    const core::Json& j = *parsed;
    if (!j.is_object()) throw core::Error("the manager's answer is not an object");
    auto text = [&](const char* k) -> std::string {
      auto it = j.find(k);
      return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
    };
    version = text("version");
    token = text("token");
    path = text("url");
  } catch (const nlohmann::json::exception& e) {
    throw core::Error(core::Format("the manager's answer could not be read: %s", e.what()));
  }
  if (version.empty() || !newer(version, c_.Version)) return std::nullopt;
  keys::Release r = keys::VerifyRelease(c_.PublicKey, token);
  // "//host" would leave the account server; the file comes only from it.
  if (r.Product != c_.Product || r.Version != version || path.empty() || path.front() != '/' ||
      path.rfind("//", 0) == 0)
    throw core::Error("the manager's answer does not fit this program");
  return std::make_pair(r, base + path);
}

std::string Service::download(const std::string& url, const std::string& path, const keys::Release& r,
                              std::string& err) {
  std::error_code ec;
  fs::create_directories(core::PathOf(path).parent_path(), ec);
  if (ec) {
    err = ec.message();
    return "disk";
  }
  std::string part = path + ".part";
  std::ofstream out(core::PathOf(part), std::ios::binary | std::ios::trunc);
  if (!out) {
    err = "the download file could not be made";
    return "disk";
  }
  struct Sink {
    Service* svc;
    std::ofstream* out;
    Sha256 hash;
    int64_t written = 0;
    int64_t limit = 0;
    bool writeFailed = false;
  } sink{this, &out, Sha256{}, 0, r.Size + 1, false};
  auto c = NewCurl(url, "Zelmora/" + c_.Version, kDownloadSeconds, &closing_);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* self) -> size_t {
    auto* s = static_cast<Sink*>(self);
    size_t len = size * n;
    // One byte past the size is kept so a longer file is caught; the rest is not read.
    size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), s->limit - s->written));
    if (take > 0) {
      s->out->write(p, static_cast<std::streamsize>(take));
      if (!*s->out) {
        s->writeFailed = true;
        return 0;
      }
      s->hash.add(p, take);
      s->written += static_cast<int64_t>(take);
      std::lock_guard lk(s->svc->mu_);
      s->svc->done_ += static_cast<int64_t>(take);
    }
    return take < len ? 0 : len;
  });
  StatusLine sl;
  curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &sl);
  curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, &StatusLine::onHeader);
  char errBuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errBuf);
  CURLcode rc = curl_easy_perform(c.get());
  long code = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
  out.close();
  bool cutOff = rc == CURLE_WRITE_ERROR && !sink.writeFailed && sink.written == sink.limit;
  auto dropPart = [&] { fs::remove(core::PathOf(part), ec); };
  if (code != 200 && (rc == CURLE_OK || cutOff)) {
    dropPart();
    err = core::Format("download answered %s", sl.line);
    return "offline";
  }
  if ((rc != CURLE_OK && !cutOff) || out.fail()) {
    dropPart();
    err = sink.writeFailed ? "the download file could not be written" : CurlFailure(rc, errBuf);
    return "offline";
  }
  if (sink.written != r.Size || sink.hash.hex() != r.SHA256) {
    dropPart();
    err = "the downloaded file does not match the release";
    return "bad_file";
  }
  fs::permissions(core::PathOf(part), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                  ec);
  ProbeAnswer a;
  std::string probeErr = "<nil>";
  try {
    a = Probe(part);
  } catch (const std::exception& e) {
    probeErr = e.what();
  }
  if (probeErr != "<nil>" || a.Product != c_.Product || a.Version != r.Version) {
    dropPart();
    err = core::Format("the downloaded program says %q %q (%v)", a.Product, a.Version, probeErr);
    return "bad_file";
  }
  fs::remove(core::PathOf(path), ec);
  if (ec) {
    dropPart();
    err = ec.message();
    return "disk";
  }
  fs::rename(core::PathOf(part), core::PathOf(path), ec);
  if (ec) {
    dropPart();
    err = ec.message();
    return "disk";
  }
  return "";
}

void Service::cleanup(const std::string& keep) {
  std::error_code ec;
  fs::directory_iterator it(core::PathOf(updateDir(c_.Place)), ec);
  if (ec) return;
  for (const auto& e : it) {
    if (e.is_directory(ec)) continue;
    if (core::ToLower(core::PathText(e.path())) == core::ToLower(keep)) continue;
    fs::remove(e.path(), ec);
  }
}

void Service::Check() {
  if (!Enabled()) return;
  bool wasReady = false;
  {
    std::lock_guard lk(mu_);
    if (busy_ || state_ == "applying") return;
    busy_ = true;
    wasReady = state_ == "ready";
    if (!wasReady) {
      state_ = "checking";
      errCode_.clear();
    }
  }
  std::optional<std::pair<keys::Release, std::string>> offer;
  std::string failure;
  try {
    offer = fetch();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  std::unique_lock lk(mu_);
  checked_ = clock().now();
  if (!failure.empty()) {
    core::Logf("Looking for a new version: %v", failure);
    if (!wasReady) {
      state_ = "error";
      errCode_ = "offline";
    }
    busy_ = false;
    return;
  }
  if (!offer) {
    state_.clear();
    latest_.clear();
    ready_.clear();
    errCode_.clear();
    lk.unlock();
    cleanup("");
    lk.lock();
    busy_ = false;
    return;
  }
  const auto& [rel, url] = *offer;
  std::string file = readyFile(c_.Place, rel.Version);
  latest_ = rel.Version;
  lk.unlock();
  bool have = matches(file, rel);
  lk.lock();
  if (have) {
    state_ = "ready";
    ready_ = file;
    errCode_.clear();
    lk.unlock();
    cleanup(file);
    lk.lock();
    busy_ = false;
    return;
  }
  state_ = "downloading";
  ready_.clear();
  errCode_.clear();
  done_ = 0;
  size_ = rel.Size;
  lk.unlock();
  std::string err;
  std::string code;
  try {
    code = download(url, file, rel, err);
  } catch (const std::exception& e) {
    code = "offline";
    err = e.what();
  }
  lk.lock();
  if (!code.empty()) {
    core::Logf("Downloading version %s: %v", rel.Version, err);
    state_ = "error";
    errCode_ = code;
  } else {
    core::Logf("Version %s is downloaded and ready", rel.Version);
    state_ = "ready";
    ready_ = file;
  }
  lk.unlock();
  if (code.empty()) cleanup(file);
  lk.lock();
  busy_ = false;
}

Status Service::status() const {
  Status s;
  {
    std::lock_guard lk(mu_);
    s.Enabled = Enabled();
    s.Version = c_.Version;
    s.Latest = latest_;
    s.State = state_;
    if (state_ == "downloading") {
      s.Done = done_;
      s.Size = size_;
    }
    s.Error = errCode_;
    if (checked_) s.Checked = core::Rfc3339Local(*checked_);
  }
  auto j = LoadJournal(c_.Place.DataDir);
  if (!j) return s;
  std::error_code ec;
  if (j->To == c_.Version && j->Phase == "ok") {
    if (fs::exists(core::PathOf(oldExe(c_.Place)), ec)) {
      s.Previous = j->From;
      s.LosesWork = j->Schema != c_.Schema;
    }
    if (!j->Seen) {
      s.Notice = "updated";
      s.NoticeVersion = j->From;
    }
  } else if (j->From == c_.Version && (j->Phase == "failed" || j->Phase == "rolledback")) {
    if (!j->Seen) {
      s.Notice = j->Phase;
      s.NoticeVersion = j->To;
    }
    s.Skipped = !s.Latest.empty() && s.Latest == j->To;
  }
  return s;
}

namespace {

// Members left out when not set, but for "enabled", "version" and "state".
const core::FieldTable<Status>& statusFields() {
  using core::Field;
  using R = Status;
  static const core::FieldTable<R> table{
      Field("enabled", &R::Enabled),
      Field("version", &R::Version),
      Field("latest", &R::Latest).omitEmpty(),
      Field("state", &R::State),
      Field("done", &R::Done).omitEmpty(),
      Field("size", &R::Size).omitEmpty(),
      Field("error", &R::Error).omitEmpty(),
      Field("checked", &R::Checked).omitEmpty(),
      Field("skipped", &R::Skipped).omitEmpty(),
      Field("previous", &R::Previous).omitEmpty(),
      Field("losesWork", &R::LosesWork).omitEmpty(),
      Field("notice", &R::Notice).omitEmpty(),
      Field("noticeVersion", &R::NoticeVersion).omitEmpty(),
  };
  return table;
}

}  // namespace

std::string StatusJson(const Status& s) { return statusFields().Text(s); }

void Service::Seen() {
  auto j = LoadJournal(c_.Place.DataDir);
  if (!j || j->Seen) return;
  j->Seen = true;
  saveJournal(c_.Place.DataDir, *j);
}

void Service::applyLocked() {
  if (state_ == "applying") refuse(kBusy);
  std::error_code ec;
  if (state_ != "ready" || ready_.empty() || !fs::exists(core::PathOf(ready_), ec)) refuse(kNotReady);
  if (!req_.offer(Request{false, ready_, latest_})) refuse(kBusy);
  state_ = "applying";
}

void Service::Apply() {
  std::lock_guard lk(mu_);
  applyLocked();
}

void Service::Rollback() {
  auto j = LoadJournal(c_.Place.DataDir);
  std::error_code ec;
  if (!j || j->To != c_.Version || j->Phase != "ok" || !fs::exists(core::PathOf(oldExe(c_.Place)), ec)) refuse(kNoRollback);
  std::lock_guard lk(mu_);
  if (state_ == "applying" || busy_) refuse(kBusy);
  if (!req_.offer(Request{true, "", j->From})) refuse(kBusy);
  state_ = "applying";
}

void Service::Local(const std::string& path, const std::string& token) {
  if (!canUpdate()) refuse(kWrongProduct);
  // A handed-over file runs only once its bytes are proven to be a release
  // the maker signed: any local process could otherwise make the shop run a
  // program of its choosing.
  keys::Release rel;
  try {
    rel = keys::VerifyRelease(c_.PublicKey, token);
  } catch (const core::Error& e) {
    core::Logf("A program file handed over is refused: %v", e);
    throw core::DeniedError(kNotSigned, "this program file is not a release signed by the maker");
  }
  if (rel.Product != c_.Product) refuse(kWrongProduct);
  if (!matches(path, rel)) {
    core::Logf("A program file handed over is refused: it does not match its release");
    throw core::DeniedError(kNotSigned, "this program file is not a release signed by the maker");
  }
  if (!newer(rel.Version, c_.Version)) refuse(kNotNewer);
  ProbeAnswer a = Probe(path);
  if (a.Product != c_.Product) refuse(kWrongProduct);
  if (a.Version != rel.Version) throw core::Error("the handed-over program is not the version its release names");
  {
    std::lock_guard lk(mu_);
    if (busy_ || state_ == "applying") refuse(kBusy);
    busy_ = true;
  }
  std::string file = readyFile(c_.Place, a.Version);
  std::error_code ec;
  fs::create_directories(core::PathOf(updateDir(c_.Place)), ec);
  std::string part = file + ".part";
  if (!ec) fs::copy_file(core::PathOf(path), core::PathOf(part), fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(core::PathOf(part), fs::perms::owner_exec, fs::perm_options::add, ec);
  if (!ec) fs::rename(core::PathOf(part), core::PathOf(file), ec);
  // The copy is checked again: the file handed over may change under us.
  bool same = !ec && matches(file, rel);
  std::lock_guard lk(mu_);
  busy_ = false;
  if (!same) {
    fs::remove(core::PathOf(part), ec);
    fs::remove(core::PathOf(file), ec);
    throw core::Error("the handed-over file could not be copied");
  }
  state_ = "ready";
  latest_ = a.Version;
  ready_ = file;
  errCode_.clear();
  applyLocked();
}

}  // namespace zlm::update
