#pragma once
// A set-up restaurant with sign-in for everyone, for the restaurant routes'
// tests: three dishes, the owner (PIN 1111), "counter" (the usual staff
// rights), "waiter" and "cook" (the two restaurant jobs).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "app_fixture.h"
#include "masks/masks.h"

namespace zlm::api::testdine {

using core::Json;
using testing::readOn;
using testing::writeOn;

struct DineShop {
  testing::TempDir dir;
  std::shared_ptr<store::Store> st{store::Store::Open(dir / "zelmora.db", "")};
  std::unique_ptr<Server> srv;
  Handler h;
  std::map<std::string, std::string> tokens;

  explicit DineShop(const std::string& sector = "restaurant") {
    st->PutSetting("sector", sector);
    writeOn(*st, [&](sqlite::WriteTx& tx) {
      for (auto [id, name, price] : {std::tuple{"dal", "Dal", 12000}, {"naan", "Naan", 4000}, {"tea", "Tea", 2000}})
        tx.exec(
            "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, 500, 'x', 'x')",
            id, sector, name, price);
      users::SetOwnerPIN(tx, "1111");
    });
    users::Perms waiter, cook;
    waiter.job = "waiter";
    cook.job = "kitchen";
    std::string counterID = addUser("Asha", "2222", users::Perms::defaultStaff());
    std::string waiterID = addUser("Ravi", "3333", waiter);
    std::string cookID = addUser("Kiran", "4444", cook);
    writeOn(*st, users::SetLoginMode, std::string("all"));
    Server::Parts p;
    p.st = st;
    p.masks = std::make_shared<const masks::Registry>(masks::Load());
    srv = std::make_unique<Server>(std::move(p));
    h = srv->Handler();
    tokens["owner"] = signIn("admin", "1111");
    tokens["counter"] = signIn(counterID, "2222");
    tokens["waiter"] = signIn(waiterID, "3333");
    tokens["cook"] = signIn(cookID, "4444");
  }
  ~DineShop() { st->Close(); }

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
  Json json(const std::string& who, const std::string& method, const std::string& target, const Json& body,
            int want = 200) {
    auto a = call(who, method, target, body.is_null() ? "" : body.dump());
    EXPECT_EQ(a.status, want) << method << " " << target << ": " << a.body;
    return Json::parse(a.body, nullptr, false);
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

inline Json kot(const std::string& id, const std::string& channel, const std::string& table, Json lines) {
  return {{"id", id}, {"channel", channel}, {"tableId", table}, {"lines", std::move(lines)}};
}
inline Json dish(const std::string& item, int64_t qty) { return {{"itemId", item}, {"qty", qty}}; }

}  // namespace zlm::api::testdine
