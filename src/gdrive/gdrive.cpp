/*
 * Signs a shop owner in to Google, works on Drive with the resulting tokens, and encrypts a token
 * for storage. A sign-in runs from SignInURL through the browser to Exchange, which yields the
 * refresh token; Open later trades that for an access token held by a Drive. Requests of both
 * classes go through perform, which runs one libcurl exchange and lets its callbacks share a
 * Transfer on the stack. Drive's error answers end in refusal, which picks the exception; the
 * token endpoint's are judged in Client::token. SealToken and UnsealToken use no network and share
 * only the key derivation and the layout of the sealed text.
 */
#include "gdrive/gdrive.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"

namespace zlm::gdrive {
namespace {

using core::Json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Both limits count bytes of an answer's body, 1,048,576 and 4,194,304. A body cut at its limit is
// normally broken JSON, so it surfaces as a DriveError from the parsing step rather than as a
// network failure.
constexpr std::size_t kTokenLimit = 1 << 20;
constexpr std::size_t kDriveLimit = 4 << 20;
// Ten minutes for one whole exchange, an upload's content included; running over it ends as
// OfflineError.
constexpr long kRequestSeconds = 600;

// The once flag lets threads arrive here together: one runs the global set-up and the others wait
// for it to finish.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Turns standard Base64 into the URL alphabet without padding. The bytes FB FF encode as "+/8="
// and come out as "-_8", which needs no escaping in a query.
std::string base64URL(std::string_view bytes) {
  std::string s = core::Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return s;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Form encoding of one value: unreserved bytes as they are, a blank as "+",
// everything else as %XX.
std::string formEscape(std::string_view s) {
  std::string out;
  // The unsigned type matters for bytes from 80 up: "é" gives %C3%A9, where a signed char would be
  // sign-extended before formatting. As a whole, "a b&c" becomes "a+b%26c".
  for (unsigned char c : s) {
    if (unreserved(c))
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += core::Format("%%%02X", static_cast<unsigned>(c));
  }
  return out;
}

// A file id as one path segment.
std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // A blank becomes %20 here, because "+" stands for itself in a path. A "/" becomes %2F, so an
    // id cannot run into a further segment.
    if (unreserved(c))
      out += static_cast<char>(c);
    else
      out += core::Format("%%%02X", static_cast<unsigned>(c));
  }
  return out;
}

// The fields form-encoded, in the order of their names.
std::string formEncode(Fields f) {
  // Sorts its own copy, so callers may list fields in any order; the stable sort keeps fields of
  // equal name in the order given.
  std::stable_sort(f.begin(), f.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : f) {
    // An empty result marks the first field, since every field adds at least its "=".
    if (!out.empty()) out += '&';
    out += formEscape(k) + "=" + formEscape(v);
  }
  return out;
}

// Changes ASCII letters only, whatever the locale, which is enough for header names and for the
// search in Google's messages.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Gives an empty text when v is no object, the key is missing or its value is no string. Callers
// therefore test for empty and need no separate check of the answer's shape.
std::string str(const Json& v, const char* key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "scheme://host[:port]" of an absolute address.
std::string originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  // The search starts behind "://", as its slashes would otherwise end the origin at once. With no
  // path, end is npos and the whole address is the origin.
  auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

// ---- one HTTP exchange -----------------------------------------------------

struct Answer {
  int status = 0;
  std::string body;
  std::string location;
};

// One request to send. The member order matters, because callers fill it by position and leave off
// the tail they don't need.
struct Call {
  std::string method;
  std::string url;
  std::vector<std::string> headers;
  std::string body;                 // sent unless content is set
  const Reader* content = nullptr;  // a PUT of size bytes streamed from here
  int64_t size = 0;
  std::size_t limit = kDriveLimit;
};

// What the callbacks of one exchange share through their user pointer. It lives on perform's
// stack, and the libcurl handle holds its address, so it must not move or end before the transfer
// does.
struct Transfer {
  Answer* answer;
  std::size_t limit;
  bool over = false;
  const Reader* content = nullptr;
  int64_t left = 0;
  std::exception_ptr readFailed;
  const core::Signal* stop = nullptr;
};

// Collects the body up to the limit. With a limit of 1,048,576 and 1,048,000 bytes held, a chunk
// of 1,000 adds 576 and sets over. Returning less than was offered makes libcurl stop with
// CURLE_WRITE_ERROR, which perform accepts when over is set.
size_t takeBody(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::size_t room = t->limit - std::min(t->limit, t->answer->body.size());
  if (len > room) {
    t->answer->body.append(p, room);
    t->over = true;
    return 0;  // the rest is not read; the answer stands as read so far
  }
  t->answer->body.append(p, len);
  return len;
}

// Called by libcurl once per header line, status lines included. Keeps only Location, matched
// without regard to case; the full length must be returned or the transfer fails.
size_t takeHeader(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(p, size * n);
  if (line.substr(0, 5) == "HTTP/") t->answer->location.clear();  // a new answer (after 100 Continue)
  auto colon = line.find(':');
  if (colon != std::string_view::npos && lower(std::string(line.substr(0, colon))) == "location") {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    t->answer->location = std::string(v);
  }
  return size * n;
}

// Streams the content; a C callback, so a reader's error is kept and the
// transfer aborted instead.
size_t giveContent(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Never asks the reader for more than the announced size, so content beyond it is left unread.
  // At zero left the return of 0 tells libcurl that the upload is complete.
  std::size_t want = std::min<int64_t>(static_cast<int64_t>(size * n), t->left);
  if (want == 0) return 0;
  try {
    std::size_t got = (*t->content)(buf, want);
    // A reader that ends early has to fail here: a plain 0 would look like a regular end although
    // fewer bytes than announced were sent.
    if (got == 0) throw core::IOError("the file ended before its size");
    t->left -= static_cast<int64_t>(got);
    return got;
  } catch (...) {
    t->readFailed = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

// Called regularly during the transfer; a non-zero answer makes libcurl give up with
// CURLE_ABORTED_BY_CALLBACK. This is how closing the stop signal ends a call already under way.
int stopCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<const Transfer*>(user);
  return t->stop && t->stop->closed() ? 1 : 0;
}

// Sends one request; OfflineError when no answer came.
Answer perform(const core::Signal& stop, const Call& q) {
  initCurlOnce();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) throw core::Error("google drive: no HTTP handle");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  curl_slist* list = nullptr;
  for (const std::string& line : q.headers) {
    // Appending returns the head of the list, the same pointer again after the first line. The
    // owner must let go before it is reset, or reset would free the list it is about to hold. On
    // failure the earlier lines still belong to headers and are freed by the throw.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) throw core::Error("google drive: out of memory");
    list = next;
    (void)headers.release();
    headers.reset(list);
  }
  Answer a;
  Transfer t{&a, q.limit};
  t.stop = &stop;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, q.url.c_str());
  // Plain http is needed for the loopback endpoints, which LoopbackBase accepts only with that
  // scheme.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Redirects are not followed, so the bearer token stays with the address asked. A 3xx answer
  // comes back as it is, and Drive calls treat it as a refusal.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which would not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kRequestSeconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, takeHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // Despite its name this switches the progress callback on; without it stopCheck would not be
  // called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopCheck);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (q.content) {
    t.content = q.content;
    t.left = q.size;
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(q.size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, giveContent);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
  } else if (q.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and does not copy the bytes, so the Call must stay unchanged
    // until perform returns. The explicit size spares libcurl from looking for a terminating zero.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, q.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(q.body.size()));
  } else if (q.method != "GET") {
    // Changes only the method word, so a DELETE goes out without a body.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, q.method.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  // The order of these checks decides the error. A failed reader also ends in
  // CURLE_ABORTED_BY_CALLBACK, so its own exception goes first; then a stop, and only then is
  // anything else taken as being offline. An answer cut at its limit passes, as its status line
  // has already arrived.
  if (t.readFailed) std::rethrow_exception(t.readFailed);
  if (rc == CURLE_ABORTED_BY_CALLBACK && stop.closed()) throw core::Error("google drive: the call was stopped");
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.over)) throw OfflineError(curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  a.status = static_cast<int>(status);
  return a;
}

