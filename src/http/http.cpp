/*
 * Carries out the in-memory side of a request and its answer: header lists, targets, bodies,
 * cancellation, recorded output and percent-decoding. SetTarget cuts a target into path and query;
 * the path is decoded there, the query on each lookup. Body reading pushes pieces into a sink and
 * then drops the body, so its bytes can be taken once. Copies of a Context share one locked state,
 * so cancelling through one copy ends them all.
 */
#include "http/http.h"

#include <algorithm>
#include <cctype>

namespace zlm::http {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for negative values, which a plain char above 127 can
  // be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : list_)
    if (EqualFold(k, name)) return v;
  return "";
}

bool Headers::has(std::string_view name) const {
  for (const auto& kv : list_)
    if (EqualFold(kv.first, name)) return true;
  return false;
}

void Headers::set(std::string_view name, std::string value) {
  // Removing first leaves a single entry for the name, now at the end of the list.
  del(name);
  list_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string_view name, std::string value) {
  list_.emplace_back(std::string(name), std::move(value));
}

void Headers::del(std::string_view name) {
  list_.erase(std::remove_if(list_.begin(), list_.end(),
                             [&](const auto& kv) { return EqualFold(kv.first, name); }),
              list_.end());
}

bool StringBody::read(const std::function<bool(std::string_view)>& sink) {
  // A second read hands over nothing and reports a normal end, even if the sink refused the first
  // one.
  if (done_) return true;
  done_ = true;
  if (s_.empty()) return true;
  return sink(s_);
}

Context::Context() : st_(std::make_shared<State>()) {}

bool Context::done() const {
  std::lock_guard lk(st_->mu);
  return st_->done;
}

void Context::cancel() {
  // The watchers are moved out under the lock and run after it is released, so one may call watch
  // or unwatch on this context without deadlock. Once they are moved out, unwatch can no longer
  // stop them.
  std::map<int, std::function<void()>> ws;
  {
    std::lock_guard lk(st_->mu);
    if (st_->done) return;
    st_->done = true;
    ws.swap(st_->watchers);
  }
  for (auto& [_, f] : ws) f();
}

int Context::watch(std::function<void()> f) {
  std::unique_lock lk(st_->mu);
  if (st_->done) {
    // Released first because f may use this context, and the mutex is not recursive. Tokens count
    // up from 0, so the -1 matches no watcher and is harmless to pass to unwatch.
    lk.unlock();
    f();
    return -1;
  }
  int t = st_->next++;
  st_->watchers.emplace(t, std::move(f));
  return t;
}

void Context::unwatch(int token) {
  std::lock_guard lk(st_->mu);
  st_->watchers.erase(token);
}

void Context::setValue(const std::string& key, std::any v) {
  std::lock_guard lk(st_->mu);
  st_->values[key] = std::move(v);
}

std::any Context::value(const std::string& key) const {
  std::lock_guard lk(st_->mu);
  auto it = st_->values.find(key);
  return it == st_->values.end() ? std::any() : it->second;
}

std::string Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : pathValues)
    if (k == name) return v;
  return "";
}

namespace {

// Calls f(name, value) for each parameter of a query text, decoded.
template <class F>
void eachQuery(std::string_view q, F&& f) {
  // "a=1&&b" calls f with ("a", "1"), skips the empty part, then calls f with ("b", "").
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto k = Unescape(part.substr(0, eq), true);
    auto v = Unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    // A bad escape drops this one parameter; the later ones are still looked at.
    if (!k || !v) continue;
    if (f(*k, *v)) return;
  }
}

}  // namespace

std::string Request::queryValue(std::string_view name) const {
  std::string out;
  eachQuery(query, [&](const std::string& k, const std::string& v) {
    if (k != name) return false;
    out = v;
    return true;
  });
  return out;
}

bool Request::hasQuery(std::string_view name) const {
  bool found = false;
  // The assignment's own value is returned, so the walk stops at the first match and found stays
  // true.
  eachQuery(query, [&](const std::string& k, const std::string&) { return found = (k == name); });
  return found;
}

std::string Request::readBodyPrefix(std::size_t limit, bool& over) {
  over = false;
  std::string out;
  if (!body) return out;
  bool ok = body->read([&](std::string_view piece) {
    // With limit 10, 8 bytes held and a piece of 5, the first 2 are kept and over is set. A body
    // of exactly limit bytes is not over. out never grows past limit, so the subtraction below
    // cannot wrap.
    if (out.size() + piece.size() > limit) {
      out.append(piece.substr(0, limit - out.size()));
      over = true;
      return false;
    }
    out.append(piece);
    return true;
  });
  // Dropped even after a partial or failed read: a later call answers "" with over false.
  body.reset();
  // read also answers false when the sink stops it, so over tells a cut at the limit from a real
  // failure.
  if (!ok && !over) throw BodyError("the request body could not be read", false);
  return out;
}

std::string Request::readBody(std::size_t limit) {
  bool over = false;
  std::string out = readBodyPrefix(limit, over);
  if (over) throw BodyError("http: request body too large", true);
  return out;
}

void SetTarget(Request& r, std::string target) {
  r.target = std::move(target);
  // Views the stored string, since the parameter has been moved from.
  std::string_view t = r.target;
  auto q = t.find('?');
  r.rawPath = std::string(t.substr(0, q));
  r.query = q == std::string_view::npos ? "" : std::string(t.substr(q + 1));
  // Decoding comes after the split, so an escaped question mark stays in the path: "/a%3Fb?x=1"
  // gives path "/a?b" and query "x=1".
  auto p = Unescape(r.rawPath, false);
  // With a bad escape the path stays as sent.
  r.path = p ? *p : r.rawPath;
}

Request Request::make(std::string method, std::string target, std::string body) {
  Request r;
  r.method = std::move(method);
  SetTarget(r, std::move(target));
  r.headers.set("Host", "localhost");
  r.remoteAddr = "127.0.0.1:40000";
  r.body = std::make_shared<StringBody>(std::move(body));
  return r;
}

void RecordingWriter::writeHeader(int status) {
  std::lock_guard lk(mu_);
  if (status_ != 0) return;
  status_ = status;
  // Copied at the first status, so later changes to the pending headers do not show in what was
  // sent.
  sent_ = pending_;
}

bool RecordingWriter::write(std::string_view data) {
  // Must come before the lock, as writeHeader takes the same mutex. It changes nothing once a
  // status is set.
  writeHeader(200);
  std::lock_guard lk(mu_);
  body_.append(data);
  cv_.notify_all();
  return true;
}

bool RecordingWriter::flush() {
  if (!streaming_) return false;
  writeHeader(200);
  std::lock_guard lk(mu_);
  cv_.notify_all();
  return true;
}

int RecordingWriter::status() const {
  std::lock_guard lk(mu_);
  return status_;
}

Headers RecordingWriter::sentHeaders() const {
  std::lock_guard lk(mu_);
  return status_ ? sent_ : pending_;
}

std::string RecordingWriter::body() const {
  std::lock_guard lk(mu_);
  return body_;
}

bool RecordingWriter::waitFor(std::string_view text, core::Duration d) const {
  std::unique_lock lk(mu_);
  // The condition is checked before waiting, so text already written answers at once; each write
  // wakes the wait to search again.
  return cv_.wait_for(lk, d, [&] { return body_.find(text) != std::string::npos; });
}

std::optional<std::string> Unescape(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be there: "%4" at the end of the text is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      out.push_back(static_cast<char>(h * 16 + l));
      // Skips the two digits; the loop itself steps past the percent sign.
      i += 2;
    } else if (c == '+' && plus) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 414: return "URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace zlm::http
