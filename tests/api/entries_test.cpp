// The money voucher routes: who sees and changes which voucher, the words of
// the amount, resends, the voucher workbook, and money linked to bills as
// the bill routes meet it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/postings.h"
#include "core/clock.h"
#include "print/money.h"
#include "sales_shop.h"
#include "sheet/read.h"

namespace zlm::api {
namespace {

using core::Json;
using testshop::SalesShop;
using testshop::shirtBill;

// The shop with "editor": the usual staff rights (receipts among them, no
// back-dating) and the edit-bills right.
struct EntryShop : SalesShop {
  // Taken once from the program clock as the shop is built, so the back-dating tests count their
  // days from the real current date and need no fixed one.
  std::string today = core::LocalDate(core::ProgramClock().now());
  EntryShop() {
    // Starts from the default staff rights and adds one right, so a difference between "editor"
    // and "staff" in these tests comes from editBills alone.
    users::Perms editor = users::Perms::defaultStaff();
    editor.editBills = true;
    // The token is kept under the name that call() is given as its first argument. The PIN signed
    // in with must be the one the user was added with.
    tokens["editor"] = signIn(addUser("Deepa", "5555", editor), "5555");
  }
  // A voucher of one head line paid in cash.
  static Json voucher(const std::string& id, const std::string& kind, const std::string& head, int64_t amount,
                      const std::string& date = "") {
    // Amounts are whole hundredths, so 1000 is 10.00. An empty date is accepted even from staff
    // who may not back-date, which is why most tests leave it out. Json::array around the lines
    // keeps "lines" a list of one object; each further head is pushed onto it as another object.
    return {{"id", id},
            {"kind", kind},
            {"date", date},
            {"money", "cash"},
            {"lines", Json::array({{{"account", head}, {"amount", amount}}})}};
  }
  // The body is parsed for refusals as well, so a test that expects 403 or 409 can go on to read
  // its "code". A wrong status is recorded without stopping the test, and a body that is not JSON
  // throws from the parse.
  Json post(const std::string& who, const Json& body, int want = 200) {
    http::Answer a = call(who, "POST", "/api/entries", body.dump());
    EXPECT_EQ(a.status, want) << a.body;
    return Json::parse(a.body);
  }
  // The query is added to the path as it stands, so it must bring its own "?" and its own
  // percent-encoding. It may be empty.
  Json list(const std::string& who, const std::string& query) {
    http::Answer a = call(who, "GET", "/api/entries" + query);
    EXPECT_EQ(a.status, 200) << a.body;
    return Json::parse(a.body);
  }
};

// One payment and one receipt are stored by the owner. Staff see the receipt although another user
// made it, so the list is cut by kind and not by maker.
TEST(EntryRoutes, StaffListOnlyTheKindsTheyMayMake) {
  EntryShop shop;
  shop.post("owner", EntryShop::voucher("route-entry-000001", "payment", "exp_rent", 1000));
  shop.post("owner", EntryShop::voucher("route-entry-000002", "receipt", "sales", 2000));
  Json mine = shop.list("staff", "?kind=receipt");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["kind"], "receipt");
  EXPECT_EQ(mine[0]["head"], "Sales");
  // A kind that is closed to the user, and no kind at all, both answer 200 with an empty array and
  // not a refusal; list() checks the status. Without a kind the receipt is left out too, though
  // staff may ask for it by name.
  EXPECT_EQ(shop.list("staff", "?kind=payment"), Json::array());
  EXPECT_EQ(shop.list("staff", ""), Json::array());
  EXPECT_EQ(shop.list("owner", "").size(), 2u);
  // %23 is an encoded "#", as a bare one would start a URL fragment. Neither voucher matches it,
  // so a search without a hit must give an empty list and not the whole one.
  EXPECT_EQ(shop.list("owner", "?q=%23").size(), 0u);
}

// The accounts right lifts the limit by kind: the list works without a kind, and a payment made by
// the owner can be listed and read. The same payment stays closed to plain staff, which shows that
// the right makes the difference.
TEST(EntryRoutes, StaffWithTheAccountsRightListAndReadEveryVoucher) {
  EntryShop shop;
  users::Perms books = users::Perms::defaultStaff();
  books.seeCost = true;
  books.accounts = true;
  shop.tokens["books"] = shop.signIn(shop.addUser("Kavya", "6666", books), "6666");
  shop.post("owner", EntryShop::voucher("route-entry-000011", "payment", "exp_rent", 1000));
  shop.post("books", EntryShop::voucher("route-entry-000012", "receipt", "sales", 2000));
  EXPECT_EQ(shop.list("books", "").size(), 2u);
  EXPECT_EQ(shop.list("books", "?kind=payment").size(), 1u);
  EXPECT_EQ(shop.call("books", "GET", "/api/entries/route-entry-000011").status, 200);
  // Without the right, a kind the user may not make stays closed.
  EXPECT_EQ(shop.call("staff", "GET", "/api/entries/route-entry-000011").status, 403);
}

TEST(EntryRoutes, TheStoredDateStandsForStaffWhoCannotBackDate) {
  EntryShop shop;
  const std::string lastWeek = accounts::AddDays(shop.today, -7);
  const std::string yesterday = accounts::AddDays(shop.today, -1);
  // Staff cannot make it back-dated; the owner can.
  shop.post("editor", EntryShop::voucher("route-entry-000003", "receipt", "sales", 1000, lastWeek), 403);
  // The same id serves again because the refused attempt stored nothing. The owner's voucher now
  // carries a date that the editor could not have chosen.
  Json e = shop.post("owner", EntryShop::voucher("route-entry-000003", "receipt", "sales", 1000, lastWeek));
  const std::string path = "/api/entries/" + e["id"].get<std::string>();

  // The path names the voucher, so the id in the body is empty. The date sent is the one already
  // stored, seven days back, and the edit is accepted. The voucher also keeps the name of the user
  // who made it, not of the one who edits it.
  http::Answer a = shop.call("editor", "PUT", path, EntryShop::voucher("", "receipt", "sales", 2000, lastWeek).dump());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["total"], 2000);
  EXPECT_EQ(Json::parse(a.body)["userName"], e["userName"]);
  // Yesterday is closer to today than the stored date, yet it is refused: only the unchanged
  // stored date is let through, not every later one.
  a = shop.call("editor", "PUT", path, EntryShop::voucher("", "receipt", "sales", 3000, yesterday).dump());
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(Json::parse(a.body)["code"], "no_backdate");

