// The item routes where the answer depends on who asks: cost hiding, the
// attribute additions of users without the item-edit right, photos, and the
// sample items of the first setup.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/base64.h"
#include "support/photo_images.h"

namespace zlm::api {
namespace {

using core::Json;
using testapp::App;
using testapp::json;

// Checks through the HTTP routes that item answers and stored rows depend on the caller. The
// constructor prepares a shop with three signed-in users: the owner, a clerk who may edit and add
// items but not see costs, and an adder who may add but not edit. Each test builds its own
// ItemShop, sends requests through call() with one of the tokens, and uses count() where the
// answer alone would not show what was stored. The general setup has already run by then, so
// sample items are present before a test adds its own.
struct ItemShop {
  App app;
  std::string owner, clerk, adder;

  // Users must exist before they can sign in, and the setup needs the owner's token, so it comes
  // last. It is checked with EXPECT because the ASSERT macros do not compile in a constructor.
  ItemShop() {
    app.ownerPIN("1111");
    users::Perms editor = users::Perms::defaultStaff();
    editor.editItems = editor.newItems = true;  // but no seeCost
    users::Perms onlyNew = users::Perms::defaultStaff();
    onlyNew.newItems = true;
    users::User c = app.staff("Clerk", "2222", editor);
    users::User a = app.staff("Adder", "3333", onlyNew);
    app.mode("all");
    app.ready();
    owner = app.signIn("admin", "1111");
    clerk = app.signIn(c.id, "2222");
    adder = app.signIn(a.id, "3333");
    EXPECT_EQ(call(owner, "POST", "/api/setup", R"({"sector":"general"})").status, 200);
  }
  testapp::Answer call(const std::string& who, const std::string& method, const std::string& target,
                       const std::string& body = "") {
    return app.call(method, target, body, testapp::kPhone, who);
  }
  // The result is dereferenced unchecked, so the SQL must yield a row. The queries here are plain
  // counts, which give one even when nothing matches.
  int64_t count(const char* sql) {
    return app.srv->read([&](sqlite::Conn& c) { return *c.oneInt(sql); });
  }
};

TEST(ItemRoutes, CostStaysHiddenAndStoredWithoutTheRight) {
  ItemShop s;
  auto made = s.call(s.owner, "POST", "/api/items",
                     R"({"name":"Ghee","cost":40000,"price":50000,"opening":[{"qty":2,"rate":39000}]})");
  ASSERT_EQ(made.status, 201) << made.body;
  std::string id = json(made)["id"];

  Json seen = json(s.call(s.clerk, "GET", "/api/items/" + id));
  EXPECT_EQ(seen["cost"], 0);
  EXPECT_EQ(seen["opening"][0]["rate"], 0);
  Json listed = json(s.call(s.clerk, "GET", "/api/items?q=ghee"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["cost"], 0);

  // The clerk sends back what it saw, and more: the stored cost and opening stay.
  seen["name"] = "Desi Ghee";
  // The body now holds the masked cost 0 and a made-up opening of 9 at rate 1. Stored as sent, it
  // would wipe out the cost 40000 and the opening of 2 at 39000; only the new name may get
  // through.
  seen["opening"] = Json::array({Json{{"qty", 9}, {"rate", 1}}});
  auto put = s.call(s.clerk, "PUT", "/api/items/" + id, core::DumpJson(seen));
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(json(put)["cost"], 0);
  // Read as the owner, since the clerk would see cost 0 whether or not the stored one survived.
  Json stored = json(s.call(s.owner, "GET", "/api/items/" + id));
  EXPECT_EQ(stored["name"], "Desi Ghee");
  EXPECT_EQ(stored["cost"], 40000);
  // The date is taken from the answer itself, because the request gave none. The other fields must
  // match exactly, those not sent being empty strings or, for mrp, 0.
  EXPECT_EQ(stored["opening"], Json::parse(R"([{"qty":2,"rate":39000,"batch":"","mfg":"","expiry":"","serials":"","date":")" +
                                           std::string(stored["opening"][0]["date"]) + R"(","mrp":0}])"));

