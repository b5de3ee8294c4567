#pragma once
// A set-up garments shop with sign-in for everyone, for the voucher routes'
// tests: a shirt item, the owner (PIN 1111), "staff" (Asha, the usual staff
// rights) and "buyer" (Bina, who also makes purchases and sees costs).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "app_fixture.h"
#include "masks/masks.h"

namespace zlm::api::testshop {

using core::Json;
using testing::readOn;
using testing::writeOn;

// A company on a temporary store with its API server, answering requests
// as a phone on the Wi-Fi with the session of a named user ("owner", ...).
struct SignedInShop {
  testing::TempDir dir;
  std::shared_ptr<store::Store> st{store::Store::Open(testing::CopyOfNewCompany(dir / "zelmora.db"), "")};
  std::unique_ptr<Server> srv;
  Handler h;
  std::map<std::string, std::string> tokens;

  ~SignedInShop() { st->Close(); }

  // Starts the API server on the store as it stands.
  void serve() {
    Server::Parts p;
    p.st = st;
    p.masks = std::make_shared<const masks::Registry>(masks::Load());
    srv = std::make_unique<Server>(std::move(p));
    h = srv->Handler();
  }
  std::string addUser(const std::string& name, const std::string& pin, const users::Perms& perms) {
    users::UserInput in;
    in.name = name;
    in.pin = pin;
    in.perms = perms;
    return writeOn(*st, users::CreateUser, in).id;
  }
  http::Answer call(const std::string& who, const std::string& method, const std::string& target,
                    const std::string& body = "") {
    Request q = Request::make(method, target, body);
    q.remoteAddr = testapp::kPhone;
    if (!tokens[who].empty()) q.headers.set("Cookie", "zlm_session=" + tokens[who]);
    return http::answer(h, q);
  }
  std::string signIn(const std::string& id, const std::string& pin) {
    Request q = Request::make("POST", "/api/auth/login", testapp::App::loginBody(id, pin));
    q.remoteAddr = testapp::kPhone;
    http::Answer a = http::answer(h, q);
    EXPECT_EQ(a.status, 200) << a.body;
    return testapp::App::cookieToken(a);
  }
  int64_t count(const std::string& sql) {
    return readOn(*st, [&](sqlite::Conn& q) { return q.oneInt(sql).value_or(-1); });
  }
};

struct SalesShop : SignedInShop {
  explicit SalesShop(bool setUp = true) {
    if (setUp) st->PutSetting("sector", "garments");
    writeOn(*st, [](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO items (id, sector, name, price, cost, tax_bp, created_at, updated_at) "
          "VALUES ('shirt', 'garments', 'Shirt', 100000, 60000, 500, 'x', 'x')");
      users::SetOwnerPIN(tx, "1111");
    });
    users::Perms staffPerms = users::Perms::defaultStaff();
    users::Perms buyer = users::Perms::defaultStaff();
    buyer.vouchers.push_back("purchase");
    buyer.seeCost = true;
    std::string staffID = addUser("Asha", "2222", staffPerms);
    std::string buyerID = addUser("Bina", "3333", buyer);
    writeOn(*st, users::SetLoginMode, std::string("all"));
    serve();
    tokens["owner"] = signIn("admin", "1111");
    tokens["staff"] = signIn(staffID, "2222");
    tokens["buyer"] = signIn(buyerID, "3333");
  }
};

// A shirt bill of today (no date: the save dates it) kept in a customer's account.
inline Json shirtBill(const std::string& id, int64_t price = 100000, int64_t disc = 0) {
  Json line = {{"itemId", "shirt"}, {"qty", 1}, {"price", price}, {"disc", disc}};
  return {{"id", id}, {"lines", Json::array({line})}, {"party", {{"mobile", "9876543210"}}}};
}

}  // namespace zlm::api::testshop