  // Reading or deleting it is judged like saving it on its date.
  a = shop.call("staff", "GET", path);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(Json::parse(a.body)["code"], "no_backdate");
  a = shop.call("editor", "DELETE", path);
  EXPECT_EQ(a.status, 403);
  // The total is still 2000, so neither the refused change to 3000 nor the refused delete touched
  // the row that the accepted edit left.
  EXPECT_EQ(shop.count("SELECT total FROM entries"), 2000);
  EXPECT_EQ(shop.call("owner", "DELETE", path).status, 200);
  EXPECT_EQ(shop.count("SELECT count(*) FROM entries"), 0);

  // A kind the user may not make is refused before anything changes.
  Json pay = shop.post("owner", EntryShop::voucher("route-entry-000004", "payment", "exp_rent", 1000));
  // This voucher is not back-dated, so the refusal must come from its kind: the code is
  // not_allowed here and no_backdate above.
  a = shop.call("editor", "DELETE", "/api/entries/" + pay["id"].get<std::string>());
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(Json::parse(a.body)["code"], "not_allowed");
  EXPECT_EQ(shop.count("SELECT count(*) FROM entries"), 1);
}

// The words follow the cash that changed hands and not the voucher's total. For the payment that
// is 118000 less 1000 of TDS, so 117000, or 1,170.00.
TEST(EntryRoutes, WordsSayTheMoneyThatMoved) {
  EntryShop shop;
  Json pay = EntryShop::voucher("route-entry-000005", "payment", "exp_rent", 118000);
  pay["tds"] = 1000;
  shop.post("owner", pay);
  http::Answer a = shop.call("owner", "GET", "/api/entries/route-entry-000005");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["words"], print::AmountInWords(117000, "INR"));

  Json journal = EntryShop::voucher("route-entry-000006", "journal", "exp_rent", 118000);
  // The two lines, 118000 and -118000, add up to 0. The words must therefore come from one side of
  // the journal, 118000, and not from the sum of its lines.
  journal["lines"].push_back({{"account", "cash"}, {"amount", -118000}});
  shop.post("owner", journal);
  a = shop.call("owner", "GET", "/api/entries/route-entry-000006");
  EXPECT_EQ(Json::parse(a.body)["words"], print::AmountInWords(118000, "INR"));
  EXPECT_EQ(Json::parse(a.body)["lines"][0]["ln"], 1);
}