  // A new item of the clerk's is stored without a cost.
  auto mine = s.call(s.clerk, "POST", "/api/items", R"({"name":"Paneer","cost":100})");
  ASSERT_EQ(mine.status, 201);
  EXPECT_EQ(json(s.call(s.owner, "GET", "/api/items/" + std::string(json(mine)["id"])))["cost"], 0);
}

TEST(ItemRoutes, ARetiredItemLeavesTheListsAndFreesItsCodeButItsRecordStays) {
  ItemShop s;
  auto made = s.call(s.owner, "POST", "/api/items",
                     R"({"name":"Old Kettle","barcode":"8901","price":50000,"sizes":[{"name":"S"},{"name":"L"}]})");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = json(made)["id"];
  // One request made three rows: the item itself and a variant for each of the sizes S and L,
  // whose names begin with the item's.
  ASSERT_EQ(s.count("SELECT count(*) FROM items WHERE active = 1 AND name LIKE 'Old Kettle%'"), 3);

  // Only the right to change items takes one out.
  EXPECT_EQ(s.call(s.adder, "DELETE", "/api/items/" + id).status, 403);
  auto gone = s.call(s.clerk, "DELETE", "/api/items/" + id);
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(json(s.call(s.owner, "GET", "/api/items?q=kettle")).size(), 0u);
  // Covers the item and its variants by parent_id. An erased row would give 0 here too, since the
  // inner SELECT would find no id, so the read by id that follows is what tells retired from
  // deleted.
  EXPECT_EQ(s.count("SELECT count(*) FROM items WHERE active = 1 AND (id = (SELECT id FROM items WHERE name = 'Old Kettle') "
                    "OR parent_id = (SELECT id FROM items WHERE name = 'Old Kettle'))"),
            0);
  // The record stays for the bills that name it; its code is free again.
  EXPECT_EQ(s.call(s.owner, "GET", "/api/items/" + id).status, 200);
  EXPECT_EQ(s.call(s.owner, "POST", "/api/items", R"({"name":"New Kettle","barcode":"8901"})").status, 201);
  // Twice, or an id that names nothing: not found.
  EXPECT_EQ(s.call(s.owner, "DELETE", "/api/items/" + id).status, 404);
  EXPECT_EQ(s.call(s.owner, "DELETE", "/api/items/nothing").status, 404);
}

TEST(ItemRoutes, SearchAnswersTwelveUnlessALimitIsGiven) {
  ItemShop s;
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(s.call(s.owner, "POST", "/api/items", R"({"name":"Pen )" + std::to_string(i) + R"("})").status, 201);
  // A limit out of range falls back to 12 and not to the nearest bound: 300 gives 12, where a cap
  // at 200 would give all 30.
  struct Case {
    const char* query;
    std::size_t rows;
  } cases[] = {{"q=pen", 12}, {"q=pen&limit=0", 12}, {"q=pen&limit=300", 12}, {"q=pen&limit=x", 12},
               {"q=pen&limit=25", 25}, {"q=pen&limit=200", 30}};
  for (const auto& c : cases) EXPECT_EQ(json(s.call(s.clerk, "GET", std::string("/api/items?") + c.query)).size(), c.rows) << c.query;
}

// The search keeps the company's facts while nothing is committed: the next
// search after a change of the business type, or of a shop no longer set
// up, answers by the change.
TEST(ItemRoutes, SearchFollowsTheCompanyAfterEachCommit) {
  ItemShop s;
  ASSERT_EQ(s.call(s.owner, "POST", "/api/items", R"({"name":"Ghee"})").status, 201);
  auto found = [&] {
    auto a = s.call(s.clerk, "GET", "/api/items?q=ghee");
    EXPECT_EQ(a.status, 200) << a.body;
    return json(a).size();
  };
  EXPECT_EQ(found(), 1u);
  EXPECT_EQ(found(), 1u);
  // Writes the setting straight to the database, past the company route, so the search can learn
  // of the change only from the commit.
  auto setSector = [&](const char* sql) { s.app.srv->write([&](sqlite::WriteTx& tx) { tx.exec(sql); }); };
  setSector("UPDATE settings SET value = 'garments' WHERE key = 'sector'");
  EXPECT_EQ(found(), 0u);
  setSector("UPDATE settings SET value = 'general' WHERE key = 'sector'");
  EXPECT_EQ(found(), 1u);
  setSector("DELETE FROM settings WHERE key = 'sector'");
  EXPECT_EQ(s.call(s.clerk, "GET", "/api/items?q=ghee").status, 400);
  EXPECT_EQ(s.call(s.clerk, "GET", "/api/items?q=ghee").status, 400);
}

TEST(ItemRoutes, UsersWithoutTheEditRightOnlyAddAttributes) {
  ItemShop s;
  ASSERT_EQ(s.call(s.owner, "PUT", "/api/item-attrs", R"([{"id":"brand","name":"Brand","options":["Tata"]}])").status, 200);
  // The cases run in order on one shop. The first passes because " BRAND " and "tata" count as the
  // stored Brand and Tata, so it only adds Amul and Fit. The others are each refused for taking
  // something away: the option Tata, the name Brand, then the whole list.
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"([{"id":"brand","name":" BRAND ","options":["tata","Amul"]},{"name":"Fit"}])", 200},
      {R"([{"id":"brand","name":"Brand","options":["Amul"]}])", 403},
      {R"([{"id":"brand","name":"Make","options":["Tata","Amul"]}])", 403},
      {R"([])", 403},
  };
  for (const auto& c : cases) {
    auto a = s.call(s.adder, "PUT", "/api/item-attrs", c.body);
    EXPECT_EQ(a.status, c.status) << c.body << a.body;
    if (a.status == 403) {
      EXPECT_EQ(json(a)["code"], "items_locked");
    }
  }
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item_attrs"), 2);
  EXPECT_EQ(s.call(s.owner, "PUT", "/api/item-attrs", "[]").status, 200);  // the owner may remove
}

