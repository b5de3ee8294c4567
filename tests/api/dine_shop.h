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
#include "sales_shop.h"

namespace zlm::api::testdine {

using core::Json;
using testing::readOn;
using testing::writeOn;

struct DineShop : testshop::SignedInShop {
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
    serve();
    tokens["owner"] = signIn("admin", "1111");
    tokens["counter"] = signIn(counterID, "2222");
    tokens["waiter"] = signIn(waiterID, "3333");
    tokens["cook"] = signIn(cookID, "4444");
  }

  Json json(const std::string& who, const std::string& method, const std::string& target, const Json& body,
            int want = 200) {
    auto a = call(who, method, target, body.is_null() ? "" : body.dump());
    EXPECT_EQ(a.status, want) << method << " " << target << ": " << a.body;
    return Json::parse(a.body, nullptr, false);
  }
};

inline Json kot(const std::string& id, const std::string& channel, const std::string& table, Json lines) {
  return {{"id", id}, {"channel", channel}, {"tableId", table}, {"lines", std::move(lines)}};
}
inline Json dish(const std::string& item, int64_t qty) { return {{"itemId", item}, {"qty", qty}}; }

}  // namespace zlm::api::testdine
