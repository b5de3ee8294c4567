// The restaurant's first-run setup through its routes: the summary and its
// offer, saving the menu with the sample dishes taken off, the sample sheet
// in three languages read back, and menu files that are refused.
#include <gtest/gtest.h>

#include "dine_shop.h"
#include "sheet/read.h"
#include "sheet/zip_fixture.h"
#include "support/xlsx_reader.h"

namespace zlm::api::testdine {
namespace {

// A new restaurant whose item list holds only two of its business type's
// sample dishes.
struct NewRestaurant : DineShop {
  NewRestaurant() {
    writeOn(*st, [](sqlite::WriteTx& tx) {
      tx.exec("UPDATE items SET active = 0");
      tx.exec(
          "INSERT INTO items (id, sector, name, price, tax_bp, created_at, updated_at) VALUES "
          "('s1', 'restaurant', 'Masala Chai', 2500, 500, 'x', 'x'), "
          "('s2', 'restaurant', 'Butter Naan', 4500, 500, 'x', 'x')");
    });
  }
  Json setup() { return json("owner", "GET", "/api/dine/setup", nullptr); }
};

TEST(DineSetupRoutes, OfferSaveWithSamplesTakenOffAndFinish) {
  NewRestaurant shop;
  Json a = shop.setup();
  EXPECT_EQ(a["setup"], (Json{{"done", false}, {"dishes", 2}, {"samples", 2}, {"groups", 0}, {"tables", 0}}));
  EXPECT_EQ(a["offer"], true);
  EXPECT_EQ(shop.call("waiter", "GET", "/api/dine/setup").status, 403);
  EXPECT_EQ(shop.call("counter", "POST", "/api/dine/setup/menu", "{}").status, 403);

  Json bad = shop.json("owner", "POST", "/api/dine/setup/menu",
                       {{"rows", {{{"group", "Soups"}, {"name", "Tomato Soup"}, {"price", 0}}}}}, 400);
  EXPECT_EQ(bad["error"], "Line 1 (Tomato Soup): type the price");
  EXPECT_EQ(shop.json("owner", "POST", "/api/dine/setup/menu", {{"rows", Json::array()}}, 400)["error"],
            "Add at least one dish");

  auto [ch, cancel] = shop.srv->hub().subscribe();
  Json rows = {{{"group", "Soups"}, {"name", "Tomato Soup"}, {"price", 9000}},
               {{"group", "Main"},
                {"name", "Veg Biryani"},
                {"price", 18000},
                {"sizes", {{{"name", "Half"}, {"price", 18000}}, {{"name", "Full"}, {"price", 30000}}}}},
               {{"name", "masala chai"}, {"price", 3000}}};
  Json saved = shop.json("owner", "POST", "/api/dine/setup/menu", {{"rows", rows}, {"dropSamples", true}});
  EXPECT_EQ(saved, (Json{{"added", 3}, {"skipped", 0}, {"removed", 2}, {"groups", 2}}));
  std::vector<std::string> topics;
  bool closed = false;
  ch->take(topics, closed);
  cancel();
  EXPECT_EQ(topics, (std::vector<std::string>{"items", "item-groups", "dine"}));
  // The owner's default rate: the restaurant type's, as none was set.
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items WHERE name = 'Tomato Soup' AND tax_bp = 500"), 1);

  Json b = shop.setup();
  EXPECT_EQ(b["setup"]["dishes"], 3);
  EXPECT_EQ(b["setup"]["samples"], 0);
  EXPECT_EQ(b["setup"]["groups"], 2);
  EXPECT_EQ(b["offer"], false);
  EXPECT_EQ(shop.json("owner", "POST", "/api/dine/setup/done", nullptr), (Json{{"done", true}}));
  EXPECT_EQ(shop.setup()["setup"]["done"], true);
}

TEST(DineSetupRoutes, OneDishMoreThanTheSamplesOrFinishingEndsTheOffer) {
  NewRestaurant shop;
  writeOn(*shop.st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO items (id, sector, name, price, created_at, updated_at) "
        "VALUES ('x1', 'restaurant', 'Upma', 5000, 'x', 'x')");
  });
  EXPECT_EQ(shop.setup()["offer"], false);
  writeOn(*shop.st, [](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET active = 0"); });
  EXPECT_EQ(shop.setup()["offer"], true);  // no dishes at all
  shop.json("owner", "POST", "/api/dine/setup/done", nullptr);
  EXPECT_EQ(shop.setup()["offer"], false);
  // Outside a restaurant there is no setup.
  DineShop garments("garments");
  EXPECT_EQ(garments.call("owner", "GET", "/api/dine/setup").status, 404);
  EXPECT_EQ(garments.call("owner", "GET", "/api/dine/setup/template").status, 404);
}

TEST(DineSetupRoutes, TheSampleSheetInEveryLanguageReadsBackWithoutDishes) {
  DineShop shop;
  const std::map<std::string, std::string> noDishes = {
      {"en", "No dishes were found in this file. Download the sample file to see how to fill it."},
      {"hi", "इस फ़ाइल में कोई डिश नहीं मिली। भरने का तरीका देखने के लिए नमूना फ़ाइल डाउनलोड करें।"},
      {"ar", "لم يُعثر على أي طبق في هذا الملف. نزّل الملف النموذجي لترى طريقة تعبئته."}};
  for (const char* lang : {"en", "hi", "ar"}) {
    SCOPED_TRACE(lang);
    auto x = shop.call("owner", "GET", std::string("/api/dine/setup/template?lang=") + lang);
    ASSERT_EQ(x.status, 200);
    EXPECT_EQ(x.headers.get("Content-Disposition"), "attachment; filename=\"Zelmora-Menu.xlsx\"");
    auto c = shop.call("owner", "GET", std::string("/api/dine/setup/template?format=csv&lang=") + lang);
    ASSERT_EQ(c.status, 200);
    EXPECT_EQ(c.headers.get("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(c.headers.get("Content-Disposition"), "attachment; filename=\"Zelmora-Menu.csv\"");
    EXPECT_TRUE(c.body.starts_with("\xEF\xBB\xBF"));
    for (const auto& [name, bytes] : {std::pair{"menu.xlsx", x.body}, {"menu.csv", c.body}}) {
      auto back = shop.call("owner", "POST", std::string("/api/dine/setup/read?lang=") + lang + "&file=" + name, bytes);
      EXPECT_EQ(back.status, 400) << name;
      EXPECT_EQ(Json::parse(back.body)["error"], noDishes.at(lang)) << name;
    }
  }

  // Read as a spreadsheet program shows it.
  auto ar = shop.call("owner", "GET", "/api/dine/setup/template?lang=ar");
  auto book = testing::readWorkbook(ar.body);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0]["title"], "القائمة");
  EXPECT_TRUE(book[0]["rtl"].get<bool>());
  EXPECT_EQ(book[0]["freeze"], "A2");
  EXPECT_EQ(book[0]["cells"]["A1"]["value"], "الفئة");
  EXPECT_EQ(book[0]["cells"]["B2"]["value"], "Paneer Tikka");
  EXPECT_EQ(book[0]["cells"]["C2"]["value"], 220);
  EXPECT_EQ(book[1]["title"], "طريقة التعبئة");
  EXPECT_EQ(book[1]["cells"]["A1"]["value"], "طريقة التعبئة");
  EXPECT_EQ(book[1]["cells"]["A2"]["value"], "• طبق واحد في كل سطر. اكتب الفئة مرة واحدة؛ الأطباق التي تحتها تأخذها.");
  EXPECT_EQ(book[1]["rows"], 5);
}

TEST(DineSetupRoutes, AChangedSheetIsReadAndNothingIsStored) {
  DineShop shop;
  auto x = shop.call("owner", "GET", "/api/dine/setup/template");
  sheet::Rows rows = sheet::Read("menu.xlsx", x.body);
  rows[1][1] = "Paneer Tikka Dry";
  rows.push_back({"Desserts", "Kulfi", "₹ 80.00"});
  std::string csv;
  sheet::WriteCSV(
      [&](std::string_view p) {
        csv.append(p);
        return true;
      },
      rows);
  int64_t items = shop.count("SELECT COUNT(*) FROM items");
  auto a = shop.call("owner", "POST", "/api/dine/setup/read?file=my%20menu.csv", csv);
  ASSERT_EQ(a.status, 200) << a.body;
  Json lines = Json::parse(a.body)["rows"];
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0],
            (Json{{"group", "Starters"}, {"name", "Paneer Tikka Dry"}, {"price", 22000}, {"half", 0}, {"full", 0}}));
  EXPECT_EQ(lines[6], (Json{{"group", "Desserts"}, {"name", "Kulfi"}, {"price", 8000}, {"half", 0}, {"full", 0}}));
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), items);
}

