/*
 * Talks HTTP and JSON to the WhatsApp service through libcurl. A service call builds a path and a
 * body and hands them to call, which runs one transfer on a handle of its own; want200 then turns
 * a refusal into StatusAnswer, and readJson an unreadable answer into core::Error. ServiceURL vets
 * an address before a Client is built on it, and nothing here checks the base again. NewDevice
 * comes first, since the secret it returns authorises the other requests.
 */
#include "whatsapp/client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/fmt.h"
#include "core/json.h"
#include "core/utf8.h"

namespace zlm::whatsapp {

namespace {

using core::Json;

// libcurl's global set-up must happen before the first handle is made. The constructor runs it,
// and the once flag covers Clients built on several threads.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An answer as it arrives, up to Client::kAnswerLimit bytes.
struct Sink {
  std::string body;
  bool cut = false;
};

// Stops the transfer at the limit (a C callback: it never throws).
size_t collectBody(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t len = size * n;
  // The body never grows past the limit, so the subtraction cannot wrap. With 1,048,000 bytes held
  // 576 are left, and a chunk of 600 is refused whole; returning 0 for it makes curl end the
  // transfer.
  if (len > Client::kAnswerLimit - s->body.size()) {
    s->cut = true;
    return 0;
  }
  s->body.append(p, len);
  return len;
}

// Aborts a transfer once stop closes (a C callback: it never throws).
int progressStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const core::Signal*>(user);
  // Any value but 0 makes curl give up, which call then throws as core::Error. Without a stop only
  // the timeouts bound the transfer.
  return stop && stop->closed() ? 1 : 0;
}

bool loopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

Json readJson(const std::string& body, std::string_view what) {
  std::optional<Json> v = core::TryParseJson(body);
  // A bare string, number or null is valid JSON but no answer here, so it is refused too. The body
  // stays out of the message, since it can hold a device secret.
  if (!v || (!v->is_object() && !v->is_array()))
    throw core::Error(core::Format("whatsapp service: the %s answer does not read", what));
  return std::move(*v);
}

// A missing key or a value of another type gives an empty string instead of throwing, so callers
// test the fields they cannot do without.
std::string str(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A name as the service gives it, cut to the letters one is kept to.
std::string nameOf(const Json& v, const char* key) { return core::FirstLetters(str(v, key), Client::kNameLimit); }

// A phone number as the service gives it; an overlong one is none.
std::string phoneOf(const Json& v, const char* key) {
  std::string p = str(v, key);
  // Dropped and not cut, since a shortened number would be a different one.
  return p.size() > Client::kPhoneLimit ? std::string() : p;
}

}  // namespace

std::optional<std::string> ServiceURL(const std::string& setting) {
  std::string u = setting;
  while (!u.empty() && u.back() == '/') u.pop_back();
  std::string_view rest;
  bool plain = false;
  if (u.rfind("https://", 0) == 0) {
    rest = std::string_view(u).substr(8);
  } else if (u.rfind("http://", 0) == 0) {
    rest = std::string_view(u).substr(7);
    plain = true;
  } else {
    return std::nullopt;
  }
  std::string_view hostPort = rest.substr(0, rest.find('/'));
  // For "localhost:80@other" the host read below would be localhost while curl connects to
  // "other", hence no "@".
  if (hostPort.empty() || hostPort.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = hostPort;
  // A bracketed host has colons of its own: "[::1]:8080" gives "[::1]". With no closing bracket
  // npos + 1 is 0, so the host comes out empty and is refused below.
  if (host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return std::nullopt;
  if (plain && !loopbackHost(host)) return std::nullopt;
  return u;
}

Client::Client(std::string base) : base_(std::move(base)) { initCurl(); }

// Returns whatever status came, because PollLink accepts a 204 that the other calls refuse; a
// failed transfer or an overlong answer throws. An empty secret or type leaves its header out.
Client::Answer Client::call(const std::string& method, const std::string& path, const std::string& secret,
                            const std::string& body, const std::string& type, const std::vector<std::string>& extra,
                            long timeoutSeconds, const core::Signal* stop) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) throw core::Error("whatsapp service: no HTTP handle");
  curl_slist* headers = nullptr;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(nullptr, curl_slist_free_all);
  auto addHeader = [&](const std::string& line) {
    curl_slist* n = curl_slist_append(headers, line.c_str());
    if (!n) throw core::Error("whatsapp service: out of memory");
    headers = n;
    // Once the list exists, an append returns the same head again. Letting go first keeps reset
    // from freeing the list it is about to hold.
    hold.release();
    hold.reset(headers);
  };
  if (!secret.empty()) addHeader("Authorization: Bearer " + secret);
  if (!type.empty()) addHeader("Content-Type: " + type);
  for (const auto& e : extra) addHeader(e);
  std::string url = base_ + path;
  Sink got;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A redirect comes back as its 3xx status and is refused, so it cannot lead to an address
  // ServiceURL has not vetted.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
  // curl calls the progress function only with this option off; otherwise stop would have no
  // effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progressStop);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<core::Signal*>(stop));
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so body must outlive the transfer. The explicit
    // size lets uploads contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  // Tested before rc, because curl reports the stopped transfer as a mere write error.
  if (got.cut) throw core::Error(core::Format("whatsapp service: %s %s: the answer is too long", method, path));
  if (rc != CURLE_OK) {
    // curl's own sentence names the failure, never the request's headers.
    throw core::Error(core::Format("whatsapp service: %s %s: %s", method, path, curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return {static_cast<int>(status), std::move(got.body)};
}

namespace {
void want200(int status, std::string_view what) {
  if (status != 200) throw StatusAnswer(status, core::Format("whatsapp service: %s answered %d", what, status));
}
}  // namespace

DeviceKeys Client::NewDevice(const std::string& os) const {
  Answer a = call("POST", "/v1/devices", "", Json{{"os", os}, {"version", "1.0.0"}}.dump(), "application/json", {}, 30,
                  nullptr);
  want200(a.status, "devices");
  Json v = readJson(a.body, "devices");
  DeviceKeys k{str(v, "device"), str(v, "secret")};
  if (k.Secret.empty()) throw core::Error("whatsapp service: the devices answer has no secret");
  return k;
}

std::optional<LinkItem> Client::PollLink(const std::string& secret, const core::Signal& stop) const {
  // 40 seconds outlast the service's long poll of up to 30, so a quiet poll ends in a 204 and not
  // in a timeout.
  Answer a = call("GET", "/v1/link", secret, "", "", {}, 40, &stop);
  if (a.status == 204) return std::nullopt;
  want200(a.status, "link");
  Json v = readJson(a.body, "link");
  return LinkItem{str(v, "type"), str(v, "code"), phoneOf(v, "phone"), nameOf(v, "business")};
}

std::string Client::PairPhone(const std::string& secret, const std::string& digits) const {
  Json q{{"phone", "+" + digits}, {"notify", true}, {"clientType", "1"}, {"display", "Chrome (Windows)"}};
  Answer a = call("POST", "/v1/link/phone", secret, q.dump(), "application/json", {}, 30, nullptr);
  want200(a.status, "pairing");
  std::string code = str(readJson(a.body, "pairing"), "code");
  if (code.empty()) throw core::Error("whatsapp service: the pairing answer has no code");
  return code;
}

std::vector<LinkEvent> Client::PollEvents(const std::string& secret, const core::Signal& stop) const {
  Answer a = call("GET", "/v1/events", secret, "", "", {}, 40, &stop);
  want200(a.status, "events");
  Json v = readJson(a.body, "events");
  std::vector<LinkEvent> out;
  // readJson lets an object through as well, and the loop would walk its values.
  if (!v.is_array()) throw core::Error("whatsapp service: the events answer is not a list");
  for (const auto& e : v) {
    if (e.is_object()) out.push_back({str(e, "type"), phoneOf(e, "phone"), nameOf(e, "pushName")});
  }
  return out;
}

Lookup Client::LookupPhone(const std::string& secret, const std::string& digits) const {
  Answer a = call("POST", "/v1/lookup", secret, Json{{"phone", "+" + digits}}.dump(), "application/json", {}, 30,
                  nullptr);
  want200(a.status, "lookup");
  Json v = readJson(a.body, "lookup");
  auto on = v.find("onWhatsApp");
  // Only a JSON true counts; a missing field or the text "true" reads as false.
  return {on != v.end() && on->is_boolean() && on->get<bool>(), str(v, "jid")};
}

Media Client::Upload(const std::string& secret, const std::string& bytes, const std::string& mime) const {
  Answer a = call("POST", "/v1/upload", secret, bytes, mime, {}, 90, nullptr);
  want200(a.status, "upload");
  Json v = readJson(a.body, "upload");
  Media m{str(v, "url"), str(v, "directPath"), str(v, "mediaKey"), str(v, "fileSha256"), str(v, "fileEncSha256"), 0};
  auto len = v.find("fileLength");
  if (len != v.end() && len->is_number_integer()) m.FileLength = len->get<int64_t>();
  return m;
}

std::string Client::Send(const std::string& secret, const std::string& key, const std::string& to,
                         const std::string& text, const OutDoc* doc, const core::Signal& stop) const {
  Json q{{"to", to}};
  if (doc) {
    // With a document, text is not sent; accompanying words belong in Caption.
    Json d{{"url", doc->Uploaded.URL},
           {"directPath", doc->Uploaded.DirectPath},
           {"mediaKey", doc->Uploaded.MediaKey},
           {"fileSha256", doc->Uploaded.FileSHA256},
           {"fileEncSha256", doc->Uploaded.FileEncSHA256},
           {"fileLength", doc->Uploaded.FileLength},
           {"mimetype", doc->Mime},
           {"fileName", doc->FileName},
           {"title", doc->FileName}};
    if (!doc->Caption.empty()) d["caption"] = doc->Caption;
    q["document"] = std::move(d);
  } else {
    q["text"] = text;
  }
  // A stop or timeout can end the wait after the service took the message, so a repeat must carry
  // the same key to avoid a second delivery.
  Answer a = call("POST", "/v1/send", secret, q.dump(), "application/json", {"Idempotency-Key: " + key}, 90, &stop);
  want200(a.status, "send");
  std::string id = str(readJson(a.body, "send"), "id");
  if (id.empty()) throw core::Error("whatsapp service: the send answer has no id");
  return id;
}

void Client::Logout(const std::string& secret) const {
  // No stop is passed, so this can hold the thread for up to 30 seconds.
  Answer a = call("POST", "/v1/logout", secret, "{}", "application/json", {}, 30, nullptr);
  want200(a.status, "logout");
}

}  // namespace zlm::whatsapp
