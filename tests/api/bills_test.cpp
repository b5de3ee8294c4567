// The supplier-bill routes end to end: bill sheets made by a real
// spreadsheet writer and by hand read into text, the refusals in the
// user's language, the blank sample sheet in three languages, and matching
// and learning through the routes as a buyer on staff uses them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sales_shop.h"
#include "sheet/zip_fixture.h"
#include "support/temp_dir.h"
#include "support/xlsx_reader.h"
#include "support/xlsx_writer.h"

namespace zlm::api {
namespace {

using core::Json;
using testing::writeOn;
using testshop::SignedInShop;

// A general store with its owner and a buyer on staff signed in.
struct BillShop : SignedInShop {
  // The store is filled first, then served, then signed in to. The two tokens are kept under
  // "owner" and "buyer", the same names that read(), post() and the tests hand to call() to say
  // who is asking.
  BillShop() {
    st->PutSetting("sector", "general");
    writeOn(*st, [](sqlite::WriteTx& tx) {
      users::SetOwnerPIN(tx, "1111");
      // Each item covers one way of matching. Rice alone has a barcode, soap can be found only by
      // its name, and the two teas share the name Tea Gold and differ in size, so that name alone
      // cannot pick one. A change here shifts the expected "how" values in the matching tests.
      tx.exec(
          "INSERT INTO items(id, sector, barcode, name, price, cost, size, created_at, updated_at) VALUES"
          " ('rice', 'general', '8901', 'Basmati Rice', 12000, 9000, '1 kg', 'x', 'x'),"
          " ('soap', 'general', '', 'Lux Soap', 3000, 2200, '', 'x', 'x'),"
          " ('tea1', 'general', '', 'Tea Gold', 9000, 7000, '250 g', 'x', 'x'),"
          " ('tea2', 'general', '', 'Tea Gold', 17000, 13000, '500 g', 'x', 'x')");
      // Gives soap an opening entry, so that the match test can check that a matched record
      // carries its opening rate as well as its cost.
      tx.exec("INSERT INTO opening_stock(item_id, qty, rate, date) VALUES ('soap', 10, 2200, '2026-04-01')");
      // The tax id is stored in capitals inside attrs; the match test sends it in small letters
      // and must still find this party.
      tx.exec(
          "INSERT INTO parties(id, name, attrs, group_id, created_at, updated_at) VALUES"
          " ('gupta', 'Gupta Traders', '{\"taxId\":\"27AAAAA0000A1Z5\"}', 'creditors', 'x', 'x')");
    });
    // The default staff rights are widened by purchase orders and by sight of cost. The match test
    // relies on the second: it expects the buyer to be given soap's cost and opening rate, both
    // 2200.
    users::Perms buyer = users::Perms::defaultStaff();
    buyer.vouchers.push_back("purchase_order");
    buyer.seeCost = true;
    std::string buyerID = addUser("Bina", "3333", buyer);
    writeOn(*st, users::SetLoginMode, std::string("all"));
    serve();
    tokens["owner"] = signIn("admin", "1111");
    tokens["buyer"] = signIn(buyerID, "3333");
  }
  // Hands back the whole answer without checking its status, so it serves refusals as well as
  // successes. The query is appended as it stands, so the caller writes file= and, where wanted,
  // lang=.
  http::Answer read(const std::string& query, const std::string& bytes, const std::string& who = "buyer") {
    return call(who, "POST", "/api/bills/read?" + query, bytes);
  }
  // For requests that must succeed: any status but 200 fails the test, though the test goes on and
  // the body is still parsed. A test that expects a refusal uses call() or read() instead.
  Json post(const std::string& path, const Json& body, const std::string& who = "buyer") {
    http::Answer a = call(who, "POST", path, body.dump());
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    return Json::parse(a.body);
  }
};

// A workbook as a spreadsheet program saves it, with the stored result of
// each formula beside it: sheet XML rows given as they stand.
std::string bookWithFormulas(const std::string& rowsXML) {
  // Both inputs, the script and the finished book live in this directory; the book is read into a
  // string before the function returns, so callers never hold a path into it.
  testing::TempDir dir;
  const std::string rows = dir / "rows.xml", path = dir / "book.xlsx", script = dir / "make.py";
  // The unnamed stream closes at the end of this statement, which puts the rows on disk before the
  // script opens them. The next statement does the same for the script.
  std::ofstream(rows, std::ios::binary) << rowsXML;
  std::ofstream(script) << R"(import sys, zipfile
rows = open(sys.argv[1], encoding="utf-8").read()
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
               '<Default Extension="xml" ContentType="application/xml"/></Types>')
    z.writestr("_rels/.rels", f'<Relationships xmlns="{pkg}"><Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<workbook xmlns="{main}" xmlns:r="{rel}"><sheets><sheet name="Bill" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{pkg}"><Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{main}"><sheetData>{rows}</sheetData></worksheet>')
)";
  // The single quotes keep a space in the temporary path from splitting an argument. The arguments
  // arrive in the script as argv[1], the rows, and argv[2], the book to write.
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + rows + "' '" + path + "'";
  // A fatal assertion needs a function that returns void, so the failure is recorded here and an
  // empty string goes back; the caller's own status check then decides whether its test stops.
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "the workbook could not be written";
    return "";
  }
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The text sits in the cell itself because the book built above has no shared string table. It is
// not escaped, so a text with & or < must come already written as XML.
std::string textCell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