// The id is chosen by the sender, so a request sent twice can be recognised. The second answer has
// the same number and the same creation time as the first, which shows that it is the stored
// voucher.
TEST(EntryRoutes, AResendAnswersTheStoredVoucherAndAnotherKindIsAConflict) {
  EntryShop shop;
  Json body = EntryShop::voucher("route-entry-000007", "receipt", "sales", 1000);
  Json first = shop.post("staff", body);
  Json again = shop.post("staff", body);
  EXPECT_EQ(again["no"], first["no"]);
  EXPECT_EQ(again["createdAt"], first["createdAt"]);
  body["kind"] = "payment";
  // The owner sends this one because staff may not make payments and would be refused for that.
  // With the owner the only thing left to object to is the id, already used by a receipt.
  Json other = shop.post("owner", body, 409);
  EXPECT_EQ(other["code"], "id_used");
  EXPECT_EQ(shop.count("SELECT count(*) FROM entries"), 1);
  // The counter of the RV series still stands at 1, so neither the resend nor the conflict used up
  // a voucher number and left a gap.
  EXPECT_EQ(shop.count("SELECT value FROM counters WHERE name = 'entry:RV'"), 1);
}

TEST(EntryRoutes, TheWorkbookListsVouchersOldestFirstWithTotals) {
  EntryShop shop;
  // Rows from the title on (the company's line, when it has one, comes first).
  auto sheetOf = [&](const std::string& query) {
    http::Answer a = shop.call("owner", "GET", "/api/entries" + query);
    EXPECT_EQ(a.status, 200);
    sheet::Rows rows = sheet::ReadXLSX(a.body);
    // The title is "Payment" when the query asks for that kind and "Vouchers" when it names none.
    // Dropping the rows above it lets the checks below use fixed row numbers.
    while (!rows.empty() && rows.front().at(0) != "Vouchers" && rows.front().at(0) != "Payment")
      rows.erase(rows.begin());
    // Each row is widened to ten cells, so that index 9 can be read even where the sheet gave
    // fewer.
    for (auto& r : rows) r.resize(10);
    return rows;
  };
  // With no vouchers the sheet still has four rows: title, period, headings and a total of 0 in
  // both amount columns. Without a "from" date the period reads "As on".
  sheet::Rows empty = sheetOf("?format=xlsx&to=2026-03-31");
  ASSERT_EQ(empty.size(), 4u);
  EXPECT_EQ(empty[1][0], "Period: As on 31-03-2026");
  EXPECT_EQ(empty[2][0], "Date");
  EXPECT_EQ(empty[3][7], "Total");
  EXPECT_EQ(std::stod(empty[3][8]), 0);
  EXPECT_EQ(std::stod(empty[3][9]), 0);

  Json two = EntryShop::voucher("route-entry-000008", "payment", "exp_rent", 1000, "2026-03-01");
  two["lines"].push_back({{"account", "exp_power"}, {"amount", 180}});
  shop.post("owner", two);
  // Saved second but dated a month earlier, so it becomes PV-2 and must still come first in the
  // workbook. Numbers follow the order of saving, rows follow the date.
  shop.post("owner", EntryShop::voucher("route-entry-000009", "payment", "exp_power", 500, "2026-02-01"));
  sheet::Rows rows = sheetOf("?format=xlsx&kind=payment&from=2026-01-01&to=2026-03-31");
  // Title, period, headings, two vouchers and the total make six rows.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], "Payment");
  EXPECT_EQ(rows[1][0], "Period: 01-01-2026 – 31-03-2026");
  EXPECT_EQ(rows[2][9], "Amount");
  EXPECT_EQ(rows[3][0], "01-02-2026");
  EXPECT_EQ(rows[3][2], "PV-2");
  EXPECT_EQ(rows[4][1], "Payment");
  // A voucher with several heads shows the first one and how many more there are. Its amount
  // covers both lines: 1000 + 180 is 11.80, and with the other voucher's 5.00 the total row gives
  // 16.80.
  EXPECT_EQ(rows[4][3], "Rent (+1)");
  EXPECT_EQ(rows[4][4], "Cash");
  EXPECT_EQ(std::stod(rows[4][9]), 11.8);
  EXPECT_EQ(std::stod(rows[5][9]), 16.8);
}