// An error answer of Drive as the error callers tell apart.
[[noreturn]] void refusal(int status, const std::string& body) {
  std::string reason, msg;
  // A body that is no JSON leaves reason and message empty, and the status alone then decides.
  Json v = core::TryParseJson(body).value_or(Json());
  if (v.is_object() && v.contains("error") && v["error"].is_object()) {
    const Json& e = v["error"];
    msg = str(e, "message");
    if (e.contains("errors") && e["errors"].is_array() && !e["errors"].empty()) reason = str(e["errors"][0], "reason");
  }
  // A 401 means the access token was not accepted, whatever reason the body gives.
  if (status == 401) throw AccessRemovedError();
  // "quotaExceeded" by itself may concern something other than space, so it counts as a full Drive
  // only when the message mentions storage. Otherwise it stays a DriveError with its reason.
  if (reason == "storageQuotaExceeded" ||
      (reason == "quotaExceeded" && lower(msg).find("storage") != std::string::npos))
    throw FullError();
  throw DriveError(status, reason, msg);
}

std::string bearer(const std::string& access) { return "Authorization: Bearer " + access; }

}  // namespace

// ---- errors ------------------------------------------------------------------

DriveError::DriveError(int status, std::string reason, std::string msg)
    : ErrorKind(core::Format("google drive: %d %s %s", status, reason, msg)),
      status_(status),
      reason_(std::move(reason)),
      googleMsg_(std::move(msg)) {}