TEST(SupplierBillRoutes, AHindiBillFromASpreadsheetWriter) {
  BillShop shop;
  // The outer array holds sheets, then rows, then cells, and nullptr leaves a cell empty. The
  // values are typed as a spreadsheet holds them: the date is the serial number 45721, the barcode
  // a number, the HSN code text in Devanagari digits, and the tax a fraction.
  Json sheet = Json::array({Json::array({
      Json::array({"शर्मा ब्रदर्स"}),
      Json::array({"सप्लायर", nullptr, "शर्मा ब्रदर्स", "बिल नं.", "A-17"}),
      Json::array({"तारीख", 45721}),
      Json::array({"आइटम का नाम", "बारकोड", "एचएसएन", "मात्रा", "दर", "जीएसटी", "रकम"}),
      Json::array({"बासमती चावल 1kg", 8901, "१००६", 10, 90.5, 0.05, 905}),
      Json::array({"कुल", nullptr, nullptr, 10, nullptr, nullptr, 905}),
  })});
  http::Answer a = shop.read("file=bill.xlsx&lang=hi", testing::writeWorkbook(sheet));
  ASSERT_EQ(a.status, 200) << a.body;
  Json got = Json::parse(a.body);
  // Label and value need not be neighbours: the supplier is found past an empty cell, and the bill
  // number further along the same row. Serial 45721 is 63 days after 45658, which is 2025-01-01,
  // hence 2025-03-05.
  EXPECT_EQ(got["head"], (Json{{"supplier", "शर्मा ब्रदर्स"}, {"billNo", "A-17"}, {"billDate", "2025-03-05"}}));
  // Every value comes back as text: 0.05 becomes "5" per cent, "१००६" becomes "1006", and fields
  // without a column are "". The closing row of totals gives no line.
  EXPECT_EQ(got["lines"], Json::parse(R"([{"name":"बासमती चावल 1kg","code":"8901","hsn":"1006","qty":"10",)"
                                      R"("unit":"","rate":"90.5","disc":"","gst":"5","mrp":"","amount":"905"}])"));
  // All six rows are kept as text, the totals included, though only one of them is a bill line.
  EXPECT_EQ(got["rows"].size(), 6u);
  // Cells are joined by two spaces and the empty one is skipped, so it leaves no wider gap.
  EXPECT_EQ(got["rows"][1], "सप्लायर  शर्मा ब्रदर्स  बिल नं.  A-17");
}