TEST(EntryRoutes, MoneyLinkedToABillHoldsItsPartyAndComesBackWhenTheBillIsCancelled) {
  EntryShop shop;
  http::Answer a = shop.call("owner", "POST", "/api/sales", shirtBill("route-bill-0000001").dump());
  ASSERT_EQ(a.status, 200) << a.body;
  Json bill = Json::parse(a.body);
  const std::string party = bill["partyId"].get<std::string>();
  const int64_t due = bill["due"].get<int64_t>();
  // The bill must have more than 400.00 unpaid, so that the receipt pays a part of it and
  // something stays due.
  ASSERT_GT(due, 40000);

  Json receipt = EntryShop::voucher("route-entry-000010", "receipt", "p:" + party, 40000);
  receipt["bills"] = Json::array({{{"saleId", "route-bill-0000001"}, {"amount", 40000}}});
  Json rv = shop.post("owner", receipt);
  // The request named the bill only by its id; the answer adds the printed number, made of series
  // and bill number.
  EXPECT_EQ(rv["bills"][0]["no"], bill["series"].get<std::string>() + "-" + bill["billNo"].dump());
  EXPECT_EQ(shop.count("SELECT due FROM sales WHERE id = 'route-bill-0000001'"), due - 40000);

  a = shop.call("owner", "GET", "/api/parties/" + party + "/dues");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(Json::parse(a.body)["bills"][0]["due"], due - 40000);

  // Nor can it be paid in full on the bill itself.
  Json paid = shirtBill("route-bill-0000001");
  // Paying the whole total on the bill would leave 0.00 unpaid, less than the 40000 the receipt
  // already holds on it. The save is refused and the due amount stays as it was.
  paid["payments"] = Json::array({{{"mode", "cash"}, {"amount", bill["total"]}}});
  a = shop.call("owner", "PUT", "/api/sales/route-bill-0000001", paid.dump());
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(Json::parse(a.body)["error"].get<std::string>().find("more than the 0.00 now left unpaid on it"),
            std::string::npos)
      << a.body;
  EXPECT_EQ(shop.count("SELECT due FROM sales WHERE id = 'route-bill-0000001'"), due - 40000);

  // The bill cannot move to another party while the receipt holds it.
  Json moved = shirtBill("route-bill-0000001");
  moved["party"] = {{"mobile", "9123456780"}};
  a = shop.call("owner", "PUT", "/api/sales/route-bill-0000001", moved.dump());
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(Json::parse(a.body)["error"].get<std::string>().find("was paid later on RV-1"), std::string::npos)
      << a.body;

  // Cancelling it frees the money again.
  a = shop.call("owner", "POST", "/api/sales/route-bill-0000001/cancel", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  // The link row goes with the cancelled bill, and the same 40000 then shows up as the party's
  // free money.
  EXPECT_EQ(shop.count("SELECT count(*) FROM entry_bills"), 0);
  a = shop.call("owner", "GET", "/api/parties/" + party + "/dues");
  EXPECT_EQ(Json::parse(a.body)["freeIn"], 40000);
}

// A receipt with an advance rate carries the tax of the advance until the
// party's next tax invoice takes it back.
TEST(EntryRoutes, AnAdvanceReceiptsTaxIsTakenBackByThePartysNextBill) {
  EntryShop shop;
  // The party is made first, with the mobile number that shirtBill uses, so the bill below finds
  // this party and not a new one. The partyId check after the sale confirms it.
  http::Answer a = shop.call("owner", "POST", "/api/parties", R"({"name":"Kiran","mobile":"9876543210"})");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string party = Json::parse(a.body)["id"].get<std::string>();
  Json advance = EntryShop::voucher("route-entry-000011", "receipt", "p:" + party, 11800);
  // The rate is in hundredths of a percent, so 1800 is 18%. The 11800 received includes the tax:
  // 11800 / 1.18 = 10000 of value and 1800 of tax.
  advance["advBp"] = 1800;
  Json rv = shop.post("owner", advance);
  EXPECT_EQ(rv["advValue"], 10000);
  EXPECT_EQ(rv["advTax"], 1800);
  EXPECT_EQ(rv["advUsed"], 0);

  a = shop.call("owner", "POST", "/api/sales", shirtBill("route-bill-0000002").dump());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Json::parse(a.body)["partyId"], party);
  EXPECT_EQ(shop.count("SELECT adv_tax FROM sales WHERE id = 'route-bill-0000002'"), 1800);
  a = shop.call("owner", "GET", "/api/entries/route-entry-000011");
  // advUsed counts the value without tax, so an advance that is used up shows 10000 and not 11800.
  EXPECT_EQ(Json::parse(a.body)["advUsed"], 10000);

  // Deleting the receipt gives the bill its tax back.
  EXPECT_EQ(shop.call("owner", "DELETE", "/api/entries/route-entry-000011").status, 200);
  EXPECT_EQ(shop.count("SELECT adv_tax FROM sales WHERE id = 'route-bill-0000002'"), 0);
  // The rows that tie the advance to the bill go with the receipt, so nothing is left pointing to
  // a deleted voucher.
  EXPECT_EQ(shop.count("SELECT count(*) FROM adv_adjust"), 0);
}