OfflineError::OfflineError(std::string_view cause) : ErrorKind(core::Format("%s: %s", kOfflineText, cause)) {}

// ---- settings ----------------------------------------------------------------

Endpoints GoogleEndpoints() {
  // The values fill Auth, Token, Revoke, API and Upload by position, so they must follow the order
  // in which Endpoints declares them.
  return {"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
          "https://oauth2.googleapis.com/revoke", "https://www.googleapis.com/drive/v3",
          "https://www.googleapis.com/upload/drive/v3"};
}

Endpoints EndpointsUnder(std::string_view base) {
  std::string b(base);
  return {b + "/o/oauth2/v2/auth", b + "/token", b + "/revoke", b + "/drive/v3", b + "/upload/drive/v3"};
}

std::optional<std::string> LoopbackBase(std::string_view setting) {
  std::string_view s = setting;
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  for (std::string_view host : {std::string_view("http://127.0.0.1:"), std::string_view("http://localhost:")}) {
    if (s.substr(0, host.size()) != host) continue;
    std::string_view port = s.substr(host.size());
    if (port.empty() || port.size() > 5) return std::nullopt;
    // With digits only, nothing can follow the port: neither a path nor an "@" that would turn the
    // loopback name into user info before another host. The limit of five digits also keeps atoi
    // within int.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    int n = std::atoi(std::string(port).c_str());
    if (n < 1 || n > 65535) return std::nullopt;
    return std::string(s);
  }
  return std::nullopt;
}

Config ConfigFromEnv() {
  Config c{ZLM_GOOGLE_CLIENT_ID, ZLM_GOOGLE_CLIENT_SECRET, GoogleEndpoints()};
  const char* base = std::getenv("ZLM_GOOGLE_BASE");
  // Without a base the id and secret settings are not looked at, and the same holds for an
  // unusable base below.
  if (!base || !*base) return c;
  std::optional<std::string> b = LoopbackBase(base);
  if (!b) {
    core::Logf("ZLM_GOOGLE_BASE %q is not a loopback address; Google's own addresses stay", std::string(base));
    return c;
  }
  c.At = EndpointsUnder(*b);
  if (const char* id = std::getenv("ZLM_GOOGLE_CLIENT_ID"); id && *id) c.ID = id;
  // Unlike an empty id, an empty secret counts: it clears the build's secret, and token then
  // leaves the field out.
  if (const char* secret = std::getenv("ZLM_GOOGLE_CLIENT_SECRET")) c.Secret = secret;
  return c;
}

std::shared_ptr<const Client> New(Config c) {
  if (c.ID.empty()) return nullptr;
  return std::make_shared<const Client>(std::move(c));
}

// ---- OAuth -------------------------------------------------------------------

std::string Verifier() { return base64URL(core::RandomBytes(32)); }

