// The financial-year routes answer the configuration with the books as the
// close, undo or keep left them.
#include <gtest/gtest.h>

#include <string>

#include "app_fixture.h"

namespace zlm::api::yearstest {
namespace {

using testapp::App;
using testapp::json;

TEST(YearRoutes, CloseUndoAndKeepAnswerTheConfiguration) {
  App app;
  app.st().PutSetting("sector", "general");
  app.ownerPIN("1111");
  app.mode("all");
  app.ready();
  const std::string owner = app.signIn("admin", "1111");
  auto post = [&](const std::string& path, const std::string& body) {
    return app.call("POST", path, body, testapp::kPhone, owner);
  };

  auto a = post("/api/books/close", R"({"to":"2025-03-31","month":4,"series":{"sale":"sl2526"},"entries":{}})");
  ASSERT_EQ(a.status, 200) << a.body;
  core::Json books = json(a)["books"];
  ASSERT_EQ(books["years"].size(), 1u) << a.body;
  EXPECT_EQ(books["years"][0]["to"], "2025-03-31");
  EXPECT_EQ(books["years"][0]["series"]["sale"], "SL");
  EXPECT_EQ(json(a)["vouchers"][0]["series"], "SL2526") << a.body;

  a = post("/api/books/close", R"({"to":"2025-03-31","month":4})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(json(a)["error"], "This year is already closed.");

  a = post("/api/books/keep", R"({"from":"2025-04-02"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(json(a)["books"]["kept"], "2025-04-02");

  a = post("/api/books/undo", "");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(json(a)["books"]["years"].empty()) << a.body;
  EXPECT_EQ(json(a)["books"]["kept"], "2025-04-02");
  EXPECT_EQ(json(a)["vouchers"][0]["series"], "SL") << a.body;

  a = app.call("GET", "/api/books/summary?from=2024-04-01&to=2025-03-31", "", testapp::kPhone, owner);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(json(a)["openCount"], 0);
}

// The year's summary belongs with close, undo and keep: staff holding every
// right, the accounts right among them, are refused all four.
TEST(YearRoutes, OnlyTheOwnerReadsTheSummary) {
  App app;
  app.st().PutSetting("sector", "general");
  app.ownerPIN("1111");
  app.mode("all");
  app.ready();
  const users::User all = app.staff("Asha", "2222", users::Perms::all());
  ASSERT_TRUE(all.perms.accounts);
  const std::string staff = app.signIn(all.id, "2222");
  for (const char* route : {"GET /api/books/summary?from=2024-04-01&to=2025-03-31", "POST /api/books/close",
                            "POST /api/books/undo", "POST /api/books/keep"}) {
    const std::string line = route;
    const auto space = line.find(' ');
    const auto a = app.call(line.substr(0, space), line.substr(space + 1), "{}", testapp::kPhone, staff);
    EXPECT_EQ(a.status, 403) << route << " " << a.body;
    EXPECT_EQ(json(a)["code"], "not_allowed") << route;
  }
}

}  // namespace
}  // namespace zlm::api::yearstest