TEST(SupplierBillRoutes, FormulaCellsGiveTheirStoredValueAndTheArabicDecimalSeparatorIsAPoint) {
  BillShop shop;
  // The rates in C2 and C3 are text in Arabic digits, while the amounts are formulas with a stored
  // result: 2 x 3.5 = 7 and 2 x 12.25 = 24.5. B3 is a formula too, so a quantity is also taken
  // from its stored value.
  const std::string rows = "<row r=\"1\">" + textCell("A1", "الصنف") + textCell("B1", "الكمية") +
                           textCell("C1", "السعر") + textCell("D1", "المبلغ") + "</row><row r=\"2\">" +
                           textCell("A2", "أرز") + "<c r=\"B2\"><v>2</v></c>" + textCell("C2", "٣٫٥") +
                           "<c r=\"D2\"><f>B2*C2</f><v>7</v></c></row><row r=\"3\">" + textCell("A3", "شاي") +
                           "<c r=\"B3\"><f>1+1</f><v>2</v></c>" + textCell("C3", "١٢٫٢٥") +
                           "<c r=\"D3\"><f>B3*12.25</f><v>24.5</v></c></row>";
  http::Answer a = shop.read("file=bill.xlsx&lang=ar", bookWithFormulas(rows));
  ASSERT_EQ(a.status, 200) << a.body;
  Json lines = Json::parse(a.body)["lines"];
  // Stops the test here if a line is missing, since the checks below index both.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["qty"], "2");
  EXPECT_EQ(lines[0]["rate"], "3.5");
  EXPECT_EQ(lines[0]["amount"], "7");
  EXPECT_EQ(lines[1]["qty"], "2");
  EXPECT_EQ(lines[1]["rate"], "12.25");
  EXPECT_EQ(lines[1]["amount"], "24.5");
}

TEST(SupplierBillRoutes, RefusalsInTheUsersLanguage) {
  BillShop shop;
  // The message is compared word for word. A query without lang, or with the unknown "xx", is
  // expected to be answered in English.
  struct Case {
    std::string query, body;
    int status;
    std::string error;
  } cases[] = {
      {"file=old.xls", "\xD0\xCF\x11\xE0", 400,
       "Please choose an Excel (.xlsx) or CSV file. An old .xls file can be opened in Excel and saved as .xlsx."},
      {"file=bad.xlsx&lang=ar", "PK\x03\x04garbage", 400,
       "يرجى اختيار ملف Excel (.xlsx) أو CSV. يمكن فتح ملف .xls القديم في Excel وحفظه بصيغة .xlsx."},
      {"file=bill.csv", "", 400, "No items were found in this file. Download the sample file to see how to fill it."},
      {"file=bill.csv&lang=hi", "\r\n", 400,
       "इस फाइल में कोई आइटम नहीं मिला। भरने का तरीका देखने के लिए नमूना फाइल डाउनलोड करें।"},
      {"file=bill.csv&lang=xx", " , ,\n", 400,
       "No items were found in this file. Download the sample file to see how to fill it."},
  };
  for (const Case& c : cases) {
    http::Answer a = shop.read(c.query, c.body);
    EXPECT_EQ(a.status, c.status) << c.query << " " << a.body;
    EXPECT_EQ(Json::parse(a.body)["error"], c.error) << c.query;
  }
  // 15u << 20 is 15,728,640 bytes. The header is nine characters and overwrites nine spaces, so
  // the length stays exactly at the limit.
  std::string big(15u << 20, ' ');
  big.replace(0, 9, "Item,Qty\n");
  http::Answer full = shop.read("file=a.csv", big);
  EXPECT_EQ(full.status, 200) << "exactly 15 MiB is read";
  // The long run of spaces gives no row. A header without lines is accepted, unlike the blank
  // files above.
  EXPECT_EQ(Json::parse(full.body)["rows"], Json::array({"Item  Qty"}));
  // One byte past the limit turns the same file into a refusal.
  big.push_back(' ');
  http::Answer over = shop.read("file=a.csv&lang=hi", big);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(Json::parse(over.body)["error"], "फ़ाइल बहुत बड़ी है (अधिकतम 15 MB)।");
  // A small workbook whose one shared string of 16 MiB fills 32 cells is as
  // large as what it would take to hold.
  std::string cells;
  // Each cell points at shared string 0, so 32 cells of 16 MiB would come to 512 MiB of text.
  for (int r = 1; r <= 32; ++r) cells += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
  http::Answer bomb = shop.read("file=a.xlsx&lang=hi",
                                sheet::fixture::bookOf(cells, "<si><t>" + std::string(16u << 20, 'x') + "</t></si>"));
  EXPECT_EQ(bomb.status, 400);
  EXPECT_EQ(Json::parse(bomb.body)["error"], "फ़ाइल बहुत बड़ी है (अधिकतम 15 MB)।");

  // Text without a header is no refusal.
  http::Answer loose = shop.read("file=a.csv", "Bill No,77\nsome words\n");
  ASSERT_EQ(loose.status, 200) << loose.body;
  // The bill number is picked up from its label even though no header row was found and there are
  // no lines.
  EXPECT_EQ(Json::parse(loose.body),
            Json::parse(R"({"lines":[],"head":{"billNo":"77"},"rows":["Bill No  77","some words"]})"));
}