// Hashes the verifier's text, not the 32 bytes it was made from, because Google repeats the
// calculation on the text that Exchange sends. The 32-byte digest gives 43 characters.
std::string Challenge(std::string_view verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  return base64URL(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

Client::Client(Config c) : c_(std::move(c)) { initCurlOnce(); }

// Only builds the address and sends nothing. The caller must keep the verifier and redirect and
// hand the same ones to Exchange. Offline access with a forced consent page asks Google for a
// refresh token even if the owner agreed before, and Exchange fails without one.
std::string Client::SignInURL(std::string_view redirect, std::string_view state, std::string_view verifier) const {
  return c_.At.Auth + "?" +
         formEncode({{"access_type", "offline"},
                     {"client_id", c_.ID},
                     {"code_challenge", Challenge(verifier)},
                     {"code_challenge_method", "S256"},
                     {"prompt", "consent"},
                     {"redirect_uri", std::string(redirect)},
                     {"response_type", "code"},
                     {"scope", std::string(kScope)},
                     {"state", std::string(state)}});
}

// Adds the client's own fields to those of the grant and posts the form. Success takes both status
// 200 and an access token; anything else throws.
Client::TokenReply Client::token(const core::Signal& stop, Fields fields) const {
  fields.emplace_back("client_id", c_.ID);
  if (!c_.Secret.empty()) fields.emplace_back("client_secret", c_.Secret);
  Answer a = perform(stop, {"POST",
                            c_.At.Token,
                            {"Content-Type: application/x-www-form-urlencoded"},
                            formEncode(std::move(fields)),
                            nullptr,
                            0,
                            kTokenLimit});
  Json v = core::TryParseJson(a.body).value_or(Json());
  const std::string err = str(v, "error");
  // Checked before the status, since Google sends this error with a 400. It also stands for an
  // authorization code that is expired or already used, so Exchange can throw AccessRemovedError
  // for a sign-in that never finished.
  if (err == "invalid_grant") throw AccessRemovedError();
  TokenReply r{str(v, "access_token"), str(v, "refresh_token"), str(v, "scope")};
  if (a.status == 200 && !r.Access.empty()) return r;
  throw DriveError(a.status, err, str(v, "error_description"));
}

std::string Client::Exchange(const core::Signal& stop, std::string_view code, std::string_view verifier,
                             std::string_view redirect) const {
  TokenReply r = token(stop, {{"grant_type", "authorization_code"},
                              {"code", std::string(code)},
                              {"code_verifier", std::string(verifier)},
                              {"redirect_uri", std::string(redirect)}});
  // The access token alone would not do, because only the refresh token is handed back for
  // keeping.
  if (r.Refresh.empty()) throw DriveError(200, "no_refresh_token", "");
  // OAuth lets a server leave the scope out when it granted what was asked, so an empty one
  // passes.
  if (!r.Scope.empty()) {
    // The granted scopes, blank-separated: drive.file must be one of them.
    bool granted = false;
    // Compares whole words, so a longer scope that merely contains the wanted one does not count.
    // For "openid X" the first round takes positions 0 to 5 and the second starts at 7.
    std::size_t i = 0;
    while (i < r.Scope.size()) {
      std::size_t j = r.Scope.find(' ', i);
      if (j == std::string::npos) j = r.Scope.size();
      granted = granted || std::string_view(r.Scope).substr(i, j - i) == kScope;
      i = j + 1;
    }
    if (!granted) throw AccessRemovedError();
  }
  return r.Refresh;
}

// Costs one request to the token endpoint. The returned Drive points to this Client, which must
// outlive it, and keeps the one access token for its whole life; a 401 on a later call is thrown
// as AccessRemovedError.
Drive Client::Open(const core::Signal& stop, std::string_view refresh) const {
  TokenReply r = token(stop, {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh)}});
  return Drive(*this, r.Access);
}

// The status is ignored, so a token Google no longer knows raises nothing. Being offline or
// stopped still throws out of perform.
void Client::Revoke(const core::Signal& stop, std::string_view tok) const {
  (void)perform(stop, {"POST",
                       c_.At.Revoke,
                       {"Content-Type: application/x-www-form-urlencoded"},
                       formEncode({{"token", std::string(tok)}}),
                       nullptr,
                       0,
                       kTokenLimit});
}

// ---- Drive -------------------------------------------------------------------

namespace {

// One authorised Drive call; the answer's JSON when the status is below 300.
Json driveCall(const core::Signal& stop, const std::string& access, const std::string& method, const std::string& url,
               const Json* body, bool wantResult) {
  Call q{method, url, {bearer(access)}};
  if (body) {
    q.body = body->dump();
    q.headers.push_back("Content-Type: application/json; charset=UTF-8");
  } else if (method == "POST") {
    q.headers.push_back("Content-Type: application/json; charset=UTF-8");
  }
  Answer a = perform(stop, q);
  if (a.status > 299) refusal(a.status, a.body);
  // A successful DELETE has an empty body, which the parser below would reject.
  if (!wantResult) return Json();
  try {
    return core::ParseJson(a.body);
  } catch (const std::exception& e) {
    throw DriveError(a.status, "bad_reply", e.what());
  }
}

}  // namespace

