#pragma once
// Our own HTTP request and response types. Middleware, the router and every
// handler see only these, so the relay client and the tests can feed requests
// without sockets; the socket layer lives in transport.cpp alone.
#include <any>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"

namespace zlm::http {

// Header fields; names compare without regard to letter case.
class Headers {
 public:
  // The first value of name, or "".
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of name with value.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& all() const { return list_; }

 private:
  std::vector<std::pair<std::string, std::string>> list_;
};

bool EqualFold(std::string_view a, std::string_view b);

// A request body failed: it ran past the route's limit or the connection broke.
class BodyError : public core::ErrorKind<BodyError> {
 public:
  BodyError(std::string msg, bool tooLarge) : ErrorKind(std::move(msg)), tooLarge_(tooLarge) {}
  bool tooLarge() const { return tooLarge_; }

 private:
  bool tooLarge_;
};

// The bytes of a request body, read once.
class Body {
 public:
  virtual ~Body() = default;
  // Hands successive pieces to sink until the body ends (true) or sink answers
  // false or the connection fails (false).
  virtual bool read(const std::function<bool(std::string_view)>& sink) = 0;
};

// A body held in memory (tests, relayed requests).
class StringBody : public Body {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  bool read(const std::function<bool(std::string_view)>& sink) override;

 private:
  std::string s_;
  bool done_ = false;
};

// The life of one request: ends when the client goes away or the server shuts
// down. Also carries values that layers put there (the signed-in user).
class Context {
 public:
  Context();
  bool done() const;
  // Ends the context and runs every watcher once.
  void cancel();
  // Runs f when the context ends (at once when it has ended). Answers a
  // token for unwatch.
  int watch(std::function<void()> f);
  void unwatch(int token);

  void setValue(const std::string& key, std::any v);
  // The value under key, or an empty any.
  std::any value(const std::string& key) const;

 private:
  struct State {
    mutable std::mutex mu;
    bool done = false;
    int next = 0;
    std::map<int, std::function<void()>> watchers;
    std::map<std::string, std::any> values;
  };
  std::shared_ptr<State> st_;
};

// The default limit of a request body read as JSON.
constexpr std::size_t kJsonLimit = 1 << 20;

struct Request {
  std::string method;   // "GET"
  std::string target;   // as sent: "/api/items?q=a%20b"
  std::string path;     // decoded path: "/api/items"
  std::string rawPath;  // path as sent, still escaped
  std::string query;    // raw query text after "?"
  std::string proto = "HTTP/1.1";
  Headers headers;
  // "ip:port" of the caller ("127.0.0.1:50312", "[::1]:50312").
  std::string remoteAddr;
  // Set only by the relay client for requests it forwards from outside.
  bool relayed = false;
  // The pattern of the route that matched ("GET /api/items/{id}"), and what
  // the route table registered with it; both set by the router.
  std::string pattern;
  std::any route;
  std::vector<std::pair<std::string, std::string>> pathValues;
  std::shared_ptr<Body> body;
  Context ctx;

  // The value of the wildcard name of the matched pattern, or "".
  std::string pathValue(std::string_view name) const;
  // The first value of the query parameter name (decoded), or "".
  std::string queryValue(std::string_view name) const;
  bool hasQuery(std::string_view name) const;
  // Reads the whole body; throws BodyError when it is longer than limit bytes
  // or cannot be read. A missing body reads as "".
  std::string readBody(std::size_t limit);
  // Reads at most limit bytes; sets over when the body holds more.
  std::string readBodyPrefix(std::size_t limit, bool& over);

  // Builds a request from a method and a target ("/a/b?x=1"), for tests and
  // the relay client.
  static Request make(std::string method, std::string target, std::string body = "");
};

// Splits target into its escaped path and query, and decodes the path.
void SetTarget(Request& r, std::string target);

// The rest of an answer that stays open after its handler returned (event
// streams), so that a waiting stream holds no thread. Safe from any thread.
class OpenAnswer {
 public:
  virtual ~OpenAnswer() = default;
  // Queues body bytes; false once the answer has ended or the client has
  // fallen too far behind.
  virtual bool send(std::string data) = 0;
  // Ends the answer.
  virtual void end() = 0;
  // Runs f once when the answer ends for any reason: end(), the client gone,
  // the server shutting down (at once when it has ended).
  virtual void onEnd(std::function<void()> f) = 0;
  // Runs f every d while the answer is open.
  virtual void every(core::Duration d, std::function<void()> f) = 0;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The answer's headers; changes after the status is sent have no effect.
  virtual Headers& header() = 0;
  // Sends the status; only the first call counts.
  virtual void writeHeader(int status) = 0;
  // Writes body bytes (sending status 200 first when none was sent). False
  // when the client is gone.
  virtual bool write(std::string_view data) = 0;
  // Sends what was written so far. False when the client is gone or the
  // writer cannot stream.
  virtual bool flush() = 0;
  // Whether flush can send partial answers.
  virtual bool canFlush() const = 0;
  // The status sent, 0 until one is.
  virtual int status() const = 0;
  // Keeps the answer open past the handler's return (sending the head when
  // it is still to go); nothing when this writer cannot do that, and the
  // handler then streams on its own thread.
  virtual std::shared_ptr<OpenAnswer> keepOpen() { return nullptr; }
};

using Handler = std::function<void(Request&, ResponseWriter&)>;

// A writer that keeps everything in memory: for tests and for the relay.
class RecordingWriter : public ResponseWriter {
 public:
  explicit RecordingWriter(bool streaming = true) : streaming_(streaming) {}
  Headers& header() override { return pending_; }
  void writeHeader(int status) override;
  bool write(std::string_view data) override;
  bool flush() override;
  bool canFlush() const override { return streaming_; }
  int status() const override;

  // The headers as sent (the pending ones when no status was sent yet).
  Headers sentHeaders() const;
  std::string body() const;
  // Waits up to d until the body contains text.
  bool waitFor(std::string_view text, core::Duration d) const;

 private:
  bool streaming_;
  Headers pending_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Headers sent_;
  int status_ = 0;
  std::string body_;
};

// Percent-decoding; "+" is a blank only in query values (plus = true).
// Answers nothing for a bad escape.
std::optional<std::string> Unescape(std::string_view s, bool plus);

// The standard reason phrase of a status ("Not Found").
std::string_view StatusText(int status);

}  // namespace zlm::http
