#pragma once
// A fake of Google's OAuth 2.0 service and of the Drive v3 API on 127.0.0.1,
// under the paths the ZLM_GOOGLE_BASE setting puts them: an authorization
// step that hands out a code bound to the PKCE challenge, the token endpoint
// (the code exchange checks the verifier against that challenge, the client
// id and secret and the redirect address; a code works once), refresh,
// revoke, and a Drive of one account holding folders and files: about,
// get, create folder, list (one parent, not in the bin, newest first),
// delete, and resumable uploads whose file appears only when the whole
// content arrived. A test can queue refusals, interrupt an upload half way,
// leave out the upload address and see every call.
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "http/listener.h"

namespace zlm::testing {

class FakeGoogle {
 public:
  struct StoredFile {
    std::string ID, Name, Parent, Mime, Created, Content;
    bool Trashed = false;
  };
  struct Refusal {
    int Status = 0;
    std::string Reason, Message;
  };

  FakeGoogle(std::string clientID = "zelmora-test-client", std::string secret = "shh-client-secret")
      : clientID_(std::move(clientID)), secret_(std::move(secret)) {
    listener_ =
        http::Listener::listen("127.0.0.1:0", [this](http::Request& q, http::ResponseWriter& w) { serve(q, w); });
    listener_->start();
  }
  ~FakeGoogle() { listener_->shutdown(); }
  FakeGoogle(const FakeGoogle&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_->port()); }
  const std::string& clientID() const { return clientID_; }
  const std::string& secret() const { return secret_; }

  // The signed-in account's address (the next consent's).
  void setEmail(std::string e) {
    std::lock_guard lk(mu_);
    email_ = std::move(e);
  }
  // The scope the next code exchange answers (the asked one when unset).
  void grantScope(std::optional<std::string> scope) {
    std::lock_guard lk(mu_);
    scope_ = std::move(scope);
  }
  void omitRefreshToken(bool on) {
    std::lock_guard lk(mu_);
    noRefresh_ = on;
  }

  // The owner consents on the sign-in page at url: answers the code Google
  // sends back with the state, bound to the page's challenge and redirect.
  // Empty when the page's parameters are not what an S256 sign-in sends.
  struct Consent {
    std::string Code, State, Redirect;
  };
  Consent approve(const std::string& url) {
    http::Request q = http::Request::make("GET", url.substr(url.find("/o/oauth2")));
    std::lock_guard lk(mu_);
    if (q.queryValue("client_id") != clientID_ || q.queryValue("code_challenge_method") != "S256" ||
        q.queryValue("response_type") != "code" || q.queryValue("access_type") != "offline" ||
        q.queryValue("scope") != "https://www.googleapis.com/auth/drive.file" ||
        q.queryValue("code_challenge").size() != 43)
      return {};
    std::string code = "code-" + std::to_string(++seq_);
    codes_[code] = {q.queryValue("code_challenge"), q.queryValue("redirect_uri"), email_};
    return {code, q.queryValue("state"), q.queryValue("redirect_uri")};
  }

  // Every refresh token stops working, as when the owner removes the app.
  void revokeAll() {
    std::lock_guard lk(mu_);
    for (auto& [tok, g] : grants_) g.Revoked = true;
  }
  std::vector<std::string> revoked() const {
    std::lock_guard lk(mu_);
    return revokedTokens_;
  }
  // Refresh tokens handed out, in order.
  std::vector<std::string> refreshTokens() const {
    std::lock_guard lk(mu_);
    return issued_;
  }

  // The next Drive calls (not the token endpoint) answer these refusals.
  void refuseNext(Refusal r) {
    std::lock_guard lk(mu_);
    refusals_.push_back(std::move(r));
  }
  // The next upload's content is cut off half way: the session never
  // completes and no file is made.
  void interruptNextUpload() {
    std::lock_guard lk(mu_);
    interrupt_ = true;
  }
  // The next upload start answers without its Location header.
  void dropNextLocation() {
    std::lock_guard lk(mu_);
    noLocation_ = true;
  }

