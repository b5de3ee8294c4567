#pragma once
// The HTTP client of every call to the maker's servers (the account server,
// the relay, update offers and downloads): libcurl with certificate checks,
// no redirects, http and https only, one shared cache of connections.
//
// Thread safety: the functions may run on any thread; a handle made by
// NewCurl is used by one thread at a time.
// Ownership: a CurlPtr frees its handle.
// Errors thrown: core::Error when the network library cannot start.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"

namespace zlm::account {

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A handle for url that sends agent as its User-Agent. seconds bounds the
// whole exchange (0: no bound). When stop closes, the transfer ends with
// CURLE_ABORTED_BY_CALLBACK. Connections, name lookups and TLS sessions are
// shared with every other handle made here, so calls to one host reuse
// their connections (up to kIdlePerHost kept idle).
CurlPtr NewCurl(const std::string& url, const std::string& agent, long seconds, const core::Signal* stop);
inline constexpr long kIdlePerHost = 16;

// The reason of a failed transfer: curl's own words for it.
std::string CurlFailure(CURLcode rc, const char* buf);

// Collects the status line of an answer ("404 Not Found"): the header
// callback of a handle, with the StatusLine as its data.
struct StatusLine {
  std::string line;
  static size_t onHeader(char* p, size_t size, size_t n, void* self);
};

// A server address from a setting or an answer: scheme://host[:port][/path]
// with every trailing "/" removed; https, or plain http to a loopback host
// (127.0.0.0/8, [::1]) only. Nothing for any other text.
std::optional<std::string> ServerURL(const std::string& text);

}  // namespace zlm::account
