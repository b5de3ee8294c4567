// The import routes end to end: files made by a real spreadsheet writer and
// by hand, in English, Hindi and Arabic, previewed and saved, then read back
// through each record's own route; the templates; the file-level refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/utf8.h"
#include "sales_shop.h"
#include "sheet/zip_fixture.h"
#include "support/xlsx_reader.h"
#include "support/xlsx_writer.h"

namespace zlm::api {
namespace {

using core::Json;
using testing::readOn;
using testing::writeOn;
using testshop::SignedInShop;

// A set-up shop of one business type with the owner signed in, and staff
// who may keep parties but not edit items.
struct ImportShop : SignedInShop {
  // The settings, the PINs and the login mode are written to the store before serve(), and the two
  // sign-ins come last. The tokens are kept under "owner" and "clerk", the names that upload() and
  // call() are given to say who is asking.
  explicit ImportShop(const std::string& sector = "pharmacy", const std::string& country = "") {
    st->PutSetting("sector", sector);
    // An empty country writes no setting at all rather than an empty one, so such a shop runs on
    // the store's own default.
    if (!country.empty()) st->PutSetting("country", country);
    writeOn(*st, [](sqlite::WriteTx& tx) { users::SetOwnerPIN(tx, "1111"); });
    users::Perms clerk = users::Perms::defaultStaff();
    // These two flags are what WhoMayImportWhat rests on: the clerk gets 200 for parties and 403
    // for items and groups.
    clerk.parties = true;
    clerk.editItems = false;
    std::string clerkID = addUser("Asha", "2222", clerk);
    writeOn(*st, users::SetLoginMode, std::string("all"));
    serve();
    tokens["owner"] = signIn("admin", "1111");
    tokens["clerk"] = signIn(clerkID, "2222");
  }
  // The file travels as the raw request body; its name, language, opening date and mode go in the
  // query. The query is joined on as it stands, so callers must pass text that needs no escaping.
  // Without mode=save the route only previews.
  http::Answer upload(const std::string& kind, const std::string& query, const std::string& bytes,
                      const std::string& who = "owner") {
    return call(who, "POST", "/api/import/" + kind + "?" + query, bytes);
  }
  Json json(const http::Answer& a) { return Json::parse(a.body); }
  // Gives "" when the query finds nothing, so a path built from it then ends without an id and the
  // read-back that follows shows the loss.
  std::string id(const std::string& sql) {
    return readOn(*st, [&](sqlite::Conn& q) { return q.oneText(sql).value_or(""); });
  }
  // The status check is an EXPECT because gtest's ASSERT macros need a function that returns void.
  // After a wrong status the body is still parsed and returned.
  Json get(const std::string& path) {
    http::Answer a = call("owner", "GET", path);
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    return Json::parse(a.body);
  }
};

TEST(ImportRoutes, HindiItemsFromASpreadsheetReadBackThroughTheItemRoute) {
  ImportShop shop;
  // Headings in Hindi, Devanagari digits, lakh grouping, a title row above
  // the headings and a total row below.
  Json sheet = Json::array({Json::array({Json::array({"स्टॉक सूची"}),
                                         Json::array({"सामान का नाम", "बारकोड", "ग्रुप", "बिक्री रेट", "खरीद रेट",
                                                      "शुरुआती स्टॉक", "बैच नं.", "एक्सपायरी", "पैक", "GST %"}),
                                         Json::array({"डोलो 650", "8901", "दवा > बुखार", "३०.५०", "1,20,000", "१०",
                                                      "B7", "03/2027", "1x15", 12}),
                                         Json::array({"डोलो 650", "8901", nullptr, "३०.५०", nullptr, 5, "B8",
                                                      "Apr-2027", nullptr, 12}),
                                         Json::array({"कुल", nullptr, nullptr, nullptr, nullptr, 15})})});
  // The same bytes are uploaded three times: as a preview, as a save, and as a preview over the
  // saved data.
  std::string book = testing::writeWorkbook(sheet);
  std::string q = "file=dawa.xlsx&lang=hi&date=2026-04-01";
  http::Answer preview = shop.upload("items", q, book);
  ASSERT_EQ(preview.status, 200) << preview.body;
  Json p = shop.json(preview);
  // Two rows make one item: both carry the same name and barcode, so the second only adds batch B8
  // to the first. The title row and the total row are not counted in rows.
  EXPECT_EQ(p["created"], 1);
  EXPECT_EQ(p["rows"], 2);
  EXPECT_EQ(p["saved"], false);
  EXPECT_EQ(p["errors"], Json::array());
  // header is the heading as the file has it and label is the import's own name for that column in
  // the chosen language; here the two are the same text.
  EXPECT_EQ(p["columns"][0], (Json{{"header", "सामान का नाम"}, {"label", "सामान का नाम"}}));
  EXPECT_EQ(p["columns"].size(), 10u);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), 0) << "a preview stores nothing";
  // The group cell of the first row would need two groups, so a preview has to hold back these as
  // well as the items.
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_groups"), 0);

