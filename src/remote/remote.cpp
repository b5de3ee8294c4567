/*
 * Keeps the shop reachable through a relay by fetching calls from it and uploading the answers.
 * Run obtains a session and serve polls on it and renews it; each poll passes its calls to
 * dispatch, which starts a thread for answer or queues a refusal for the refusers. answer runs the
 * configured handler, with BodyFetch streaming the request in and ReplyWriter streaming the answer
 * out, each through a Pipe that joins the handler's thread to a transfer thread. mu_ guards the
 * session, the status and the answering threads, callMu_ the count of ordinary calls and the
 * refusal queue. Stopping starts in stopAll, after which Run joins its threads and waits for the
 * answers in progress.
 */
#include "remote/remote.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "account/web.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/log.h"
#include "remote/pipe.h"

namespace zlm::remote {

using namespace std::chrono_literals;
using core::Json;

namespace {

// The context key of a relayed request's phone address.
const std::string kIPKey = api::kRelayIPKey;

// Poll, slot and session timings.
constexpr long kPollSeconds = 40;
constexpr std::size_t kPollLimit = 1 << 20;
constexpr std::size_t kReplyAnswerLimit = 64 << 10;
constexpr core::Duration kSlotWait = 30s;
constexpr core::Duration kTick = 30s;
// In seconds. With a look every kTick this leaves up to about 600 / 30 = 20 tries to renew before
// the session expires.
constexpr int64_t kRenewBefore = 10 * 60;
// Longer than kPollSeconds, so a poll that takes nearly all its time before it succeeds does not
// show the shop as offline meanwhile.
constexpr core::Duration kOnlineFor = 55s;

// The answer of a busy shop (88 bytes with its line feed).
constexpr std::string_view kBusyBody =
    "{\"error\":\"The shop's computer is busy. Try again in a few seconds.\",\"code\":\"shop_busy\"}\n";

// The relay no longer knows the token.
class SessionEndedError : public core::ErrorKind<SessionEndedError> {
 public:
  SessionEndedError() : ErrorKind("relay session ended") {}
};

// The two words steer the callers as well as the display: "offline" is retried soon and lets an
// old session run on, while "server" brings a long wait in Run and ends the session in serve.
std::string errCode(const std::exception& e) {
  return dynamic_cast<const account::ManagerError*>(&e) ? "server" : "offline";
}

// The host (with its port) of an absolute address; "" when it has none.
std::string HostOf(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  std::string rest = url.substr(scheme + 3);
  // Without any of these marks find_first_of gives npos, and substr then takes the whole rest.
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.find('@') != std::string::npos) return "";
  return host;
}

// A path segment with every byte outside the unreserved set escaped.
std::string escapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high half of the byte comes first: "/" is 0x2F and becomes "%2F", so an id that
      // contains one stays a single segment.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool tokenChars(std::string_view m) {
  if (m.empty()) return false;
  for (unsigned char c : m)
    if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return true;
}

using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// libcurl copies each string into the list but not the list itself when it is set as an option, so
// the result must outlive the transfer that uses it.
Slist bearer(const std::string& token, std::initializer_list<std::string> more = {}) {
  curl_slist* l = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  for (const auto& h : more) l = curl_slist_append(l, h.c_str());
  return Slist(l, curl_slist_free_all);
}

const std::string kAgent = "Zelmora-relay";

// Watches one transfer with the relay: it ends when stop closes, or when it
// has waited on the relay for kRelayStall without a byte moving either way.
// Time spent in our own callbacks (a handler that has nothing to write yet)
// is not the relay's: each callback's return counts as progress.
class Watchdog {
 public:
  explicit Watchdog(const core::Signal* stop) : stop_(stop), last_(core::ProgramClock().now()) {}
  // libcurl calls the progress function only while CURLOPT_NOPROGRESS is 0, and a non-zero result
  // from it aborts the transfer. The option keeps a bare pointer, so the watchdog must neither
  // move nor die before the transfer ends.
  void arm(CURL* c) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION,
                     +[](void* self, curl_off_t, curl_off_t dl, curl_off_t, curl_off_t ul) -> int {
                       return static_cast<Watchdog*>(self)->tick(dl, ul) ? 0 : 1;
                     });
  }
  // A callback of ours returned: the relay owes nothing until now.
  void moved() { last_ = core::ProgramClock().now(); }
  bool stalled() const { return stalled_; }

 private:
  bool tick(curl_off_t dl, curl_off_t ul) {
    // A stop ends the transfer without setting stalled_, so it is not reported as a stall.
    if (stop_ && stop_->closed()) return false;
    const core::Time now = core::ProgramClock().now();
    // The counts start at -1, which no transfer reports, so the first tick always counts as
    // movement and starts the time afresh.
    if (dl != dl_ || ul != ul_) {
      dl_ = dl;
      ul_ = ul;
      last_ = now;
    }
    if (now - last_ < kRelayStall) return true;
    stalled_ = true;
    return false;
  }

  const core::Signal* stop_;
  core::Time last_;
  curl_off_t dl_ = -1, ul_ = -1;
  bool stalled_ = false;
};

