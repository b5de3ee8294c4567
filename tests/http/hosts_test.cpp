#include "http/hosts.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/host_name.hpp>

#include <algorithm>
#include <cctype>

#include "support/http_helpers.h"

namespace zlm::http {
namespace {

std::string thisHost() {
  std::string h = boost::asio::ip::host_name();
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  return h;
}

TEST(HostNames, OwnNameUnderHomeSuffixesOnly) {
  HostNames names;
  std::string me = thisHost();
  ASSERT_FALSE(me.empty());
  struct Case {
    std::string host;
    bool ok;
  } cases[] = {
      {"localhost:8080", true},
      {"127.0.0.1:8080", true},
      {"billing.local:8080", true},
      {me + ":8080", true},
      {me + ".lan:8080", true},
      {me + ".home", true},
      {me + ".localdomain:8080", true},
      {me + ".home.arpa:8080", true},
      {me + ".internal:8080", true},
      {me + ".LAN.:8080", true},
      {"x" + me + ".lan:8080", false},
      {me + "x.lan:8080", false},
      {me + ".lan.evil.example:8080", false},
      {me + ".example.com:8080", false},
      {"other.lan:8080", false},
      {"evil.home.arpa:8080", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names.allowed(c.host, "billing"), c.ok) << c.host;
}

TEST(HostGuard, BrowserUnderAForeignNameGetsAPageNamingTheAddresses) {
  bool reached = false;
  Handler h = HostGuard("billing", [&](Request&, ResponseWriter& w) {
    reached = true;
    w.writeHeader(200);
  });
  Request page = Request::make("GET", "/", "");
  page.remoteAddr = "192.168.1.20:5000";
  page.headers.set("Host", "rebound.example.com:8123");
  page.headers.set("Accept", "text/html,application/xhtml+xml,*/*;q=0.8");
  Answer a = answer(h, page);
  EXPECT_FALSE(reached);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(a.body.find("http://localhost:8123/"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("http://billing:8123/"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("rebound"), std::string::npos) << "the refused name is echoed: " << a.body;

  // The API and scripts keep the JSON refusal.
  for (auto [target, accept] : {std::pair{"/api/health", "text/html"}, {"/", "application/json"}}) {
    Request q = Request::make("GET", target, "");
    q.headers.set("Host", "rebound.example.com:8123");
    q.headers.set("Accept", accept);
    Answer j = answer(h, q);
    EXPECT_EQ(j.status, 403) << target;
    EXPECT_NE(j.body.find("\"code\":\"bad_host\""), std::string::npos) << target << j.body;
  }
  EXPECT_FALSE(reached);
}

}  // namespace
}  // namespace zlm::http