  http::Answer saved = shop.upload("items", q + "&mode=save", book);
  ASSERT_EQ(saved.status, 200) << saved.body;
  Json s = shop.json(saved);
  EXPECT_EQ(s["created"], 1);
  EXPECT_EQ(s["saved"], true);
  // The keys in their order.
  std::vector<std::string> keys;
  // The list is compared as a vector, so a key that moved fails the test just as a missing one
  // would.
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"created", "updated", "skipped", "errors", "rows", "examples",
                                            "moreErrors", "columns", "ignored", "saved"}));

  Json item = shop.get("/api/items/" + shop.id("SELECT id FROM items WHERE barcode = '8901'"));
  EXPECT_EQ(item["name"], "डोलो 650");
  // The file separates the levels with ">", while the stored path comes back with "›".
  EXPECT_EQ(item["group"], "दवा › बुखार");
  EXPECT_EQ(item["price"], 3050);
  EXPECT_EQ(item["cost"], 12000000);
  // The rate is in basis points, so 12 percent is 1200.
  EXPECT_EQ(item["taxBp"], 1200);
  // The pack text "1x15" gives 15 loose units to a strip.
  EXPECT_EQ(item["loose"], 15);
  EXPECT_EQ(item["unit"], "STRIP");  // the pharmacy's unit for a pack
  EXPECT_EQ(item["looseUnit"], "TAB");
  EXPECT_EQ(item["track"], "batch");
  ASSERT_EQ(item["opening"].size(), 2u);
  // Quantities are not scaled as money is: १० comes back as plain 10.
  EXPECT_EQ(item["opening"][0]["qty"], 10);
  EXPECT_EQ(item["opening"][0]["batch"], "B7");
  // The opening lot takes its rate from the purchase price in its own row, and its date from the
  // date in the query, as the file has no date column for it.
  EXPECT_EQ(item["opening"][0]["rate"], 12000000);
  EXPECT_EQ(item["opening"][0]["date"], "2026-04-01");
  EXPECT_EQ(item["opening"][1]["qty"], 5);
  EXPECT_EQ(item["opening"][1]["batch"], "B8");
  Json groups = shop.get("/api/item-groups");
  std::vector<std::string> paths;
  for (const auto& g : groups) paths.push_back(g["path"]);
  // One cell, "दवा > बुखार", makes two groups: the parent is created along with the child and
  // listed before it.
  EXPECT_EQ(paths, (std::vector<std::string>{"दवा", "दवा › बुखार"}));

  // Again, in Hindi: every row is skipped; a repeat of a row comes back in Hindi.
  Json again = shop.json(shop.upload("items", q, book));
  // No mode=save here, so this is a preview against the item already stored. skipped is 1 for the
  // two rows, just as created was 1 for them.
  EXPECT_EQ(again["skipped"], 1);
}