// Why a stalled transfer ended.
const std::string kStalled = core::Format(
    "the relay took or sent nothing for %d s",
    static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kRelayStall).count()));

}  // namespace

// One relayed call as the relay sends it.
struct Client::Call {
  std::string ID;      // "id"
  std::string Method;  // "method"
  std::string URL;     // "url"
  std::vector<std::pair<std::string, std::vector<std::string>>> Header;  // "header"
  bool Body = false;   // "body"
  std::string IP;      // "ip"

  // An absent or null field keeps its default, while one of the wrong type throws. The id is not
  // checked here and may be empty.
  static Call parse(const Json& j) {
    if (!j.is_object()) throw core::Error("a relayed call is not an object");
    Call c;
    auto text = [&](const char* key, std::string& out) {
      auto it = j.find(key);
      if (it == j.end() || it->is_null()) return;
      if (!it->is_string()) throw core::Error(core::Format("a relayed call's %q is not a text", key));
      out = it->get<std::string>();
    };
    text("id", c.ID);
    text("method", c.Method);
    text("url", c.URL);
    text("ip", c.IP);
    if (auto it = j.find("body"); it != j.end() && !it->is_null()) {
      if (!it->is_boolean()) throw core::Error("a relayed call's \"body\" is not true or false");
      c.Body = it->get<bool>();
    }
    if (auto it = j.find("header"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) throw core::Error("a relayed call's \"header\" is not an object");
      for (const auto& [name, values] : it->items()) {
        std::vector<std::string> list;
        if (!values.is_array()) throw core::Error("a relayed header is not a list");
        for (const auto& v : values) {
          if (!v.is_string()) throw core::Error("a relayed header value is not a text");
          list.push_back(v.get<std::string>());
        }
        c.Header.emplace_back(name, std::move(list));
      }
    }
    return c;
  }
};

// The life of one relay session: its end, and whether the relay ended it.
struct Client::Session {
  // serve closes end to stop the poll loops. A poll loop sets ended to tell serve that the relay
  // dropped the token.
  core::Signal end;
  std::atomic<bool> ended{false};
};

// Counting slots; take waits until one is free, the time runs out or the
// client stops.
class Client::Slots {
 public:
  explicit Slots(int n) : free_(n) {}
  // For callers that must not be held up, such as a poll thread in dispatch.
  bool tryTake() {
    std::lock_guard lk(mu_);
    if (free_ == 0) return false;
    --free_;
    return true;
  }
  bool take(core::Duration d, const std::atomic<bool>& stopped) {
    std::unique_lock lk(mu_);
    bool got = cv_.wait_for(lk, d, [&] { return free_ > 0 || stopped.load(); });
    // A stop wins over a free slot, so no slot is taken for a call that will not be answered.
    if (!got || stopped.load() || free_ == 0) return false;
    --free_;
    return true;
  }
  void give() {
    std::lock_guard lk(mu_);
    ++free_;
    // One slot serves one waiter, so waking one is enough.
    cv_.notify_one();
  }
  void wakeAll() {
    // The stop flag is set without this lock. Taking it here means a waiter has either seen the
    // flag or is already asleep and gets the notice; without it a wake could fall between the
    // check and the sleep.
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

namespace {

// The phone's request body, streamed from the relay while the handler reads.
class BodyFetch {
 public:
  BodyFetch(std::string url, std::string token, core::Signal stop)
      : url_(std::move(url)), token_(std::move(token)), stop_(std::move(stop)) {}
  ~BodyFetch() {
    // Both steps must come before the join: closing the pipe frees a transfer blocked on handing
    // over data, and the signal ends one that waits on the relay. Otherwise the join could wait on
    // a thread that nobody wakes.
    pipe_.closeRead("the answer ended");
    stop_.close();
    if (th_.joinable()) th_.join();
  }
  // Starts the fetch; true when the relay answered 200 and the body flows.
  bool start() {
    try {
      th_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    std::unique_lock lk(mu_);
    // Cannot wait forever, because run reports a head on its way out even when the transfer fails
    // before any header arrives.
    cv_.wait(lk, [&] { return headDone_; });
    return status_ == 200;
  }
  Pipe& pipe() { return pipe_; }

 private:
  void run() {
    bool failed = true;
    try {
      auto c = account::NewCurl(url_, kAgent, 0, &stop_);
      watch_.arm(c.get());
      Slist hs = bearer(token_);
      curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, hs.get());
      curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, this);
      curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, +[](char* p, size_t size, size_t n, void* self) -> size_t {
        auto* f = static_cast<BodyFetch*>(self);
        f->watch_.moved();
        std::string_view h(p, size * n);
        if (h.substr(0, 5) == "HTTP/") {
          auto sp = h.find(' ');
          // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200. The
          // blank line after the headers then releases start.
          f->code_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(h.substr(sp + 1, 3)).c_str());
        } else if (h == "\r\n" || h == "\n") {
          f->head(f->code_);
        }
        return size * n;
      });
      curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, this);
      curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* self) -> size_t {
        auto* f = static_cast<BodyFetch*>(self);
        // Blocks until the handler has read all of it, which slows the relay to the handler's
        // pace. A refused write returns 0, and libcurl treats that as an error and stops.
        bool taken = f->pipe_.write(std::string_view(p, size * n));
        f->watch_.moved();
        return taken ? size * n : 0;
      });
      failed = curl_easy_perform(c.get()) != CURLE_OK;
    } catch (const std::exception&) {
      failed = true;
    }
    // Does nothing if the headers already reported a status; otherwise it releases start. The pipe
    // closes after it, so a body that breaks off midway reaches the reader as a failure and not as
    // a normal end.
    head(failed ? 0 : code_);
    pipe_.closeWrite(failed);
  }
  void head(int status) {
    std::lock_guard lk(mu_);
    // The first report wins, so a failure later in the body does not change what start returned.
    if (headDone_) return;
    headDone_ = true;
    status_ = status;
    cv_.notify_all();
  }

  std::string url_, token_;
  core::Signal stop_;
  Watchdog watch_{&stop_};
  Pipe pipe_;
  std::thread th_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool headDone_ = false;
  int status_ = 0;
  // Used on the fetch thread alone and so without the lock; start reads status_, which has it.
  int code_ = 0;
};