// The whole answer of a voucher and of its list row, times left aside: a
// taxed payment with TDS kept back, and a receipt from a party linked to a
// bill. Rent of 118.00 with 18% in it is 100.00 and 18.00 of tax; 5.00 of
// TDS leaves 113.00 paid out of the cash.
TEST(EntryRoutes, AnswersHoldEveryMemberOfTheVoucher) {
  EntryShop shop;
  auto timeless = [](Json j) {
    // An empty time is left as it is, so a voucher without a creation time would still fail the
    // comparison with "T".
    if (!j["createdAt"].get<std::string>().empty()) j["createdAt"] = "T";
    return j;
  };
  Json pay = EntryShop::voucher("route-entry-000020", "payment", "exp_rent", 11800, "2026-01-05");
  pay["ref"] = "R-9";
  pay["narration"] = "January rent";
  pay["tds"] = 500;
  pay["lines"][0]["taxBp"] = 1800;
  pay["lines"][0]["note"] = "shop";
  shop.post("owner", pay);
  http::Answer a = shop.call("owner", "GET", "/api/entries/route-entry-000020");
  ASSERT_EQ(a.status, 200) << a.body;
  // Dumping the words as JSON adds the quotes and escapes, so they can be set straight into the
  // expected text.
  const std::string words = Json(print::AmountInWords(11300, "INR")).dump();
  // The texts are compared whole, so a renamed, added or reordered member fails here. The line was
  // sent as 11800 but comes back as 10000, because the price mode is inclusive and the tax is
  // taken out of it.
  EXPECT_EQ(timeless(Json::parse(a.body)).dump(),
            R"({"id":"route-entry-000020","kind":"payment","series":"PV","no":1,"date":"2026-01-05","money":"cash",)"
            R"("moneyName":"Cash","partyId":"","partyName":"","ref":"R-9","narration":"January rent",)"
            R"("priceMode":"inclusive","total":11800,"tax":1800,"gstSplit":1,"tds":500,"createdAt":"T","editedAt":"",)"
            R"("lines":[{"ln":1,"account":"exp_rent","name":"Rent","groupId":"indirect_expenses","amount":10000,)"
            R"("taxBp":1800,"tax":1800,"noCredit":false,"note":"shop","rcm":false}],"bills":[],"userName":"Admin",)"
            R"("words":)" + words + R"(,"advBp":0,"advValue":0,"advTax":0,"advUsed":0})");

  a = shop.call("owner", "POST", "/api/sales", shirtBill("route-bill-0000020").dump());
  ASSERT_EQ(a.status, 200) << a.body;
  const Json bill = Json::parse(a.body);
  const std::string party = bill["partyId"].get<std::string>();
  const std::string billNo = bill["series"].get<std::string>() + "-" + bill["billNo"].dump();
  Json receipt = EntryShop::voucher("route-entry-000021", "receipt", "p:" + party, 40000, "2026-01-06");
  receipt["bills"] = Json::array({{{"saleId", "route-bill-0000020"}, {"amount", 40000}}});
  shop.post("owner", receipt);
  a = shop.call("owner", "GET", "/api/entries/route-entry-000021");
  ASSERT_EQ(a.status, 200) << a.body;
  Json rv = timeless(Json::parse(a.body));
  // The party's line is negative while the voucher's total is positive: money received lowers what
  // the debtor owes.
  EXPECT_EQ(rv["lines"].dump(),
            R"([{"ln":1,"account":"p:)" + party + R"(","name":"9876543210","groupId":"debtors","amount":-40000,)"
            R"("taxBp":0,"tax":0,"noCredit":false,"note":"","rcm":false}])");
  EXPECT_EQ(rv["bills"].dump(), R"([{"saleId":"route-bill-0000020","amount":40000,"no":")" + billNo + R"(","date":")" +
                                    bill["billDate"].get<std::string>() + R"("}])");
  EXPECT_EQ(rv["partyId"], party);
  EXPECT_EQ(rv["total"], 40000);
  EXPECT_EQ(rv["gstSplit"], 0);

  Json list = shop.list("owner", "");
  ASSERT_EQ(list.size(), 2u);
  for (Json& row : list) row = timeless(row);
  // The list runs newest first, the opposite of the workbook, so the voucher of 5 January is the
  // second row. A row carries the first head and the number of heads in place of the lines.
  EXPECT_EQ(list[1].dump(),
            R"({"id":"route-entry-000020","kind":"payment","series":"PV","no":1,"date":"2026-01-05","money":"cash",)"
            R"("moneyName":"Cash","head":"Rent","headId":"exp_rent","heads":1,"partyName":"","ref":"R-9",)"
            R"("narration":"January rent","total":11800,"tax":1800,"createdAt":"T","editedAt":""})");
  EXPECT_EQ(list[0].dump(),
            R"({"id":"route-entry-000021","kind":"receipt","series":"RV","no":1,"date":"2026-01-06","money":"cash",)"
            R"("moneyName":"Cash","head":"9876543210","headId":"p:)" + party + R"(","heads":1,"partyName":"9876543210",)"
            R"("ref":"","narration":"","total":40000,"tax":0,"createdAt":"T","editedAt":""})");
}

}  // namespace
}  // namespace zlm::api