TEST(ImportRoutes, ArabicPartiesByHandReadBackThroughThePartyRoute) {
  ImportShop shop("general", "AE");
  // A CSV typed by hand: Arabic headings, Arabic-Indic digits with the Arabic
  // decimal separator, a repeated party and a bad type.
  std::string csv =
      "الاسم,الجوال,النوع (عميل/مورد),الرصيد الافتتاحي,مدين / دائن (Dr/Cr),المدينة,TRN\r\n"
      "مؤسسة النور,٠٥٠١٢٣٤٥٦٧,مورد,٣٫٥,,دبي,100 200 300\r\n"
      "سالم,0502223334,عميل,1200.75,Cr,الشارقة,\r\n"
      "سالم,0502223334,عميل,5,,,\r\n"
      "خالد,0509998887,موظف,,,,\r\n";
  http::Answer a = shop.upload("parties", "file=a.csv&lang=ar&mode=save&date=2026-04-01", csv);
  ASSERT_EQ(a.status, 200) << a.body;
  Json r = shop.json(a);
  // Two good rows are stored although two others fail: a bad row does not hold back the rest of
  // the file.
  EXPECT_EQ(r["created"], 2);
  EXPECT_EQ(r["errors"], (Json::array({{{"row", 4}, {"msg", "نفس الطرف موجود في السطر 3"}},
                                       {{"row", 5}, {"msg", "النوع يجب أن يكون عميل أو مورد، وليس «موظف»"}}})));
  EXPECT_EQ(r["columns"][5]["label"], "الرقم الضريبي (TRN)");

  // The lookup uses ASCII digits while the file has ٠٥٠١٢٣٤٥٦٧, so it finds the party only if the
  // number was converted before it was stored.
  Json noor = shop.get("/api/parties/" + shop.id("SELECT id FROM parties WHERE mobile = '0501234567'"));
  EXPECT_EQ(noor["name"], "مؤسسة النور");
  EXPECT_EQ(noor["groupId"], "creditors");
  // ٣٫٥ is 3.5, or 350 in hundredths. The Dr/Cr cell is empty, so the supplier type decides the
  // side, and what the shop owes is negative.
  EXPECT_EQ(noor["opening"], -350) << "three and a half, owed to the supplier";
  EXPECT_EQ(noor["openingDate"], "2026-04-01");
  // No column gives a country, so AE comes from the shop's setting. The spaces typed inside the
  // TRN are dropped.
  EXPECT_EQ(noor["attrs"], (Json{{"city", "دبي"}, {"country", "AE"}, {"taxId", "100200300"}}));
  Json salim = shop.get("/api/parties/" + shop.id("SELECT id FROM parties WHERE mobile = '0502223334'"));
  // An explicit Cr wins over the customer type: 1200.75 becomes -120075 while the party stays
  // among the debtors. The refused repeat with 5 has not changed the amount.
  EXPECT_EQ(salim["opening"], -120075);
  EXPECT_EQ(salim["groupId"], "debtors");
}

TEST(ImportRoutes, EnglishAccountsAndGroupsReadBackThroughTheirRoutes) {
  ImportShop shop("general");
  std::string accounts =
      "Ledger Name,Under,Opening Balance,Dr/Cr\n"
      "Shop Rent,Indirect Expenses,,\n"          // the template's example, unchanged
      "HDFC Bank,Bank Accounts,80000,Dr\n"       // a real bank named like the example
      "Business Loan,loan,\"1,00,000\",\n"
      "Tea for staff,kharcha,,\n";
  Json r = shop.json(shop.upload("accounts", "file=ledgers.csv&mode=save&date=2026-04-01", accounts));
  // Only the untouched "Shop Rent" row counts as an example. The name alone does not make one, or
  // the real "HDFC Bank" row would be lost.
  EXPECT_EQ(r["examples"], 1) << r.dump();
  EXPECT_EQ(r["created"], 3) << r.dump();
  // rows includes the example: one example and three created accounts make 4.
  EXPECT_EQ(r["rows"], 4);
  Json chart = shop.get("/api/accounts");
  std::map<std::string, Json> byName;
  for (const auto& a : chart["accounts"]) byName[a["name"]] = a;
  // count() has to come before any byName["Shop Rent"], since operator[] on a map would insert the
  // missing name.
  EXPECT_FALSE(byName.count("Shop Rent"));
  EXPECT_EQ(byName["HDFC Bank"]["groupId"], "bank_accounts");
  EXPECT_EQ(byName["HDFC Bank"]["opening"], 8000000);
  // With no Dr/Cr given, the loan group puts the opening on the credit side: 1,00,000 becomes
  // -10000000.
  EXPECT_EQ(byName["Business Loan"]["opening"], -10000000);
  // The group cell holds the everyday word "kharcha", not a group's name, and is still matched to
  // indirect expenses. "loan" in the row above is loose in the same way.
  EXPECT_EQ(byName["Tea for staff"]["groupId"], "indirect_expenses");

  Json sheet = Json::array({Json::array({Json::array({"Category Name", "Parent Category", "GST Rate", "HSN Code"}),
                                         Json::array({"Kitchen", nullptr, 18, "7323"}),
                                         Json::array({"Steel", "Kitchen", "12%", nullptr}),
                                         Json::array({"kitchen", nullptr, nullptr, nullptr})})});
  Json g = shop.json(shop.upload("groups", "file=g.xlsx&mode=save", testing::writeWorkbook(sheet)));
  EXPECT_EQ(g["created"], 2);
  // "kitchen" differs from the first row only in case, so it counts as the same group and is
  // skipped, not created or reported as an error.
  EXPECT_EQ(g["skipped"], 1);
  std::map<std::string, Json> groups;
  for (const auto& x : shop.get("/api/item-groups")) groups[x["path"]] = x;
  // The number 18 and the text "12%" are both read as percent, giving 1800 here and 1200 for Steel
  // below.
  EXPECT_EQ(groups["Kitchen"]["taxBp"], 1800);
  EXPECT_EQ(groups["Kitchen"]["hsn"], "7323");
  EXPECT_EQ(groups["Kitchen › Steel"]["taxBp"], 1200);
}