TEST(ItemRoutes, PhotosUploadServeAndRefuse) {
  ItemShop s;
  std::string id = json(s.call(s.owner, "POST", "/api/items", R"({"name":"Saree"})"))["id"];
  std::string full = testing::jpegOf(800, 600), thumb = testing::jpegOf(200, 150);
  auto body = [](const std::string& f, const std::string& t) {
    return core::DumpJson(Json{{"full", core::Base64Encode(f)}, {"thumb", core::Base64Encode(t)}});
  };
  // Each row spoils one thing. In the last, 800,000 raw bytes become 1,066,668 characters of
  // base64, four for every three bytes, which is past the 1,048,576 of 1 MiB. It gets the size
  // message although its bytes are no picture either.
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  } refusals[] = {
      {"png thumbnail", body(full, testing::pngOf(100, 100)), "This photo could not be read. Please try another photo."},
      {"empty thumbnail", body(full, ""), "This photo could not be read. Please try another photo."},
      {"bomb", body(testing::claimedJpeg(60000, 60000), thumb), "This photo could not be read. Please try another photo."},
      {"cut", body(full.substr(0, full.size() / 2), thumb), "This photo could not be read. Please try another photo."},
      {"over 1 MiB", body(std::string(800'000, 'x'), thumb), "The photo is too big. Please try another photo."},
  };
  for (const auto& c : refusals) {
    auto a = s.call(s.adder, "PUT", "/api/items/" + id + "/photo", c.body);
    EXPECT_EQ(a.status, 400) << c.what;
    EXPECT_EQ(json(a)["error"], c.error) << c.what;
  }
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM item_photos"), 0);

  auto up = s.call(s.adder, "PUT", "/api/items/" + id + "/photo", body(full, thumb));
  ASSERT_EQ(up.status, 200) << up.body;
  std::string token = json(up)["photo"];
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(json(s.call(s.clerk, "GET", "/api/items/" + id))["photo"], token);

  auto got = s.call(s.clerk, "GET", "/api/items/" + id + "/photo?s=thumb&v=" + token);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, thumb);
  EXPECT_EQ(got.headers.get("Content-Type"), "image/jpeg");
  EXPECT_EQ(got.headers.get("Cache-Control"), "private, max-age=31536000, immutable");
  // Without s the full picture is served. Without v the address stays the same when the photo
  // changes, so it must not be cached, unlike the one with the token above.
  got = s.call(s.clerk, "GET", "/api/items/" + id + "/photo");
  EXPECT_EQ(got.body, full);
  EXPECT_EQ(got.headers.get("Cache-Control"), "no-store");

  // Adding the photo took no edit right, but removing it does.
  EXPECT_EQ(s.call(s.adder, "DELETE", "/api/items/" + id + "/photo").status, 403);
  EXPECT_EQ(s.call(s.clerk, "DELETE", "/api/items/" + id + "/photo").status, 200);
  EXPECT_EQ(s.call(s.clerk, "GET", "/api/items/" + id + "/photo").status, 404);
}

TEST(ItemRoutes, SampleItemsComeOnceWithTheFirstSetup) {
  ItemShop s;
  masks::Registry all = masks::Load();
  int64_t samples = static_cast<int64_t>(all.Get("general")->DemoItems.size());
  // The setup in the constructor has already brought the samples. Only rows without a parent are
  // counted, since a sample may bring variant rows as well.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM items WHERE sector = 'general' AND parent_id = ''"), samples);
  Json company = json(s.call(s.owner, "GET", "/api/config"))["company"];
  ASSERT_EQ(s.call(s.owner, "PUT", "/api/company", core::DumpJson(company)).status, 200);
  ASSERT_EQ(s.call(s.owner, "POST", "/api/setup", R"({"sector":"general"})").status, 200);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM items WHERE sector = 'general' AND parent_id = ''"), samples);
  // A business type saved for the first time brings its own, variants included.
  company["sector"] = "garments";
  auto a = s.call(s.owner, "PUT", "/api/company", core::DumpJson(company));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM items WHERE sector = 'garments' AND parent_id = ''"),
            static_cast<int64_t>(all.Get("garments")->DemoItems.size()));
  EXPECT_GT(s.count("SELECT COUNT(*) FROM items WHERE sector = 'garments' AND parent_id <> ''"), 0);
}

}  // namespace
}  // namespace zlm::api
