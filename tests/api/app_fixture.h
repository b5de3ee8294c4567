#pragma once
// A whole server over a company database in a temporary folder, fed our
// request type, for tests of sign-in, users and the routes behind them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "api/auth.h"
#include "api/server.h"
#include "core/embed.h"
#include "masks/masks.h"
#include "print/service.h"
#include "store/store.h"
#include "users/users.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/http_helpers.h"

namespace zlm::api::testapp {
using http::Answer;
using http::answer;
using testing::TempStore;
using testing::writeOn;

// The program's routes and, after them, routes a test declares for itself.
inline std::shared_ptr<const RouteTable> withRoutes(std::initializer_list<Route> extra) {
  std::vector<Route> all(programRoutes().begin(), programRoutes().end());
  all.insert(all.end(), extra);
  return std::make_shared<const RouteTable>(all);
}

// Peer addresses: this computer, and a phone on the shop's network.
inline constexpr const char* kHere = "127.0.0.1:50000";
inline constexpr const char* kPhone = "192.168.1.20:50000";

struct App {
  TempStore db;
  std::unique_ptr<Server> srv;
  Handler h;

  // A server of the program's routes and the test's own extra routes.
  // Printing goes to print (a service over a host that cannot print when null);
  // the network cards are those cards gives (the system's when null).
  explicit App(std::initializer_list<Route> extra = {}, std::shared_ptr<print::Service> print = nullptr,
               std::function<std::vector<mdns::Card>()> cards = nullptr) {
    auto ui = std::make_shared<core::MemoryTree>();
    ui->put("index.html", "<title>Zelmora</title>");
    Server::Parts p;
    p.st = db.st;
    p.ui = ui;
    p.ping = [] {};
    // The built-in business types, so cases can set the shop up.
    p.masks = std::make_shared<const masks::Registry>(masks::Load());
    p.print = print ? print : print::NewService(platform::Unsupported(), {});
    if (extra.size() != 0) p.routes = withRoutes(extra);
    p.cards = std::move(cards);
    srv = std::make_unique<Server>(std::move(p));
  }
  store::Store& st() { return *db.st; }
  void ready() { h = srv->Handler(); }

  // A request from addr carrying the session cookie when one is given.
  Request req(const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& addr = kPhone, const std::string& cookie = "") {
    Request q = Request::make(method, target, body);
    q.remoteAddr = addr;
    if (!cookie.empty()) q.headers.set("Cookie", "zlm_session=" + cookie);
    return q;
  }
  Answer call(const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& addr = kPhone, const std::string& cookie = "") {
    Request q = req(method, target, body, addr, cookie);
    return answer(h, q);
  }

  // A staff user with a PIN and the given rights.
  users::User staff(const std::string& name, const std::string& pin,
                    const users::Perms& perms = users::Perms::defaultStaff()) {
    users::UserInput in;
    in.name = name;
    in.pin = pin;
    in.perms = perms;
    return writeOn(st(), users::CreateUser, in);
  }
  void ownerPIN(const std::string& pin) { writeOn(st(), users::SetOwnerPIN, pin); }
  void mode(const std::string& m) { writeOn(st(), users::SetLoginMode, m); }
  // The sign-in state the configuration answer would carry for q.
  AuthInfo authInfo(const Request& q) {
    return srv->read([&](sqlite::Conn& c) { return readAuthInfo(*srv, q, c); });
  }

  // Signs in through the route; the session token from the cookie.
  std::string signIn(const std::string& id, const std::string& pin, const std::string& addr = kPhone) {
    auto a = call("POST", "/api/auth/login", loginBody(id, pin), addr);
    EXPECT_EQ(a.status, 200) << a.body;
    return cookieToken(a);
  }

  static std::string loginBody(const std::string& id, const std::string& pin) {
    return core::DumpJson(core::Json{{"user", id}, {"pin", pin}, {"device", "Phone"}});
  }
  // The token a "zlm_session" cookie of the answer carries ("" when none).
  static std::string cookieToken(const Answer& a) {
    std::string c = a.headers.get("Set-Cookie");
    std::string prefix = "zlm_session=";
    if (c.rfind(prefix, 0) != 0) return "";
    return c.substr(prefix.size(), c.find(';') - prefix.size());
  }
};

inline core::Json json(const Answer& a) { return core::Json::parse(a.body); }

}  // namespace zlm::api::testapp