// Each kind of template is fetched in each language and uploaded again as it came. This ties the
// template writer to the reader: headings the import does not know, or example rows it does not
// recognise, would show up as errors or created records.
TEST(ImportRoutes, TemplatesInThreeLanguagesComeBackAsExamplesOnly) {
  ImportShop shop("pharmacy");
  for (const char* lang : {"en", "hi", "ar"}) {
    for (const char* kind : {"items", "groups", "parties", "accounts"}) {
      http::Answer t = shop.call("owner", "GET", std::string("/api/import/") + kind + "/template?lang=" + lang);
      ASSERT_EQ(t.status, 200) << kind << " " << lang << " " << t.body;
      EXPECT_NE(t.headers.get("Content-Disposition").find(".xlsx\""), std::string::npos);
      Json book = testing::readWorkbook(t.body);
      // Two sheets: the first is the one to fill in and the second explains how. ASSERT guards the
      // indexing below.
      ASSERT_EQ(book.size(), 2u);
      EXPECT_EQ(book[0]["rtl"], std::string(lang) == "ar") << kind << lang;
      EXPECT_EQ(book[1]["rtl"], std::string(lang) == "ar") << kind << lang;
      // Uploaded unchanged, nothing is imported: every row is an example.
      Json r = shop.json(shop.upload(kind, std::string("file=t.xlsx&mode=save&lang=") + lang, t.body));
      EXPECT_EQ(r["created"], 0) << kind << " " << lang << " " << r.dump();
      EXPECT_EQ(r["examples"], r["rows"]) << kind << " " << lang << " " << r.dump();
      // Without this, a template with no example rows would pass the check above as 0 == 0.
      EXPECT_GT(r["rows"].get<int>(), 0) << kind;
      EXPECT_EQ(r["errors"], Json::array()) << kind << lang;
      http::Answer csv =
          shop.call("owner", "GET", std::string("/api/import/") + kind + "/template?format=csv&lang=" + lang);
      ASSERT_EQ(csv.status, 200);
      EXPECT_EQ(csv.headers.get("Content-Type"), "text/csv; charset=utf-8");
      // The CSV form goes up without mode=save, so only the recognition of its examples is
      // checked.
      Json rc = shop.json(shop.upload(kind, std::string("file=t.csv&lang=") + lang, csv.body));
      EXPECT_EQ(rc["examples"], rc["rows"]) << kind << " csv " << lang << " " << rc.dump();
    }
  }
  // The format is matched exactly: "CSV" in capitals still gives the workbook. With no lang the
  // template is in English.
  http::Answer t = shop.call("owner", "GET", "/api/import/items/template?format=CSV");
  Json book = testing::readWorkbook(t.body);
  EXPECT_EQ(t.headers.get("Content-Disposition"), "attachment; filename=\"Zelmora-items.xlsx\"");
  // The star marks a required column in the sheet to fill. The guide sheet lists the same column
  // without the star and says "Yes" beside it.
  EXPECT_EQ(book[0]["cells"]["A1"]["value"], "Item name *");
  EXPECT_EQ(book[0]["cells"]["A2"]["value"], "Paracetamol 500 mg Tablet");
  EXPECT_EQ(book[1]["title"], "How to fill");
  EXPECT_EQ(book[1]["cells"]["A1"]["value"], "How to fill this file");
  EXPECT_EQ(book[1]["cells"]["A9"]["value"], "Item name");
  EXPECT_EQ(book[1]["cells"]["B9"]["value"], "Yes");
  // Hidden columns are in neither sheet, but the import reads them.
  Json parties = testing::readWorkbook(shop.call("owner", "GET", "/api/import/parties/template").body);
  // Dumping the whole workbook lets one search cover the cells of both sheets. The two headings
  // expected below show that the search can find a heading at all.
  std::string all = parties.dump();
  EXPECT_EQ(all.find("Receivable"), std::string::npos);
  EXPECT_NE(all.find("GSTIN"), std::string::npos);
  EXPECT_NE(all.find("PIN code"), std::string::npos);
  Json r = shop.json(shop.upload("parties", "file=a.csv&mode=save", "Name,Receivable,Payable\nRavi,500,200\n"));
  EXPECT_EQ(r["created"], 1);
  // The two columns are netted into one opening: 500 - 200 = 300, held as 30000, and positive
  // because the party owes the shop.
  EXPECT_EQ(shop.get("/api/parties/" + shop.id("SELECT id FROM parties WHERE name = 'Ravi'"))["opening"], 30000);
}

