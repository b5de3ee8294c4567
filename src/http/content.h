#pragma once
// Content served as a static file server serves it: validators (ETag,
// Last-Modified) with conditional requests that cost no body when the
// client's copy is current (If-None-Match, If-Modified-Since → 304), and one
// byte range of it (Range, If-Range → 206 with Content-Range; a range that
// starts past the end → 416), so a broken download goes on where it broke.
// The bytes come from the caller piece by piece: content larger than the
// memory streams.
//
// Several ranges in one request are answered with the whole content, as a
// server may; a Range of another unit than bytes is not looked at.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "http/http.h"

namespace zlm::http {

struct Content {
  int64_t size = 0;
  // A strong validator with its quotes ("\"ab12\""); empty: none sent.
  std::string etag;
  // The last change, announced as Last-Modified; none: not announced, and
  // If-Modified-Since is not looked at.
  std::optional<core::Time> modified;
  // Writes n bytes from offset on; false when the client has gone.
  std::function<bool(int64_t offset, int64_t n)> send;
  // Answers a range past the end once its Content-Range is set (and the
  // status is up to it: 416); empty: a short plain text.
  std::function<void(ResponseWriter&)> outOfRange;
};

// Answers a GET or HEAD of c. The caller sets Content-Type and the like
// before; a 304 drops Content-Type again, as the client keeps its own.
void ServeContent(const Request& r, ResponseWriter& w, const Content& c);

// A time as HTTP dates write it: "Tue, 15 Dec 2026 09:30:00 GMT".
std::string HTTPDate(core::Time t);
// Reads an HTTP date in any of its three forms; none when it is none.
std::optional<core::Time> ParseHTTPDate(const std::string& s);

// Every comma-separated element of every value of a header.
std::vector<std::string_view> HeaderList(const Request& r, std::string_view name);

// Whether an If-None-Match header list names etag (or is "*"); weak tags
// compare by their opaque part.
bool NoneMatch(const Request& r, const std::string& etag);

}  // namespace zlm::http