// The request body a handler reads: what the fetch streams in.
class PipeBody : public http::Body {
 public:
  explicit PipeBody(std::shared_ptr<BodyFetch> f) : f_(std::move(f)) {}
  // True means the whole body was delivered. False covers a broken transfer as well as a sink that
  // wants no more, and the caller cannot tell the two apart.
  bool read(const std::function<bool(std::string_view)>& sink) override {
    std::string buf(16 << 10, '\0');
    while (true) {
      bool failed = false;
      std::size_t n = f_->pipe().read(buf.data(), buf.size(), failed);
      if (failed) return false;
      if (n == 0) return true;
      if (!sink(std::string_view(buf.data(), n))) return false;
    }
  }

 private:
  // Shared so that the fetch outlives the block in answer that creates it. When the last holder
  // lets go, the fetch is stopped and joined.
  std::shared_ptr<BodyFetch> f_;
};

}  // namespace

// The answer writer of one relayed call: the status and headers go up as
// X-Relay-Status and X-Relay-Header of the reply upload, whose body streams
// what the handler writes.
class Client::ReplyWriter : public http::ResponseWriter {
 public:
  ReplyWriter(std::string url, std::string token, std::function<void()> cancel, core::Signal stop)
      : url_(std::move(url)), token_(std::move(token)), cancel_(std::move(cancel)), stop_(std::move(stop)) {}
  ~ReplyWriter() override {
    if (started_) {
      // Changes nothing after finish, since the pipe keeps its first close. For an answer left
      // without finish it makes the upload abort, so the relay does not take a partial answer for
      // a complete one.
      pipe_.closeWrite(true);
      done_.wait();
    }
    if (th_.joinable()) th_.join();
  }
  http::Headers& header() override { return headers_; }
  void writeHeader(int code) override {
    // The first final status stays. Codes below 200 are passed over, and once the upload has
    // started the status has already been sent.
    if (!started_ && status_ == 0 && code >= 200) status_ = code;
  }
  bool write(std::string_view data) override {
    start();
    // Nothing to hand over, so the result only tells whether the upload still reads.
    if (data.empty()) return !pipe_.readClosed();
    return pipe_.write(data);
  }
  bool flush() override {
    // Nothing is buffered here, as each write waits until its data is taken. A flush therefore
    // only has to get the status and headers on their way.
    start();
    return !pipe_.readClosed();
  }
  bool canFlush() const override { return true; }
  int status() const override { return status_; }

  bool started() const { return started_; }
  void finish() {
    // Starts the upload even for a handler that wrote nothing, which then sends status 200 with an
    // empty body. Waiting on done_ keeps the caller here until the relay has answered or the
    // upload has failed.
    start();
    pipe_.closeWrite(false);
    done_.wait();
  }
  void fail(int code) {
    // The headers and the status must be set before write, because start takes its copy of them
    // there.
    headers_.set("Content-Type", "application/json; charset=utf-8");
    headers_.set("Retry-After", "5");
    writeHeader(code);
    write(kBusyBody);
    finish();
  }