// Drive's about call demands an explicit fields parameter. The result is empty when the answer
// carries no address.
std::string Drive::Email(const core::Signal& stop) const {
  Json v = driveCall(stop, access_, "GET", c_->c_.At.API + "/about?fields=user(emailAddress)", nullptr, true);
  return v.is_object() && v.contains("user") ? str(v["user"], "emailAddress") : "";
}

bool Drive::Exists(const core::Signal& stop, const std::string& id) const {
  if (id.empty()) return false;
  try {
    Json v = driveCall(stop, access_, "GET", c_->c_.At.API + "/files/" + pathEscape(id) + "?fields=id,trashed", nullptr,
                       true);
    // A missing or odd "trashed" counts as not in the bin.
    return !(v.is_object() && v.contains("trashed") && v["trashed"].is_boolean() && v["trashed"].get<bool>());
  } catch (const DriveError& e) {
    // Only a 404 means the file is gone. Other errors go on to the caller; otherwise Folder would
    // make a second folder after a passing fault.
    if (e.status() == 404) return false;
    throw;
  }
}

// Goes by id alone and does not search by name, so an empty id makes a new folder even beside one
// of the same name. The caller should keep the returned id, which may differ from the one passed
// in.
std::string Drive::Folder(const core::Signal& stop, const std::string& id, const std::string& name) const {
  if (Exists(stop, id)) return id;
  Json body{{"mimeType", kFolderMime}, {"name", name}};
  Json v = driveCall(stop, access_, "POST", c_->c_.At.API + "/files?fields=id", &body, true);
  std::string made = str(v, "id");
  // The status is given as 200 because driveCall hands back only the JSON of a successful answer.
  if (made.empty()) throw DriveError(200, "bad_reply", "no folder id");
  return made;
}

// Works in two steps: a POST announces name, type, parent folder and size, and its Location header
// names the address for a single PUT of the content. The reader must deliver exactly size bytes; a
// shorter one ends in an IOError.
std::string Drive::Upload(const core::Signal& stop, const std::string& folder, const std::string& name,
                          const std::string& mime, const Reader& content, int64_t size) const {
  Json meta{{"mimeType", mime}, {"name", name}, {"parents", Json::array({folder})}};
  Call start{"POST",
             c_->c_.At.Upload + "/files?uploadType=resumable&fields=id",
             {bearer(access_), "Content-Type: application/json; charset=UTF-8", "X-Upload-Content-Type: " + mime,
              "X-Upload-Content-Length: " + std::to_string(size)},
             meta.dump()};
  Answer a = perform(stop, start);
  if (a.status > 299) refusal(a.status, a.body);
  if (a.location.empty()) throw DriveError(a.status, "no_upload_url", "");
  // The content and the token go only where the upload was started.
  if (originOf(a.location) != originOf(c_->c_.At.Upload)) throw DriveError(a.status, "bad_upload_url", "");
  // "Expect:" with no value removes the header libcurl may add to larger uploads, so the content
  // goes out without waiting for a 100 Continue.
  Call put{"PUT", a.location, {bearer(access_), "Content-Type: " + mime, "Expect:"}, "", &content, size};
  Answer done = perform(stop, put);
  if (done.status > 299) refusal(done.status, done.body);
  Json v = core::TryParseJson(done.body).value_or(Json());
  std::string id = str(v, "id");
  // The id is the proof of success; a good status without one is still thrown as an error.
  if (id.empty()) throw DriveError(done.status, "bad_reply", "no file id");
  return id;
}

std::vector<File> Drive::List(const core::Signal& stop, const std::string& folder) const {
  std::string escaped;
  for (char c : folder) {
    if (c == '\'')
      escaped += "\\'";
    else
      escaped += c;
  }
  std::string q = formEncode({{"fields", "files(id,name,createdTime,size)"},
                              {"orderBy", "createdTime desc"},
                              {"pageSize", "200"},
                              {"q", "'" + escaped + "' in parents and trashed = false"}});
  Json v = driveCall(stop, access_, "GET", c_->c_.At.API + "/files?" + q, nullptr, true);
  std::vector<File> out;
  // An answer without a files array gives an empty list, just like an empty folder.
  if (!v.is_object() || !v.contains("files") || !v["files"].is_array()) return out;
  for (const Json& f : v["files"]) {
    File file{str(f, "id"), str(f, "name"), str(f, "createdTime"), str(f, "size")};
    if (f.is_object() && f.contains("trashed") && f["trashed"].is_boolean()) file.Trashed = f["trashed"].get<bool>();
    out.push_back(std::move(file));
  }
  return out;
}