TEST(DineSetupRoutes, HostileAndForeignFilesAreRefusedWithTheirSentence) {
  DineShop shop;
  const std::string badFile =
      "Please choose an Excel (.xlsx) or CSV file. An old .xls file can be opened in Excel and saved as .xlsx.";
  // An old binary workbook, a damaged archive, and a bomb: a small archive
  // whose sheet would unpack to far more than a sheet may be.
  std::string xls("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  xls += std::string(512, '\0');
  std::string damaged = std::string("PK\x03\x04", 4) + std::string(200, 'x');
  auto real = shop.call("owner", "GET", "/api/dine/setup/template");
  std::string cut = real.body.substr(0, real.body.size() / 2);
  struct Case {
    std::string name, bytes;
  };
  namespace fx = sheet::fixture;
  auto withSheet = [](const std::string& xml) {
    return fx::zipOf({{"xl/workbook.xml", fx::workbookXML({"rId1"})},
                      {"xl/_rels/workbook.xml.rels", fx::relsXML({{"rId1", "worksheets/sheet1.xml"}})},
                      {"xl/worksheets/sheet1.xml", xml}});
  };
  std::string bomb = fx::sheetXML("<row><c t=\"str\"><v>");
  bomb.append(65u << 20, 'a');
  bomb += "</v></c></row>";
  std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><worksheet xmlns=\"" +
      std::string(fx::kMainNS) + "\"><sheetData><row><c t=\"str\"><v>&b;</v></c></row></sheetData></worksheet>";
  const std::vector<Case> cases = {{"menu.xls", xls},
                                   {"menu.xlsx", damaged},
                                   {"menu.xlsx", cut},
                                   {"menu.pdf", "%PDF-1.4 ..."},
                                   {"menu.xlsx", withSheet(bomb)},
                                   {"menu.csv", withSheet(laughs)}};
  int64_t items = shop.count("SELECT COUNT(*) FROM items");
  for (const auto& c : cases) {
    auto a = shop.call("owner", "POST", "/api/dine/setup/read?file=" + c.name, c.bytes);
    EXPECT_EQ(a.status, 400) << c.name;
    EXPECT_EQ(Json::parse(a.body, nullptr, false)["error"], badFile) << c.name;
  }
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), items);

  // 15 MiB is read; one byte more is too large.
  std::string big = "Dish,Price\r\nSoup,90,";
  big += std::string((15u << 20) - big.size(), ' ');
  auto ok = shop.call("owner", "POST", "/api/dine/setup/read?file=big.csv", big);
  EXPECT_EQ(ok.status, 200);
  auto over = shop.call("owner", "POST", "/api/dine/setup/read?file=big.csv&lang=hi", big + " ");
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(Json::parse(over.body)["error"], "फ़ाइल बहुत बड़ी है (अधिकतम 15 MB)।");
}

}  // namespace
}  // namespace zlm::api::testdine