 private:
  void start() {
    // From here on the status and headers are fixed, and later changes to headers_ are not sent.
    if (started_) return;
    started_ = true;
    if (status_ == 0) status_ = 200;
    // Header names as the handler wrote them, values grouped per name.
    Json map = Json::object();
    std::vector<std::string> order;
    for (const auto& [name, value] : headers_.all()) {
      std::string key = name;
      for (const auto& k : order)
        if (http::EqualFold(k, name)) key = k;
      // Names that differ only in case share the spelling seen first: "Set-Cookie" twice and
      // "set-cookie" once give one "Set-Cookie" list of three values.
      if (!map.contains(key)) {
        map[key] = Json::array();
        order.push_back(key);
      }
      map[key].push_back(value);
    }
    std::string headerJson = core::DumpJson(map);
    try {
      // The text is captured by copy because start returns while the upload is still using it.
      th_ = std::thread([this, headerJson] { upload(headerJson); });
    } catch (const std::system_error& e) {
      // No upload: the handler's writes fail, and nothing waits for one.
      pipe_.closeRead(e.what());
      if (cancel_) cancel_();
      // No thread will close done_ in this case, and finish and the destructor both wait on it.
      done_.close();
    }
  }

  void upload(const std::string& headerJson) {
    std::string err;
    try {
      auto c = account::NewCurl(url_, kAgent, 0, &stop_);
      Watchdog watch(&stop_);
      watch.arm(c.get());
      struct Reading {
        ReplyWriter* w;
        Watchdog* watch;
      } reading{this, &watch};
      // The length is unknown while the handler still writes, hence the chunked encoding. The
      // empty "Expect:" removes the header by which libcurl may ask leave to send and then wait
      // for a reply.
      Slist hs = bearer(token_, {"Content-Type: application/octet-stream",
                                 "X-Relay-Status: " + std::to_string(status_), "X-Relay-Header: " + headerJson,
                                 "Transfer-Encoding: chunked", "Expect:"});
      curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, hs.get());
      curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
      curl_easy_setopt(c.get(), CURLOPT_READDATA, &reading);
      curl_easy_setopt(c.get(), CURLOPT_READFUNCTION, +[](char* p, size_t size, size_t n, void* self) -> size_t {
        auto* r = static_cast<Reading*>(self);
        bool failed = false;
        // Waits here while the handler has nothing to say: not the relay's time.
        std::size_t k = r->w->pipe_.read(p, size * n, failed);
        r->watch->moved();
        // A count of 0 ends the upload normally, so an answer that was broken off needs the abort
        // code to be told apart from a finished one.
        return failed ? CURL_READFUNC_ABORT : k;
      });
      std::size_t got = 0;
      curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &got);
      curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void* self) -> size_t {
        auto* total = static_cast<std::size_t*>(self);
        *total += size * n;
        // Only the relay's status matters, so its body is counted and thrown away. Past the limit
        // a 0 stops the transfer.
        return *total > kReplyAnswerLimit ? 0 : size * n;
      });
      char errBuf[CURL_ERROR_SIZE] = {0};
      curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errBuf);
      CURLcode rc = curl_easy_perform(c.get());
      long code = 0;
      curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
      // The stall is tested first because libcurl knows it only as an aborted callback. A write
      // error caused by passing the answer limit is no failure, and the status below decides as
      // usual.
      if (watch.stalled()) {
        err = kStalled;
      } else if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && got > kReplyAnswerLimit)) {
        err = account::CurlFailure(rc, errBuf);
      } else if (code != 200) {
        err = "the phone is gone";
      }
    } catch (const std::exception& e) {
      err = e.what();
    }
    // Closed on success too, so later writes fail instead of waiting for a reader that has gone.
    // done_ closes last, so finish returns only after the handler's context has been cancelled.
    pipe_.closeRead(err.empty() ? "io: read/write on closed pipe" : err);
    if (cancel_) cancel_();
    done_.close();
  }

  std::string url_, token_;
  std::function<void()> cancel_;
  core::Signal stop_;
  http::Headers headers_;
  int status_ = 0;
  bool started_ = false;
  Pipe pipe_;
  core::Signal done_;
  std::thread th_;
};

// A shared pointer is required: dispatch calls shared_from_this, which throws on an object that no
// shared pointer owns.
std::shared_ptr<Client> Client::New(Config c) { return std::make_shared<Client>(std::move(c)); }

Client::Client(Config c)
    : c_(std::move(c)), busy_(std::make_unique<Slots>(kBusySlots)), streams_(std::make_unique<Slots>(kStreamSlots)) {}

// Defined here because the unique pointers to Slots can delete them only where Slots is a complete
// type.
Client::~Client() = default;

void Client::Kick() {
  std::lock_guard lk(mu_);
  // Ends the current wait. If none is running, the closed signal makes the next one return at
  // once, so a kick in between is not lost.
  wake_.close();
}

void Client::wakeUp() { Kick(); }

bool Client::stopped() const {
  std::lock_guard lk(mu_);
  return stopped_;
}