TEST(ImportRoutes, FileLevelRefusals) {
  ImportShop shop("general");
  // Each case is one upload with the status and the exact message it must get. The date cases send
  // an empty body yet are refused for the date: 2024 is a leap year but has no 30 February,
  // 2024-2-3 lacks its leading zeros, and 03/02/2024 has the wrong form.
  struct Case {
    std::string kind, query, body;
    int status;
    std::string error;
  } cases[] = {
      {"customers", "file=a.csv", "Name\nA\n", 404, "Not found"},
      {"items", "date=2024-02-30", "", 400, "The opening date is not valid"},
      {"items", "date=2024-2-3", "", 400, "The opening date is not valid"},
      {"items", "date=03/02/2024&lang=hi", "", 400, "शुरुआती तारीख़ सही नहीं है"},
      {"items", "file=old.xls", "\xD0\xCF\x11\xE0", 400,
       "Please choose an Excel (.xlsx) or CSV file. An old .xls file can be opened in Excel and saved as .xlsx."},
      {"items", "file=a.csv&lang=ar", "Price\n5\n", 400,
       "لم يتم العثور على عمود «اسم الصنف» في الملف. نزّل الملف النموذجي لرؤية العناوين."},
      {"items", "file=a.xlsx", "PK\x03\x04garbage", 400,
       "Please choose an Excel (.xlsx) or CSV file. An old .xls file can be opened in Excel and saved as .xlsx."},
  };
  for (const Case& c : cases) {
    http::Answer a = shop.upload(c.kind, c.query, c.body);
    EXPECT_EQ(a.status, c.status) << c.query << " " << a.body;
    // The message follows the lang of the query and is English where none is given.
    EXPECT_EQ(shop.json(a)["error"], c.error) << c.query;
  }
  std::string big(15u << 20, 'a');
  // "Item name\n" is exactly 10 bytes and replaces 10, so the length stays at 15 x 1048576 =
  // 15728640 bytes. The file is then one heading and one very long name.
  big.replace(0, 10, "Item name\n");
  EXPECT_EQ(shop.upload("items", "file=a.csv", big).status, 200) << "exactly 15 MiB is read";
  // A single byte more takes the file over the limit.
  big.push_back('\n');
  http::Answer over = shop.upload("items", "file=a.csv", big);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(shop.json(over)["error"], "The file is too large (max 15 MB). Please split it into smaller files.");
}