TEST(SupplierBillRoutes, TheSampleSheetInThreeLanguages) {
  BillShop shop;
  struct Want {
    const char* lang;
    const char* sheet;
    const char* how;
    const char* first;
    const char* item;
  } wants[] = {
      {"en", "Bill", "How to fill", "Supplier", "Item"},
      {"hi", "बिल", "कैसे भरें", "सप्लायर", "आइटम"},
      {"ar", "الفاتورة", "طريقة التعبئة", "المورد", "الصنف"},
  };
  for (const auto& w : wants) {
    http::Answer t = shop.call("buyer", "GET", std::string("/api/bills/template?format=xlsx&lang=") + w.lang);
    ASSERT_EQ(t.status, 200) << w.lang;
    EXPECT_EQ(t.headers.get("Content-Disposition"), "attachment; filename=\"Zelmora-Bill.xlsx\"") << w.lang;
    Json book = testing::readWorkbook(t.body);
    ASSERT_EQ(book.size(), 2u);
    // Only the Arabic book is laid out from right to left, on both of its sheets.
    const bool rtl = std::string(w.lang) == "ar";
    EXPECT_EQ(book[0]["title"], w.sheet);
    EXPECT_EQ(book[0]["rtl"], rtl);
    EXPECT_EQ(book[0]["freeze"], nullptr) << "no head rows";
    // The layout is four labels down column A, an empty row 5, and the ten-column header in row 6,
    // from A to J.
    EXPECT_EQ(book[0]["cells"]["A1"]["value"], w.first);
    EXPECT_FALSE(book[0]["cells"].contains("B1"));
    EXPECT_EQ(book[0]["cells"]["A6"]["value"], w.item);
    EXPECT_TRUE(book[0]["cells"].contains("J6"));
    EXPECT_FALSE(book[0]["cells"].contains("A5"));
    EXPECT_EQ(book[0]["cols"]["A"]["width"], 34);
    EXPECT_EQ(book[0]["cols"]["J"]["width"], 14);
    // These columns hold item, barcode, HSN and unit. The text format keeps a typed code as it is,
    // leading zeros included; D is the quantity and must stay a number.
    for (const char* text : {"A", "B", "C", "E"}) EXPECT_EQ(book[0]["cols"][text]["numFmt"], "@") << text;
    EXPECT_NE(book[0]["cols"]["D"]["numFmt"], "@");
    EXPECT_EQ(book[1]["title"], w.how);
    EXPECT_EQ(book[1]["rtl"], rtl);
    EXPECT_EQ(book[1]["cells"]["A1"]["value"], w.how);
    EXPECT_EQ(book[1]["cols"]["A"]["width"], 110);
    EXPECT_EQ(book[1]["rows"], 5);
    // rfind with position 0 looks only at the start, so 0 means that the text begins with the
    // bullet.
    EXPECT_EQ(book[1]["cells"]["A2"]["value"].get<std::string>().rfind("• ", 0), 0u);

    // The blank sheet read back: its labels, its header, no head values and no lines.
    Json back = Json::parse(shop.read(std::string("file=t.xlsx&lang=") + w.lang, t.body).body);
    // Labels with nothing beside them must not become head values. The five rows are the four
    // labels and the header, as the empty row is dropped.
    EXPECT_EQ(back["lines"], Json::array()) << w.lang;
    EXPECT_EQ(back["head"], Json::object()) << w.lang;
    EXPECT_EQ(back["rows"].size(), 5u) << w.lang;
  }
  // The format name is matched by case: "CSV" in capitals gets the workbook.
  http::Answer upper = shop.call("buyer", "GET", "/api/bills/template?format=CSV");
  EXPECT_EQ(upper.headers.get("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  http::Answer csv = shop.call("buyer", "GET", "/api/bills/template?format=csv&lang=hi");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.headers.get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.headers.get("Content-Disposition"), "attachment; filename=\"Zelmora-Bill.csv\"");
  // The body opens with the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding. The layout is that of the workbook, each label followed by a comma for its empty
  // value cell.
  EXPECT_EQ(csv.body,
            "\xEF\xBB\xBFसप्लायर,\r\nGSTIN,\r\nबिल नं.,\r\nबिल की तारीख,\r\n\r\n"
            "आइटम,बारकोड,HSN,मात्रा,यूनिट,दर,छूट %,GST %,MRP,रकम\r\n");
}

TEST(SupplierBillRoutes, MatchAndLearnAsABuyer) {
  BillShop shop;
  // In order: a barcode, a name in other letter case, a name two items share, a name no item has,
  // and the first barcode again under another name.
  Json lines =
      Json::array({Json{{"name", "Rice"}, {"code", "8901"}}, Json{{"name", "LUX SOAP"}}, Json{{"name", "Tea Gold"}},
                   Json{{"name", "Lux Bar 75g"}}, Json{{"name", "Rice again"}, {"code", "8901"}}});
  Json m = shop.post("/api/bills/match", Json{{"supplier", {{"taxId", "27aaaaa0000a1z5"}}}, {"lines", lines}});
  ASSERT_TRUE(m["party"].is_object()) << m.dump();
  EXPECT_EQ(m["party"]["id"], "gupta");
  EXPECT_EQ(m["party"]["name"], "Gupta Traders");
  EXPECT_EQ(m["party"]["balance"], 0);
  ASSERT_EQ(m["items"].size(), 5u);
  std::vector<std::string> hows;
  for (const auto& x : m["items"]) hows.push_back(x["how"]);
  // The barcode decides even where the name differs, as with "Rice again". The shared Tea Gold is
  // left open rather than guessed, just like the unknown name.
  EXPECT_EQ(hows, (std::vector<std::string>{"code", "name", "", "", "code"}));
  EXPECT_EQ(m["items"][2]["item"], nullptr);
  // Each matched record is the item as its own route answers it.
  http::Answer rice = shop.call("buyer", "GET", "/api/items/rice");
  EXPECT_EQ(m["items"][0]["item"], Json::parse(rice.body));
  EXPECT_EQ(m["items"][4]["item"], m["items"][0]["item"]);
  EXPECT_EQ(m["items"][1]["item"]["cost"], 2200);
  EXPECT_EQ(m["items"][1]["item"]["opening"][0]["rate"], 2200);

  // The buyer confirms the pairs of the purchase; the next bill of the same
  // supplier (now known by its party) finds them.
  Json ok = shop.post("/api/bills/learn", Json{{"supplier", {{"id", "gupta"}}},
                                               {"pairs", Json::array({Json{{"name", "Tea Gold"}, {"itemId", "tea2"}},
                                                                      Json{{"name", "Lux Bar 75g"}, {"itemId", "soap"}},
                                                                      Json{{"name", "Ghost"}, {"itemId", "nope"}}})}});
  EXPECT_EQ(ok, (Json{{"ok", true}}));
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM bill_names WHERE supplier = '27AAAAA0000A1Z5'"), 2)
      << "the party's tax id names the supplier";
  Json again = shop.post("/api/bills/match", Json{{"supplier", {{"name", "gupta traders"}}}, {"lines", lines}});
  EXPECT_EQ(again["party"]["id"], "gupta");
  // Tea Gold was left open before; the learnt pair now settles it as tea2. The supplier is given
  // by name this time, yet leads to the names stored under its tax id.
  EXPECT_EQ(again["items"][2]["how"], "learnt");
  EXPECT_EQ(again["items"][2]["item"]["id"], "tea2");
  EXPECT_EQ(again["items"][3]["how"], "learnt");

  // A party id no party has: no party, and the key from the body.
  Json gone = shop.post("/api/bills/match",
                        Json{{"supplier", {{"id", "deleted"}, {"name", "Gupta Traders"}}}, {"lines", Json::array()}});
  // The name alone would have found Gupta Traders, as it did just above, but an id that leads
  // nowhere is not replaced by a search for the name.
  EXPECT_EQ(gone, Json::parse(R"({"party":null,"items":[]})"));
  shop.post("/api/bills/learn", Json{{"supplier", {{"id", "deleted"}}},
                                     {"pairs", Json::array({Json{{"name", "Chai Patti"}, {"itemId", "tea1"}}})}});
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM bill_names WHERE supplier = 'p:deleted'"), 1);
  // No supplier at all: nothing learnt, still ok.
  EXPECT_EQ(shop.post("/api/bills/learn", Json{{"pairs", Json::array({Json{{"name", "X1"}, {"itemId", "tea1"}}})}}),
            (Json{{"ok", true}}));
  // Two pairs from Gupta and one from the deleted party; the pair sent without a supplier added
  // none.
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM bill_names"), 3);
}

TEST(SupplierBillRoutes, AtMostFiveHundredLinesAndReadableBodiesOnly) {
  BillShop shop;
  Json lines = Json::array();
  // One line more than the limit. The surplus is cut off without a refusal, so the last answer has
  // index 499.
  for (int i = 0; i < 501; ++i) lines.push_back(Json{{"name", "Basmati Rice 1kg"}});
  Json m = shop.post("/api/bills/match", Json{{"lines", lines}});
  EXPECT_EQ(m["items"].size(), 500u);
  // The bill's "Basmati Rice 1kg" matches by name although the item keeps its size apart, as "1
  // kg": name and size are taken together, and the space within the size does not matter.
  EXPECT_EQ(m["items"][499]["how"], "name");
  Json pairs = Json::array();
  for (int i = 0; i < 501; ++i) pairs.push_back(Json{{"name", "Name " + std::to_string(i)}, {"itemId", "rice"}});
  // No party is called Sen; a supplier known only by a name can still have names learnt.
  shop.post("/api/bills/learn", Json{{"supplier", {{"name", "Sen"}}}, {"pairs", pairs}});
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM bill_names"), 500);
  // The names run from 0 to 500, so the one cut off is the last, 500.
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM bill_names WHERE bill_name = 'name 500'"), 0);

  // Lines that are no list, a supplier that is no object, and JSON that breaks off all get the
  // same message.
  for (const char* body : {R"({"lines":"x"})", R"({"supplier":[1]})", "[1,2"}) {
    http::Answer a = shop.call("buyer", "POST", "/api/bills/match", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(Json::parse(a.body)["error"], "The request could not be read. Please try again.") << body;
  }
}

}  // namespace
}  // namespace zlm::api