// True means that the time passed or somebody kicked, so callers must look again at what they wait
// for. False means only that the client has stopped.
bool Client::wait(core::Duration d) {
  core::Signal s;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return false;
    // Copied so that the sleep runs without the lock, which Kick needs in order to close the
    // signal.
    s = wake_;
  }
  core::ProgramClock().sleep(d, s);
  std::lock_guard lk(mu_);
  if (stopped_) return false;
  // A closed signal stays closed, and keeping it would turn every later wait into an immediate
  // return.
  if (wake_.closed()) wake_ = core::Signal();
  return true;
}

void Client::setOff() {
  std::lock_guard lk(mu_);
  status_ = api::RemoteStatus{};
  token_.clear();
  lastErr_.clear();
}

api::RemoteStatus Client::Status() {
  std::lock_guard lk(mu_);
  api::RemoteStatus s = status_;
  // Needs a token, no recorded error and a recent poll. With the last good poll 60 s ago the shop
  // counts as offline even if no poll has failed yet.
  s.Online = s.On && !token_.empty() && lastErr_.empty() && core::ProgramClock().now() - polled_ < kOnlineFor;
  if (!s.Online && s.On && s.Error.empty()) s.Error = lastErr_.empty() ? "offline" : lastErr_;
  return s;
}

void Client::use(const account::RelaySession& s) {
  std::lock_guard lk(mu_);
  token_ = s.Token;
  relay_ = s.Relay;
  while (!relay_.empty() && relay_.back() == '/') relay_.pop_back();
  host_ = HostOf(s.URL);
  status_ = api::RemoteStatus{};
  status_.On = true;
  status_.URL = s.URL;
  // A new session counts as just polled, which gives it the length of kOnlineFor to complete its
  // first poll.
  polled_ = core::ProgramClock().now();
  lastErr_.clear();
}

void Client::stopAll() {
  std::set<std::shared_ptr<http::Context>> active;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    wake_.close();
    stop_.close();
    // A copy, because cancelling runs the watchers and lets answers end, and an ending answer
    // needs mu_ to remove its context.
    active = active_;
  }
  for (const auto& ctx : active) ctx->cancel();
  busy_->wakeAll();
  streams_->wakeAll();
  {
    std::lock_guard lk(callMu_);
    // Set under callMu_ so that a thread about to wait on callCv_ either sees it or is asleep in
    // time for the notice.
    refusersEnd_ = true;
  }
  callCv_.notify_all();
}

// Blocks until done closes and the work has wound down. While remote access is disabled it looks
// again every 60 s, or at once after a kick.
void Client::Run(const core::Signal& done) {
  std::thread watcher([this, done] {
    done.wait();
    stopAll();
  });
  std::vector<std::thread> refusers;
  for (int i = 0; i < kRefusers; ++i) refusers.emplace_back([this] { refuser(); });
  core::Duration retry = 5s;
  while (!stopped()) {
    if (!c_.Enabled || !c_.Enabled()) {
      setOff();
      if (!wait(60s)) break;
      continue;
    }
    account::RelaySession s;
    try {
      core::Signal stop;
      {
        std::lock_guard lk(mu_);
        stop = stop_;
      }
      s = c_.Hello(stop);
    } catch (const std::exception& e) {
      const std::string code = errCode(e);
      {
        std::lock_guard lk(mu_);
        status_ = api::RemoteStatus{};
        status_.On = true;
        status_.Error = code;
        // Without a token Status cannot show the shop as online, and the code stored above is the
        // error it gives.
        token_.clear();
      }
      if (!wait(code == "offline" ? retry : core::Duration(10min))) break;
      // The waits run 5, 10, 20, 40, 80 and then 120 s, and a session that was served sets them
      // back to 5 s.
      retry = std::min<core::Duration>(retry * 2, 2min);
      continue;
    }
    serve(s);
    retry = 5s;
  }
  // The loop above ends only once stopped_ is set, which stopAll does on the watcher's thread.
  // Joining it first ensures that the refusers have been told to end before they are joined.
  watcher.join();
  for (auto& t : refusers) t.join();
  setOff();
  // The answers in progress end with their cancelled requests; their threads
  // are joined, so none is still ending (OpenSSL's state for it among its
  // clean-up) when the program does.
  std::list<std::thread> ended;
  {
    std::unique_lock lk(mu_);
    // An answer files its thread in answered_ under the same lock that lowers the count, so at
    // zero the list holds each thread still to be joined.
    idle_.wait(lk, [&] { return answering_ == 0; });
    ended.swap(answered_);
  }
  for (auto& t : ended) t.join();
}