  // A file put straight into Drive, made after every file before it.
  std::string addFile(const std::string& parent, const std::string& name, const std::string& content = "x") {
    std::lock_guard lk(mu_);
    return makeFile(parent, name, "application/octet-stream", content);
  }
  void trash(const std::string& id) {
    std::lock_guard lk(mu_);
    files_.at(id).Trashed = true;
  }
  void remove(const std::string& id) {
    std::lock_guard lk(mu_);
    files_.erase(id);
  }
  std::optional<StoredFile> file(const std::string& id) const {
    std::lock_guard lk(mu_);
    auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  // The files of a parent not in the bin, oldest first.
  std::vector<StoredFile> filesIn(const std::string& parent) const {
    std::lock_guard lk(mu_);
    std::vector<StoredFile> out;
    for (const auto& [id, f] : files_)
      if (f.Parent == parent && !f.Trashed) out.push_back(f);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Created < b.Created; });
    return out;
  }
  std::vector<StoredFile> folders() const {
    std::lock_guard lk(mu_);
    std::vector<StoredFile> out;
    for (const auto& [id, f] : files_)
      if (f.Mime == "application/vnd.google-apps.folder") out.push_back(f);
    return out;
  }
  // Uploads started and not finished.
  int openSessions() const {
    std::lock_guard lk(mu_);
    return static_cast<int>(sessions_.size());
  }
  // "METHOD path" of every call, in order.
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::string lastListQuery() const {
    std::lock_guard lk(mu_);
    return lastQ_;
  }
  // Every body the token and revoke endpoints got.
  std::vector<std::string> tokenBodies() const {
    std::lock_guard lk(mu_);
    return tokenBodies_;
  }

  static std::string challengeOf(const std::string& verifier) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
    std::string s = core::Base64Encode(std::string(reinterpret_cast<const char*>(d), sizeof d));
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
  }

 private:
  struct PendingCode {
    std::string Challenge, Redirect, Email;
  };
  struct Grant {
    std::string Email;
    bool Revoked = false;
  };
  struct Session {
    std::string Name, Parent, Mime;
    int64_t Size = 0;
  };

  static void reply(http::ResponseWriter& w, int status, const nlohmann::json& v) {
    w.header().set("Content-Type", "application/json; charset=UTF-8");
    w.writeHeader(status);
    w.write(v.dump());
  }
  static void googleError(http::ResponseWriter& w, int status, const std::string& reason, const std::string& msg) {
    nlohmann::json errs = nlohmann::json::array();
    if (!reason.empty()) errs.push_back({{"reason", reason}, {"message", msg}});
    reply(w, status, {{"error", {{"code", status}, {"message", msg}, {"errors", errs}}}});
  }
  static std::map<std::string, std::string> form(const std::string& body) {
    http::Request q = http::Request::make("GET", "/?" + body);
    std::map<std::string, std::string> out;
    for (const char* k : {"grant_type", "code", "code_verifier", "redirect_uri", "client_id", "client_secret",
                          "refresh_token", "token"})
      if (q.hasQuery(k)) out[k] = q.queryValue(k);
    return out;
  }
  std::string nextTime() {
    std::time_t t = 1796000000 + seq_;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
  }
  std::string makeFile(const std::string& parent, const std::string& name, const std::string& mime,
                       const std::string& content) {
    ++seq_;
    std::string id = "f" + std::to_string(seq_) + "x";
    files_[id] = {id, name, parent, mime, nextTime(), content};
    return id;
  }

  void token(const std::string& body, http::ResponseWriter& w) {
    tokenBodies_.push_back(body);
    auto f = form(body);
    if (f["client_id"] != clientID_ || f["client_secret"] != secret_)
      return reply(w, 401, {{"error", "invalid_client"}, {"error_description", "The OAuth client was not found."}});
    if (f["grant_type"] == "authorization_code") {
      auto it = codes_.find(f["code"]);
      if (it == codes_.end()) return reply(w, 400, {{"error", "invalid_grant"}, {"error_description", "Bad code"}});
      PendingCode pc = it->second;
      codes_.erase(it);  // a code works once
      if (pc.Redirect != f["redirect_uri"])
        return reply(w, 400, {{"error", "redirect_uri_mismatch"}, {"error_description", "Bad redirect"}});
      if (challengeOf(f["code_verifier"]) != pc.Challenge)
        return reply(w, 400, {{"error", "invalid_grant"}, {"error_description", "Missing code verifier."}});
      std::string refresh = "1//refresh-" + std::to_string(++seq_);
      grants_[refresh] = {pc.Email};
      issued_.push_back(refresh);
      std::string access = "ya29.access-" + std::to_string(++seq_);
      access_[access] = refresh;
      nlohmann::json out{{"access_token", access},
                         {"expires_in", 3599},
                         {"scope", scope_.value_or("https://www.googleapis.com/auth/drive.file")},
                         {"token_type", "Bearer"}};
      if (!noRefresh_) out["refresh_token"] = refresh;
      return reply(w, 200, out);
    }
    if (f["grant_type"] == "refresh_token") {
      auto it = grants_.find(f["refresh_token"]);
      if (it == grants_.end() || it->second.Revoked)
        return reply(w, 400, {{"error", "invalid_grant"}, {"error_description", "Token has been expired or revoked."}});
      std::string access = "ya29.access-" + std::to_string(++seq_);
      access_[access] = it->first;
      return reply(w, 200, {{"access_token", access}, {"expires_in", 3599}, {"token_type", "Bearer"}});
    }
    reply(w, 400, {{"error", "unsupported_grant_type"}, {"error_description", "Invalid grant_type"}});
  }

  void serve(http::Request& q, http::ResponseWriter& w) {
    std::unique_lock lk(mu_);
    calls_.push_back(q.method + " " + q.path);
    if (q.method == "POST" && q.path == "/token") {
      lk.unlock();
      std::string body = q.readBody(1 << 20);
      lk.lock();
      return token(body, w);
    }
    if (q.method == "POST" && q.path == "/revoke") {
      lk.unlock();
      std::string body = q.readBody(1 << 20);
      lk.lock();
      tokenBodies_.push_back(body);
      std::string tok = form(body)["token"];
      revokedTokens_.push_back(tok);
      if (auto it = grants_.find(tok); it != grants_.end()) it->second.Revoked = true;
      return reply(w, 200, nlohmann::json::object());
    }
    // Drive: a live access token first.
    std::string auth = q.headers.get("Authorization");
    auto at = access_.find(auth.size() > 7 ? auth.substr(7) : "");
    if (auth.rfind("Bearer ", 0) != 0 || at == access_.end() || grants_[at->second].Revoked)
      return googleError(w, 401, "authError", "Invalid Credentials");
    const std::string email = grants_[at->second].Email;
    if (!refusals_.empty() && q.path.rfind("/drive/v3/about", 0) != 0) {
      Refusal r = refusals_.front();
      refusals_.erase(refusals_.begin());
      return googleError(w, r.Status, r.Reason, r.Message);
    }
    if (q.method == "GET" && q.path == "/drive/v3/about") return reply(w, 200, {{"user", {{"emailAddress", email}}}});
    const std::string filesPrefix = "/drive/v3/files/";
    if (q.path.rfind(filesPrefix, 0) == 0) {
      std::string id = q.path.substr(filesPrefix.size());
      auto it = files_.find(id);
      if (it == files_.end()) return googleError(w, 404, "notFound", "File not found: " + id + ".");
      if (q.method == "GET") return reply(w, 200, {{"id", id}, {"trashed", it->second.Trashed}});
      if (q.method == "DELETE") {
        files_.erase(it);
        w.writeHeader(204);
        return;
      }
    }
    if (q.path == "/drive/v3/files" && q.method == "POST") {
      lk.unlock();
      auto in = nlohmann::json::parse(q.readBody(1 << 20), nullptr, false);
      lk.lock();
      if (!in.is_object() || in.value("mimeType", "") != "application/vnd.google-apps.folder")
        return googleError(w, 400, "badRequest", "Only folders are made here");
      return reply(w, 200, {{"id", makeFile("root", in.value("name", ""), in.value("mimeType", ""), "")}});
    }
    if (q.path == "/drive/v3/files" && q.method == "GET") {
      lastQ_ = q.queryValue("q");
      const std::string tail = "' in parents and trashed = false";
      if (lastQ_.size() < tail.size() + 1 || lastQ_[0] != '\'' ||
          lastQ_.compare(lastQ_.size() - tail.size(), tail.size(), tail) != 0 ||
          q.queryValue("orderBy") != "createdTime desc" || q.queryValue("pageSize") != "200")
        return googleError(w, 400, "invalid", "Invalid Value");
      std::string parent, raw = lastQ_.substr(1, lastQ_.size() - tail.size() - 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        parent += raw[i];
      }
      std::vector<const StoredFile*> in;
      for (const auto& [id, f] : files_)
        if (f.Parent == parent && !f.Trashed) in.push_back(&f);
      std::sort(in.begin(), in.end(), [](auto* a, auto* b) { return a->Created > b->Created; });
      nlohmann::json list = nlohmann::json::array();
      for (std::size_t i = 0; i < in.size() && i < 200; ++i)
        list.push_back({{"id", in[i]->ID},
                        {"name", in[i]->Name},
                        {"createdTime", in[i]->Created},
                        {"size", std::to_string(in[i]->Content.size())}});
      return reply(w, 200, {{"files", list}});
    }
    if (q.path == "/upload/drive/v3/files" && q.method == "POST") {
      if (q.queryValue("uploadType") != "resumable") return googleError(w, 400, "badRequest", "Bad upload type");
      lk.unlock();
      auto in = nlohmann::json::parse(q.readBody(1 << 20), nullptr, false);
      lk.lock();
      Session s;
      s.Mime = q.headers.get("X-Upload-Content-Type");
      try {
        s.Size = std::stoll(q.headers.get("X-Upload-Content-Length"));
      } catch (const std::exception&) {
        return googleError(w, 400, "badRequest", "No content length");
      }
      if (!in.is_object() || !in.contains("parents") || !in["parents"].is_array() || in["parents"].size() != 1 ||
          in.value("mimeType", "") != s.Mime)
        return googleError(w, 400, "badRequest", "Bad metadata");
      s.Name = in.value("name", "");
      s.Parent = in["parents"][0].get<std::string>();
      if (!files_.count(s.Parent)) return googleError(w, 404, "notFound", "File not found: " + s.Parent + ".");
      std::string sid = "up" + std::to_string(++seq_);
      sessions_[sid] = s;
      if (noLocation_) {
        noLocation_ = false;
      } else {
        w.header().set("Location", base() + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + sid);
      }
      w.writeHeader(200);
      return;
    }
    if (q.path == "/upload/drive/v3/files" && q.method == "PUT") {
      auto it = sessions_.find(q.queryValue("upload_id"));
      if (it == sessions_.end()) return googleError(w, 404, "notFound", "No such upload");
      Session s = it->second;
      bool cut = interrupt_;
      interrupt_ = false;
      lk.unlock();
      bool over = false;
      std::string got =
          q.readBodyPrefix(cut ? static_cast<std::size_t>(s.Size / 2) : static_cast<std::size_t>(s.Size) + 1, over);
      lk.lock();
      // A cut-off or short content completes nothing: the session stays open.
      if (cut) return googleError(w, 503, "backendError", "The upload was interrupted");
      if (over || static_cast<int64_t>(got.size()) != s.Size || q.headers.get("Content-Type") != s.Mime)
        return googleError(w, 400, "badContent", "The content does not match the upload");
      sessions_.erase(it);
      return reply(w, 200, {{"id", makeFile(s.Parent, s.Name, s.Mime, got)}});
    }
    googleError(w, 404, "notFound", "Not found");
  }

  std::string clientID_, secret_;
  mutable std::mutex mu_;
  std::unique_ptr<http::Listener> listener_;
  std::string email_ = "owner@example.com";
  std::optional<std::string> scope_;
  bool noRefresh_ = false, interrupt_ = false, noLocation_ = false;
  int seq_ = 0;
  std::map<std::string, PendingCode> codes_;
  std::map<std::string, Grant> grants_;
  std::map<std::string, std::string> access_;  // access token -> refresh token
  std::map<std::string, StoredFile> files_;
  std::map<std::string, Session> sessions_;
  std::vector<Refusal> refusals_;
  std::vector<std::string> calls_, revokedTokens_, issued_, tokenBodies_;
  std::string lastQ_;
};

}  // namespace zlm::testing
