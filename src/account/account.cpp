#include "account/account.h"

#include <nlohmann/json.hpp>

#include "account/web.h"
#include "core/json.h"
#include "core/base64.h"
#include "core/fields.h"
#include "core/files.h"
#include "core/fmt.h"
#include "core/log.h"
#include "core/random.h"

namespace zlm::account {

namespace {

using core::Json;

[[noreturn]] void notProper() { throw ManagerError(502, std::string(kNotProper), "server"); }

// A path segment with every byte outside the unreserved set percent-encoded.
std::string escapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A text member: absent or null reads as empty; any other type is an answer
// that cannot be read.
std::string TextOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (!it->is_string()) notProper();
  return it->get<std::string>();
}

Json parseAnswer(std::string_view body) {
  std::optional<Json> v = core::TryParseJson(body);
  if (!v) notProper();
  return std::move(*v);
}

std::string recordPath(const std::string& dataDir) { return dataDir + "/account.json"; }

}  // namespace

Service::Service(std::string edition, std::string server, std::string dataDir, std::string version)
    : edition_(std::move(edition)), base_(std::move(server)), dataDir_(std::move(dataDir)),
      version_(std::move(version)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  if (dataDir_.empty()) return;
  try {
    std::string text;
    if (!core::ReadFile(recordPath(dataDir_), text)) return;
    Json rec = core::TryParseJson(text).value_or(Json());
    if (!rec.is_object()) return;
    if (auto it = rec.find("install"); it != rec.end() && it->is_string()) install_ = it->get<std::string>();
    if (auto it = rec.find("customer"); it != rec.end() && it->is_number_integer()) customer_ = it->get<int64_t>();
  } catch (const std::exception& e) {
    core::Logf("reading the account record: %v", e);
  }
}

Status Service::status() const {
  std::lock_guard lk(mu_);
  return Status{customer_};
}

Json Service::credentials() {
  std::lock_guard lk(mu_);
  if (install_.empty()) {
    install_ = core::RandomHex(16);
    if (!dataDir_.empty()) {
      try {
        core::WriteFileAtomic(recordPath(dataDir_),
                              core::DumpJson(Json{{"install", install_}, {"customer", customer_}}), 0600);
      } catch (const std::exception& e) {
        // The id serves this run; the next start makes another.
        core::Logf("keeping the account record: %v", e);
      }
    }
  }
  return Json{{"install", install_}, {"edition", edition_}};
}

void Service::noteCustomer(std::string_view body) {
  if (body.find("\"customer\"") == std::string_view::npos) return;
  Json v = core::TryParseJson(body).value_or(Json());
  if (!v.is_object()) return;
  auto it = v.find("customer");
  if (it == v.end() || !it->is_number_integer() || it->get<int64_t>() <= 0) return;
  int64_t n = it->get<int64_t>();
  std::lock_guard lk(mu_);
  if (n == customer_) return;
  customer_ = n;
  if (dataDir_.empty()) return;
  try {
    core::WriteFileAtomic(recordPath(dataDir_), core::DumpJson(Json{{"install", install_}, {"customer", customer_}}),
                          0600);
  } catch (const std::exception& e) {
    core::Logf("keeping the account record: %v", e);
  }
}

std::string Service::call(const core::Signal& done, const std::string& method, const std::string& path,
                          const Json* request) {
  std::string sent;
  if (request) sent = request->dump();
  auto c = NewCurl(base_ + path, "Zelmora/" + version_, kCallSeconds, &done);
  struct curl_slist* hs = nullptr;
  if (request) hs = curl_slist_append(hs, "Content-Type: application/json");
  hs = curl_slist_append(hs, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(hs, curl_slist_free_all);
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
  if (method == "POST" || request) {
    curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, sent.data());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
  }
  if (method != "GET" && method != "POST") curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  struct Sink {
    std::string body;
    bool cut = false;
  } sink;
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* self) -> size_t {
    auto* s = static_cast<Sink*>(self);
    size_t len = size * n;
    size_t room = kAnswerLimit - s->body.size();
    if (len > room) {
      // Nothing past the limit is read.
      s->body.append(p, room);
      s->cut = true;
      return 0;
    }
    s->body.append(p, len);
    return len;
  });
  char errBuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errBuf);
  CURLcode rc = curl_easy_perform(c.get());
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) throw UnreachableError(CurlFailure(rc, errBuf));
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 400) {
    noteCustomer(sink.body);
    return std::move(sink.body);
  }
  Json e = core::TryParseJson(sink.body).value_or(Json());
  if (e.is_object()) {
    auto msg = e.find("error");
    if (msg != e.end() && msg->is_string() && !msg->get<std::string>().empty()) {
      auto code = e.find("code");
      std::string codeText = code != e.end() && code->is_string() ? code->get<std::string>() : "";
      throw ManagerError(static_cast<int>(status), msg->get<std::string>(), codeText);
    }
  }
  throw ManagerError(502,
                     core::Format("The Zelmora server did not answer properly (%d). Please try again later.",
                                  static_cast<int>(status)),
                     "server");
}