TEST(ImportRoutes, RowLimitAndErrorCap) {
  ImportShop shop("general");
  std::string csv = "Item name,Sale price\n";
  // The price "x" is no number, so each row is bad in itself as well. The answer must still be the
  // one refusal for the whole file, not a list of row errors.
  for (int i = 1; i <= 20001; ++i) csv += "Item " + std::to_string(i) + ",x\n";
  http::Answer a = shop.upload("items", "file=a.csv&mode=save", csv);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(shop.json(a)["error"],
            "The file has 20001 rows; at most 20000 can be imported at once. Please split it.");
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), 0);

  std::string errs = "Item name,Sale price\n";
  for (int i = 1; i <= 301; ++i) errs += "Item " + std::to_string(i) + ",-1\n";
  errs += "Good,5\n";
  Json r = shop.json(shop.upload("items", "file=a.csv&lang=hi", errs));
  EXPECT_EQ(r["errors"].size(), 300u);
  EXPECT_EQ(r["moreErrors"], 1);
  EXPECT_EQ(r["errors"][0]["row"], 2);
  EXPECT_EQ(r["errors"][299]["row"], 301);
  EXPECT_EQ(r["errors"][0]["msg"], "बिक्री दाम “-1” संख्या नहीं है");
  EXPECT_EQ(r["created"], 1);
}

TEST(ImportRoutes, FilesTooBigToHoldAreTooManyRowsOrTooLargeInTheUsersLanguage) {
  ImportShop shop("general");
  // 100,000 rows of 25 columns: more cells than a read holds.
  std::string csv = "Item name";
  for (int c = 2; c <= 25; ++c) csv += ",C" + std::to_string(c);
  csv += "\n";
  // 100,000 x 25 is 2,500,000 cells. The message must still give the full 100000 rows, not the
  // number reached when the cells ran out.
  for (int r = 1; r <= 100'000; ++r) {
    csv += "Item " + std::to_string(r);
    for (int c = 2; c <= 25; ++c) csv += ",1";
    csv += "\n";
  }
  http::Answer en = shop.upload("items", "file=a.csv", csv);
  EXPECT_EQ(en.status, 400);
  EXPECT_EQ(shop.json(en)["error"],
            "The file has 100000 rows; at most 20000 can be imported at once. Please split it.");
  // The same bytes sent as parties get the same refusal, this time in Hindi.
  http::Answer hi = shop.upload("parties", "file=a.csv&lang=hi", csv);
  EXPECT_EQ(shop.json(hi)["error"],
            "फ़ाइल में 100000 लाइनें हैं; एक बार में ज़्यादा से ज़्यादा 20000 इम्पोर्ट हो सकती हैं। कृपया फ़ाइल को बाँट लें।");

  // A small workbook whose one shared string of 16 MiB fills 32 cells.
  std::string cells;
  // Each cell holds only the index 0 into the shared strings, so the sheet itself stays tiny,
  // while its 32 cells stand for 32 x 16 MiB = 512 MiB of text.
  for (int r = 1; r <= 32; ++r) cells += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
  const std::string book = sheet::fixture::bookOf(cells, "<si><t>" + std::string(16u << 20, 'x') + "</t></si>");
  http::Answer big = shop.upload("items", "file=a.xlsx&lang=hi", book);
  EXPECT_EQ(big.status, 400);
  // This is the message an oversized upload gets, not the one for a file that cannot be read.
  EXPECT_EQ(shop.json(big)["error"], "फ़ाइल बहुत बड़ी है (ज़्यादा से ज़्यादा 15 MB)। कृपया इसे छोटी फ़ाइलों में बाँट लें।");
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), 0);
}