void Client::serve(const account::RelaySession& first) {
  use(first);
  int64_t expires = first.Expires;
  Session sess;
  // Two loops, so that while one hands out its calls, or is held up in refuse, the other can still
  // fetch.
  std::thread a([&] { pollLoop(sess); }), b([&] { pollLoop(sess); });
  while (true) {
    if (!wait(kTick) || sess.ended.load()) break;
    if (!c_.Enabled || !c_.Enabled()) break;
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(core::ProgramClock().now().time_since_epoch()).count();
    // With 700 s left nothing happens; with 590 s left a new session is requested.
    if (expires - now >= kRenewBefore) continue;
    try {
      core::Signal stop;
      {
        std::lock_guard lk(mu_);
        stop = stop_;
      }
      account::RelaySession next = c_.Hello(stop);
      // Polls already under way keep the link they copied, and the next ones pick up the new
      // token.
      use(next);
      expires = next.Expires;
    } catch (const std::exception& e) {
      const std::string code = errCode(e);
      // Offline: the old session serves on until it expires.
      if (code == "offline") continue;
      std::lock_guard lk(mu_);
      // Shown by Status until the next session or error replaces it. Leaving the loop sends Run
      // back for a fresh Hello.
      lastErr_ = code;
      break;
    }
  }
  sess.end.close();
  {
    // Empty on purpose: refuse tests sess.end under this lock, so passing through it means the
    // poll has either seen the end or is asleep and gets the notice below.
    std::lock_guard lk(callMu_);
  }
  callCv_.notify_all();
  // Both loops hold a reference to sess, which lives on this stack, so they must be gone before
  // serve returns.
  a.join();
  b.join();
}

void Client::pollLoop(Session& sess) {
  int count = 0;
  while (!sess.end.closed()) {
    try {
      poll(sess);
      count = 0;
    } catch (const SessionEndedError&) {
      // Set before the wake-up, so that serve finds it when its wait returns.
      sess.ended = true;
      wakeUp();
      return;
    } catch (const std::exception&) {
      // A poll cut short by the end of the session is no sign of being offline and leaves lastErr_
      // alone.
      if (sess.end.closed()) return;
      {
        std::lock_guard lk(mu_);
        lastErr_ = "offline";
      }
      ++count;
      // Waits 2, 4, 6 s and so on, reaching 30 s at the fifteenth failure in a row. One good poll
      // sets the count back to zero.
      core::Duration d = std::min<core::Duration>(std::chrono::seconds(2 * count), 30s);
      if (!core::ProgramClock().sleep(d, sess.end)) return;
    }
  }
}

void Client::poll(Session& sess) {
  Link link;
  {
    std::lock_guard lk(mu_);
    // One consistent copy for this poll and its calls, so a reply goes to the relay and token its
    // call came with even if the session is renewed meanwhile.
    link = Link{token_, relay_, host_};
  }
  if (link.token.empty()) throw SessionEndedError();
  auto c = account::NewCurl(link.relay + "/_relay/poll", kAgent, kPollSeconds, &sess.end);
  Slist hs = bearer(link.token);
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, hs.get());
  struct Sink {
    std::string body;
    bool cut = false;
  } sink;
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* self) -> size_t {
    auto* s = static_cast<Sink*>(self);
    size_t len = size * n;
    // Tested before appending, so the body stays within the limit even on the last piece.
    if (s->body.size() + len > kPollLimit) {
      s->cut = true;
      return 0;
    }
    s->body.append(p, len);
    return len;
  });
  account::StatusLine sl;
  curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &sl);
  curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, &account::StatusLine::onHeader);
  char errBuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errBuf);
  CURLcode rc = curl_easy_perform(c.get());
  long code = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
  // A body cut at the limit makes libcurl report an error although the status is known. That
  // status still counts, so an oversized 401 ends the session like any other.
  if (rc != CURLE_OK && !(sink.cut && code != 0)) throw core::IOError(account::CurlFailure(rc, errBuf));
  if (code == 401) throw SessionEndedError();
  if (code != 200) throw core::Error("relay answered " + sl.line);
  Json list = core::TryParseJson(sink.body).value_or(Json());
  if (!list.is_array()) throw core::Error("the relay's calls could not be read");
  std::vector<Call> calls;
  // All calls are parsed before the first is dispatched, so one malformed call fails the poll with
  // none of them started.
  for (const auto& j : list) calls.push_back(Call::parse(j));
  {
    std::lock_guard lk(mu_);
    polled_ = core::ProgramClock().now();
    lastErr_.clear();
  }
  for (const auto& call : calls) dispatch(call, link, sess);
}