Json Service::callJson(const core::Signal& done, const std::string& path, const Json& request) {
  return parseAnswer(call(done, "POST", path, &request));
}

void Service::DepositKey(const core::Signal& done, const std::string& keyID, const std::string& key) {
  Json req = credentials();
  req["keyId"] = keyID;
  if (!key.empty()) req["key"] = core::Base64Encode(key);
  call(done, "POST", "/api/v1/keys/deposit", &req);
}

std::string Service::FetchKey(const core::Signal& done, const std::string& keyID) {
  Json req = credentials();
  req["keyId"] = keyID;
  Json ans = callJson(done, "/api/v1/keys/fetch", req);
  if (!ans.is_object()) notProper();
  std::string key;
  if (!core::Base64Decode(TextOf(ans, "key"), key) || key.size() != 32) notProper();
  return key;
}

std::string Service::SendRestoreCode(const core::Signal& done, int64_t customer, const std::string& keyID) {
  Json req = credentials();
  req["customer"] = customer;
  req["keyId"] = keyID;
  Json ans = callJson(done, "/api/v1/keys/code", req);
  if (!ans.is_object()) notProper();
  return TextOf(ans, "email");
}

void Service::CheckRestoreCode(const core::Signal& done, const std::string& code) {
  Json req = credentials();
  req["code"] = code;
  call(done, "POST", "/api/v1/keys/verify", &req);
}

RelaySession Service::RelayHello(const core::Signal& done) {
  Json ans = callJson(done, "/api/v1/relay/hello", credentials());
  if (!ans.is_object()) notProper();
  RelaySession s;
  s.Token = TextOf(ans, "token");
  s.Relay = TextOf(ans, "relay");
  s.URL = TextOf(ans, "url");
  s.Code = TextOf(ans, "code");
  s.Until = TextOf(ans, "until");
  if (auto it = ans.find("expires"); it != ans.end() && !it->is_null()) {
    if (!it->is_number_integer()) notProper();
    s.Expires = it->get<int64_t>();
  }
  if (s.Token.empty() || s.Relay.empty() || s.URL.empty()) notProper();
  // The relay receives the bearer token and every phone's cookies and data:
  // only over https, or plain http to this computer, as the account server.
  if (!ServerURL(s.Relay)) notProper();
  return s;
}

std::string Service::Support(const core::Signal& done, const std::string& action, const SupportInput& in) {
  static const core::FieldTable<SupportInput> fields{
      core::Field("id", &SupportInput::ID).omitEmpty(),
      core::Field("topic", &SupportInput::Topic).omitEmpty(),
      core::Field("body", &SupportInput::Body).omitEmpty(),
      core::Field("phone", &SupportInput::Phone).omitEmpty(),
  };
  Json req = credentials();
  fields.Write(in, req);
  std::string body = call(done, "POST", "/api/v1/support/" + escapeSegment(action), &req);
  Json ans = parseAnswer(body);
  if (ans.is_object()) {
    auto it = ans.find("payUrl");
    if (it != ans.end() && it->is_string() && it->get<std::string>().rfind("/pay/", 0) == 0) {
      try {
        *it = base_ + it->get<std::string>();
        return core::DumpJson(ans);
      } catch (const std::exception&) {
        // The answer goes on as received.
      }
    }
  }
  return body;
}

}  // namespace zlm::account