TEST(ImportRoutes, NamesWithHiddenControlsAreStoredNowhere) {
  ImportShop shop("general");
  const std::string english = core::kHiddenControlsMessage;
  const std::string hindi = "नाम में कंट्रोल अक्षर या लिखने की दिशा के निशान नहीं हो सकते। इसे फिर से टाइप करें।";
  // The length 5 is needed for the first name, since a plain literal would end at the zero byte
  // and leave "Ra". The others hold a bell character and U+202E, the right-to-left override.
  for (const std::string& name : {std::string("Ra\0vi", 5), std::string("Ra\avi"), std::string("Ra\u202Evi")}) {
    // In the last entry the supplier's name is ordinary and the bad name sits in a pair, so the
    // refusal shows that names inside pairs are checked too.
    const std::pair<std::string, Json> posts[] = {
        {"/api/parties", Json{{"name", name}}},
        {"/api/accounts", Json{{"name", name}, {"groupId", "bank_accounts"}}},
        {"/api/item-groups", Json{{"name", name}}},
        {"/api/bills/learn", Json{{"supplier", {{"name", "Gupta Traders"}}},
                                  {"pairs", Json::array({Json{{"name", name}, {"itemId", "x"}}})}}},
    };
    for (const auto& [path, body] : posts) {
      http::Answer a = shop.call("owner", "POST", path, body.dump());
      EXPECT_EQ(a.status, 400) << path << " " << a.body;
      EXPECT_EQ(shop.json(a)["error"], english) << path;
    }
    // The last file has a good item name, "Tea", and puts the bad name in the Group column, so a
    // group made on the way to an item is covered as well.
    const std::pair<std::string, std::string> files[] = {{"parties", "Name\n"},
                                                         {"accounts", "Account name\n"},
                                                         {"groups", "Group name\n"},
                                                         {"items", "Item name\n"},
                                                         {"items", "Item name,Group\nTea,"}};
    for (const auto& [kind, head] : files) {
      // The name is quoted so that it stays one CSV field, and the upload saves, so a name let
      // through would reach the tables counted at the end.
      Json r = shop.json(shop.upload(kind, "file=a.csv&mode=save&lang=hi", head + "\"" + name + "\"\n"));
      ASSERT_EQ(r["errors"].size(), 1u) << kind << " " << r.dump();
      EXPECT_EQ(r["errors"][0]["msg"], hindi) << kind;
      EXPECT_EQ(r["created"], 0) << kind;
    }
  }
  // The % also matches nothing at all, so this would catch a name stored as "Ravi" with the hidden
  // character quietly removed.
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM parties WHERE name LIKE 'Ra%vi'"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM accounts WHERE name LIKE 'Ra%vi'"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM item_groups"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM items"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM bill_names"), 0);
}

TEST(ImportRoutes, AWorkbookThatInflatesToGigabytesIsRefusedQuickly) {
  ImportShop shop("general");
  // A 1 MiB upload whose sheet inflates to a gigabyte.
  testing::TempDir dir;
  const std::string path = dir / "bomb.xlsx";
  // The script writes the workbook to the given path. ASSERT stops the test if it fails, as there
  // would be no file worth uploading.
  ASSERT_EQ(std::system(("/usr/bin/python3 " ZLM_SOURCE_DIR "/tests/support/inflating_xlsx.py '" + path + "' 1024").c_str()), 0);
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being read as a function
  // declaration.
  const std::string book((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Under 2 MiB, the upload is far below the 15 MiB limit, so the refusal below cannot come from
  // the size of the body.
  ASSERT_LT(book.size(), 2u << 20);
  // A steady clock is used so that a change of the system time cannot upset the measurement, which
  // covers the whole request.
  auto start = std::chrono::steady_clock::now();
  http::Answer a = shop.upload("items", "file=bomb.xlsx", book);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(shop.json(a)["error"],
            "Please choose an Excel (.xlsx) or CSV file. An old .xls file can be opened in Excel and saved as .xlsx.");
  EXPECT_LT(took, std::chrono::seconds(10));
  // The server goes on serving.
  EXPECT_EQ(shop.upload("items", "file=a.csv", "Item name\nTea\n").status, 200);
}

TEST(ImportRoutes, WhoMayImportWhat) {
  ImportShop shop("general");
  EXPECT_EQ(shop.upload("parties", "file=a.csv", "Name\nRavi\n", "clerk").status, 200);
  EXPECT_EQ(shop.call("clerk", "GET", "/api/import/parties/template").status, 200);
  // These uploads have no mode=save, so the clerk is refused even a preview.
  EXPECT_EQ(shop.upload("items", "file=a.csv", "Item name\nTea\n", "clerk").status, 403);
  EXPECT_EQ(shop.upload("groups", "file=a.csv", "Group name\nTea\n", "clerk").status, 403);
  // The template needs the same right as the upload: the clerk may fetch the one for parties but
  // not this one.
  EXPECT_EQ(shop.call("clerk", "GET", "/api/import/items/template").status, 403);
  EXPECT_EQ(shop.upload("accounts", "file=a.csv", "Account name\nTea\n", "clerk").status, 403);
}

}  // namespace
}  // namespace zlm::api
