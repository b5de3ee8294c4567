/*
 * Sends one HTTP/1.1 request over a fresh connection and blocks until the exchange ends.
 * Asynchronous steps on a private io_context run as a chain: resolve, connect, write, read the
 * header, then readMore again and again for the body. A step that fails stores its error in
 * failure and starts nothing further, so the loop runs dry and Fetch either throws or turns the
 * parser's message into the answer.
 */
#include "http/client.h"

// Asio 1.74 uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/fmt.h"

namespace zlm::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

ClientAnswer Fetch(const std::string& host, int port, const ClientRequest& q, core::Duration limit,
                   const std::function<bool(std::string_view)>& onBody) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  bh::request<bh::string_body> req;
  req.method_string(q.method);
  req.target(q.target);
  req.version(11);
  if (!q.headers.has("Host")) req.set(bh::field::host, host + ":" + std::to_string(port));
  for (const auto& [k, v] : q.headers.all()) req.insert(k, v);
  // An empty POST or PUT still goes through prepare_payload, which then announces Content-Length:
  // 0.
  if (!q.body.empty() || q.method == "POST" || q.method == "PUT" || q.method == "PATCH") {
    req.body() = q.body;
    req.prepare_payload();
  }
  beast::flat_buffer buf;
  bh::response_parser<bh::string_body> parser;
  parser.body_limit(std::uint64_t(1) << 40);
  // The answer to a HEAD may announce a length without sending a body; skip keeps the parser from
  // waiting for one.
  if (q.method == "HEAD") parser.skip(true);
  ClientAnswer out;
  error_code failure;
  bool stopped = false;

  std::function<void()> readMore = [&] {
    bh::async_read_some(stream, buf, parser, [&](error_code ec, std::size_t) {
      auto& body = parser.get().body();
      if (onBody && !body.empty()) {
        if (!onBody(body)) stopped = true;
        // Emptied after each piece, so with onBody the body string does not grow to the whole
        // answer.
        body.clear();
      }
      if (ec || stopped || parser.is_done()) {
        if (ec && !(ec == bh::error::end_of_stream && parser.is_done())) failure = ec;
        return;
      }
      readMore();
    });
  };
  tcp::resolver resolver(ioc);
  // Set once and not renewed, so connect, write and the reads share one deadline.
  stream.expires_after(limit);
  resolver.async_resolve(host, std::to_string(port), [&](error_code ec, tcp::resolver::results_type found) {
    if (ec) {
      failure = ec;
      return;
    }
    stream.async_connect(found, [&](error_code ec, const tcp::endpoint&) {
      if (ec) {
        failure = ec;
        return;
      }
      bh::async_write(stream, req, [&](error_code ec, std::size_t) {
        if (ec) {
          failure = ec;
          return;
        }
        bh::async_read_header(stream, buf, parser, [&](error_code ec, std::size_t) {
          if (ec) {
            failure = ec;
            return;
          }
          if (parser.is_done()) return;
          readMore();
        });
      });
    });
  });
  ioc.run();
  // An onBody that answered false ended the exchange on purpose, so a read error beside it does
  // not throw.
  if (failure && !stopped) throw core::Error(core::Format("%s %s: %s", q.method, q.target, failure.message()));
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.add(std::string(f.name_string()), std::string(f.value()));
  if (!onBody) out.body = std::move(res.body());
  return out;
}

}  // namespace zlm::http