void Client::dispatch(const Call& call, const Link& link, Session& sess) {
  // Only the path decides: "/api/events?since=5" is a stream, "/api/events/5" is not. Without a
  // question mark find gives npos and the whole address is compared.
  const bool stream = call.URL.substr(0, call.URL.find('?')) == "/api/events";
  // A stream is let in with its slot; an ordinary call with a slot or a
  // place among those that wait for one.
  bool in = false;
  if (stream) {
    in = streams_->tryTake();
  } else {
    std::lock_guard lk(callMu_);
    in = ordinary_ < kBusySlots + kWaitingCalls;
    // Counted under the same lock as the comparison, or both poll loops could take the last place.
    if (in) ++ordinary_;
  }
  // thread: the answer's own thread, left to be joined by the next call
  // that starts one or by the end of Run.
  auto leave = [this, stream](std::optional<std::list<std::thread>::iterator> thread) {
    if (stream) {
      streams_->give();
    } else {
      std::lock_guard lk(callMu_);
      --ordinary_;
    }
    std::lock_guard lk(mu_);
    // A thread cannot join itself, so it moves its entry to the list that others join. splice
    // moves the node without touching the thread, and the iterator stays valid.
    if (thread) answered_.splice(answered_.end(), answers_, *thread);
    if (--answering_ == 0) idle_.notify_all();
  };
  if (in) {
    std::list<std::thread> ended;
    std::list<std::thread>::iterator entry;
    {
      std::lock_guard lk(mu_);
      // Counted before the thread exists, so the wait in Run cannot see zero while a call is being
      // started.
      ++answering_;
      ended.swap(answered_);
      entry = answers_.emplace(answers_.end());
    }
    // These threads have already run leave, so the joins are short. They are made without mu_ so
    // as not to hold up the other users of that lock.
    for (auto& t : ended) t.join();
    try {
      // The thread reaches its own entry only under the lock, so it is in
      // place before the thread reads it.
      std::lock_guard lk(mu_);
      *entry = std::thread([self = shared_from_this(), call, link, stream, leave, entry] {
        // An exception that left a thread's function would end the program. Catching it here also
        // lets leave run, which gives back the call's place.
        try {
          self->answer(call, link, stream);
        } catch (const std::exception& e) {
          core::Logf("remote: answering %s: %v", call.Method, e.what());
        }
        leave(entry);
      });
      return;
    } catch (const std::system_error& e) {
      // No thread to be had: the phone hears that the shop is busy.
      core::Logf("remote: no thread for a call: %v", e.what());
      {
        std::lock_guard lk(mu_);
        // The entry never received a thread, so it is removed here and leave is told that there is
        // none to file.
        answers_.erase(entry);
      }
      leave(std::nullopt);
    }
  }
  refuse(call, link, sess);
}

void Client::refuse(const Call& call, const Link& link, Session& sess) {
  std::unique_lock lk(callMu_);
  // While the queue is full the poll waits, and the relay keeps the calls
  // it has not handed out yet. A session that ends leaves this poll's last
  // calls queued beyond the bound, which is at most one poll's worth.
  callCv_.wait(lk, [&] { return refusals_.size() < kRefusalQueue || refusersEnd_ || sess.end.closed(); });
  if (refusersEnd_) return;  // the program ends: nobody is left to answer
  refusals_.push_back(Refusal{call.ID, link});
  // Refusers and poll loops sleep on the same condition variable, and waking just one could pick a
  // thread that cannot use the news.
  callCv_.notify_all();
}

void Client::refuser() {
  core::Signal stop;
  {
    std::lock_guard lk(mu_);
    stop = stop_;
  }
  while (true) {
    Refusal r;
    {
      std::unique_lock lk(callMu_);
      callCv_.wait(lk, [&] { return !refusals_.empty() || refusersEnd_; });
      // Tested before the queue, so refusals still waiting at the end of the program are dropped.
      if (refusersEnd_) return;
      r = std::move(refusals_.front());
      refusals_.pop_front();
    }
    // A place in the queue is free again, which a poll held up in refuse may be waiting for.
    callCv_.notify_all();
    try {
      // No handler runs for a refusal, so there is nothing to cancel when the upload ends.
      ReplyWriter w(r.link.relay + "/_relay/reply/" + escapeSegment(r.id), r.link.token, nullptr, stop);
      w.fail(503);
    } catch (const std::exception& e) {
      core::Logf("remote: a busy answer could not be sent: %v", e.what());
    }
  }
}