// Drive's delete skips the bin, so the file cannot be brought back. Treating 404 as success lets a
// caller repeat a delete that was cut off.
void Drive::Delete(const core::Signal& stop, const std::string& id) const {
  try {
    (void)driveCall(stop, access_, "DELETE", c_->c_.At.API + "/files/" + pathEscape(id), nullptr, false);
  } catch (const DriveError& e) {
    if (e.status() != 404) throw;
  }
}

// ---- sealing -----------------------------------------------------------------

namespace {

// Marks the format of a sealed token. Behind it comes the Base64 of nonce, ciphertext and tag, in
// that order; sealing and unsealing must agree on the order and on both lengths.
constexpr std::string_view kSealPrefix = "g1.";
constexpr std::size_t kNonce = 12, kTag = 16;

// Derives the AES-256 key as HMAC-SHA256 of a fixed text under the data key, so the data key
// itself never encrypts a token. Changing the text would make every stored token unreadable.
std::string sealKey(std::string_view dataKey) {
  static constexpr std::string_view kUse = "zelmora google drive refresh token";
  unsigned char out[32];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), dataKey.data(), static_cast<int>(dataKey.size()),
            reinterpret_cast<const unsigned char*>(kUse.data()), kUse.size(), out, &len) ||
      len != sizeof out)
    throw core::InternalError("google drive: deriving the token key failed");
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// Frees the OpenSSL context on each way out, exceptions included. p is null when allocation fails,
// so users test it first.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

std::string SealToken(std::string_view dataKey, std::string_view tok) {
  const std::string key = sealKey(dataKey);
  // A fresh nonce for every sealing, since GCM loses its protection if one repeats under the same
  // key. Sealing one token twice therefore gives two different texts.
  const std::string nonce = core::RandomBytes(kNonce);
  CipherCtx ctx;
  // GCM adds no padding, so the ciphertext is as long as the token. A token of 100 bytes makes 12
  // + 100 + 16 = 128 bytes before Base64.
  std::string ct(tok.size(), '\0');
  unsigned char tag[kTag];
  int n = 0, fin = 0;
  auto* u = reinterpret_cast<unsigned char*>(ct.data());
  // The order is fixed: choose the cipher, set the nonce length, then give key and nonce. The tag
  // exists only after the final step.
  if (!ctx.p || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.p, u, &n, reinterpret_cast<const unsigned char*>(tok.data()),
                        static_cast<int>(tok.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, u + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag) != 1)
    throw core::InternalError("google drive: sealing the token failed");
  return std::string(kSealPrefix) +
         core::Base64Encode(nonce + ct + std::string(reinterpret_cast<const char*>(tag), kTag));
}

std::string UnsealToken(std::string_view dataKey, std::string_view sealed) {
  std::string raw;
  // The length check must come before the subtraction below, which would wrap round for fewer than
  // 28 bytes. Exactly 28 bytes stand for an empty token.
  if (sealed.substr(0, kSealPrefix.size()) != kSealPrefix ||
      !core::Base64Decode(sealed.substr(kSealPrefix.size()), raw) || raw.size() < kNonce + kTag)
    throw core::WrongKeyError("google drive: the stored token is not sealed");
  const std::string key = sealKey(dataKey);
  const std::size_t len = raw.size() - kNonce - kTag;
  std::string plain(len, '\0');
  CipherCtx ctx;
  int n = 0, fin = 0;
  auto* u = reinterpret_cast<unsigned char*>(plain.data());
  auto* r = reinterpret_cast<unsigned char*>(raw.data());
  // The tag is set before the final step, which compares it. Until that succeeds the decrypted
  // bytes are unproven, so plain is returned only afterwards. A wrong key and altered bytes look
  // the same here and give the same error.
  if (!ctx.p || EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), r) != 1 ||
      EVP_DecryptUpdate(ctx.p, u, &n, r + kNonce, static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), r + kNonce + len) != 1 ||
      EVP_DecryptFinal_ex(ctx.p, u + n, &fin) != 1)
    throw core::WrongKeyError("google drive: the stored token does not open with this key");
  return plain;
}

}  // namespace zlm::gdrive