void Client::answer(const Call& call, const Link& link, bool stream) {
  const std::string path = call.URL.substr(0, call.URL.find('?'));
  auto ctx = std::make_shared<http::Context>();
  core::Signal stop;
  std::atomic<bool> stoppedFlag{false};
  {
    std::lock_guard lk(mu_);
    // Checked and entered under one lock: a call either sees the stop here or is in active_ when
    // stopAll copies it, so none escapes being cancelled.
    if (stopped_) return;
    stop = stop_;
    active_.insert(ctx);
  }
  struct Leave {
    Client& c;
    std::shared_ptr<http::Context> ctx;
    ~Leave() {
      std::lock_guard lk(c.mu_);
      c.active_.erase(ctx);
    }
  } leave{*this, ctx};
  // When the upload ends, for instance because the phone has gone, this cancels the context and so
  // tells the handler to give up.
  ReplyWriter w(link.relay + "/_relay/reply/" + escapeSegment(call.ID), link.token, [ctx] { ctx->cancel(); }, stop);

  // A stream came in holding its slot; an ordinary call waits for one.
  if (!stream && !busy_->tryTake()) {
    struct StopWatch {
      std::atomic<bool>& flag;
      http::Context& ctx;
      int token;
      // The callback refers to stoppedFlag on this stack, so it must be withdrawn before answer
      // returns.
      ~StopWatch() { ctx.unwatch(token); }
    } watch{stoppedFlag, *ctx, ctx->watch([&stoppedFlag, this] {
              stoppedFlag = true;
              busy_->wakeAll();
            })};
    if (!busy_->take(kSlotWait, stoppedFlag)) {
      // Nothing has been written yet, so the writer is destroyed without an upload and the relay
      // receives no reply.
      if (stoppedFlag.load() || stop.closed()) return;
      return w.fail(503);
    }
  }
  // The stream slot goes back when the call has left (dispatch).
  struct Give {
    Slots* s;
    ~Give() {
      // Returns the slot on every way out, including a failed body fetch and a handler that
      // throws.
      if (s) s->give();
    }
  } give{stream ? nullptr : busy_.get()};

  ctx->setValue(kIPKey, call.IP);
  std::shared_ptr<http::Body> body = std::make_shared<http::StringBody>("");
  // The body fetch ends with the handler's context, or with the answer.
  core::Signal fetchStop;
  struct Unwatch {
    http::Context& c;
    int t;
    // Removes the watcher when the call ends, so none is left behind on the context.
    ~Unwatch() { c.unwatch(t); }
  } unwatch{*ctx, ctx->watch([fetchStop]() mutable { fetchStop.close(); })};
  if (call.Body) {
    auto fetch =
        std::make_shared<BodyFetch>(link.relay + "/_relay/body/" + escapeSegment(call.ID), link.token, fetchStop);
    // Without its body the call is dropped: the phone's request times out.
    if (!fetch->start()) return;
    // From here the body alone keeps the fetch alive, and releasing it stops the transfer even if
    // the handler did not read to the end.
    body = std::make_shared<PipeBody>(fetch);
  }

  std::string url = call.URL;
  // The target must start with a slash: an empty one becomes "/", and "api/x" becomes "/api/x".
  if (url.empty() || url.front() != '/') url = "/" + url;
  std::string method = call.Method.empty() ? "GET" : call.Method;
  bool urlOK = true;
  for (unsigned char ch : url)
    if (ch <= ' ' || ch == 0x7f) urlOK = false;
  if (!tokenChars(method) || !urlOK || !http::Unescape(url.substr(0, url.find('?')), false)) return w.fail(400);

  http::Request q;
  q.method = method;
  http::SetTarget(q, url);
  for (const auto& [name, values] : call.Header) {
    // The host is the session's, never what the call claims.
    if (http::EqualFold(name, "Host")) continue;
    for (const auto& v : values) q.headers.add(name, v);
  }
  // set comes after the loop that adds the relayed headers, from which any Host was left out, so
  // the request carries the session's host.
  q.headers.set("Host", link.host);
  q.remoteAddr = phoneAddr(call.IP);
  // From and IP go by this mark; without it IP gives no address even if the context holds one.
  q.relayed = true;
  q.ctx = *ctx;
  q.body = body;
  try {
    // A throwing handler leaves by a return without finish, so the writer's destructor breaks off
    // an upload that has begun, and one that has not is never made.
    if (c_.Handler) c_.Handler(q, w);
  } catch (const std::exception& e) {
    core::Logf("remote: panic answering %s %s: %v", call.Method, path, e.what());
    return;
  } catch (...) {
    core::Logf("remote: panic answering %s %s: %v", call.Method, path, "unknown exception");
    return;
  }
  w.finish();
}

// Gives the handler a remote address with port 0. A text that does not parse, or a loopback or
// all-zero address, yields the fallback, so a relayed call is not taken for one from this
// computer.
std::string Client::phoneAddr(const std::string& ip) {
  const std::string fallback = "192.0.2.1:0";
  // An address as the system writes it, without a zone (fe80::1%eth0).
  if (ip.find('%') != std::string::npos) return fallback;
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(ip, ec);
  if (ec) return fallback;
  if (a.is_v4()) {
    const uint32_t v = a.to_v4().to_uint();
    // The top byte marks the loopback range: 0x7F000001 shifted right by 24 is 127.
    if ((v >> 24) == 127 || v == 0) return fallback;
    return a.to_string() + ":0";
  }
  const auto v6 = a.to_v6();
  if (v6.is_loopback() || v6.is_unspecified()) return fallback;
  if (v6.is_v4_mapped()) {
    const auto b = v6.to_bytes();
    // A mapped address carries the IPv4 address in its last four bytes, and the IPv6 tests above
    // do not recognise loopback in that form.
    if (b[12] == 127 || (b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0)) return fallback;
  }
  // The brackets keep the colons of the address apart from the one before the port.
  return "[" + v6.to_string() + "]:0";
}

bool From(const api::Request& r) { return r.relayed; }

std::string IP(const api::Request& r) {
  if (!r.relayed) return "";
  std::any v = r.ctx.value(kIPKey);
  // The pointer form of any_cast gives null for a missing value or another type, so this falls
  // through to "" instead of throwing.
  if (const auto* s = std::any_cast<std::string>(&v)) return *s;
  return "";
}

}  // namespace zlm::remote
