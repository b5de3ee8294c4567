/*
 * Saves vouchers through SaveSale and checks both what is stored and what is refused: numbering,
 * payment, the bound on totals, serials and batches, loose selling, the MRP cap and closed years.
 * The last case covers LearnTags, which counts the texts typed into a field. Refusals are compared
 * by their full message, and each test has its own database, so numbers start at 1. Within a test
 * the order of saves matters, as later ones build on the stock and counters left by earlier ones.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "sales/sale.h"
#include "sales_fixture.h"
#include "support/invalid.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::contextFor;
using testing::line;

TEST(SaveSale, NumbersOnceAndAnswersARepeatedIdWithTheStoredBill) {
  testing::SalesDb db;
  auto ctx = contextFor("sale");
  SaleInput in = bill("bill-0000000000001", {line("soap", 2, 5050)});
  in.Payments.push_back({"cash", 10100});
  EXPECT_TRUE(db.save(ctx, in).Fresh);
  // Differs in quantity and has no payment, so as a new bill it would be refused as unpaid. Under
  // a known id it is answered from the stored bill, whose quantity stays 2.
  SaleInput again = bill("bill-0000000000001", {line("soap", 9, 5050)});
  EXPECT_FALSE(db.save(ctx, again).Fresh);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 1);
  // The counter still stands at 1, so the repeat used up no number.
  EXPECT_EQ(db.count("SELECT value FROM counters WHERE name = 'sale:SL'"), 1);

  Sale s = db.get("bill-0000000000001");
  EXPECT_EQ(s.Series, "SL");
  EXPECT_EQ(s.BillNo, 1);
  EXPECT_EQ(s.Total, 10100);
  EXPECT_EQ(s.Paid, 10100);
  EXPECT_EQ(s.Due, 0);
  ASSERT_EQ(s.Lines.size(), 1u);
  EXPECT_EQ(s.Lines[0].Qty, 2);
  // Stock moves are signed: a sale takes out, so 2 sold reads as -2.
  EXPECT_EQ(s.Lines[0].StockQty, -2);
  core::Json j = SaleJson(s);
  EXPECT_EQ(j["partyId"], "");
  EXPECT_TRUE(j["sources"].is_array() && j["sources"].empty());
  EXPECT_TRUE(j["returned"].is_object() && j["returned"].empty());
  // A bill without an exchange has no such key, while the empty lists and maps around it are still
  // written out.
  EXPECT_FALSE(j.contains("exchange"));
  EXPECT_EQ(j["charges"], core::Json::array());

  // The same id on another voucher type is refused, not answered.
  EXPECT_THROW(db.save(contextFor("sale_order"), bill("bill-0000000000001", {line("soap", 1, 5000)})),
               core::ConflictError);
}

// Two refusals come first, one overpaid by 0.01 and one unpaid with no party. The same bill then
// goes through with a mobile number and must still get number 1.
TEST(SaveSale, ARefusedSaveTakesNoNumber) {
  testing::SalesDb db;
  auto ctx = contextFor("sale");
  SaleInput over = bill("bill-0000000000002", {line("soap", 1, 5000)});
  over.Payments.push_back({"cash", 5001});
  EXPECT_EQ(testing::invalidMessage([&] { db.save(ctx, over); }),
            "Payment (50.01) is more than the bill total (50.00)");
  SaleInput unpaid = bill("bill-0000000000003", {line("soap", 1, 5000)});
  EXPECT_EQ(testing::invalidMessage([&] { db.save(ctx, unpaid); }),
            "50.00 is unpaid. Enter the party's mobile number to record it in their account.");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 0);
  // The counter row itself must be absent, not merely unchanged: the first number is taken only by
  // a save that succeeds.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM counters WHERE name = 'sale:SL'"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM parties"), 0);

  // With a mobile number the 50.00 can stand as due in a party's account, and the save creates
  // that party.
  unpaid.Party.Mobile = "9876543210";
  db.save(ctx, unpaid);
  Sale s = db.get("bill-0000000000003");
  EXPECT_EQ(s.BillNo, 1);
  EXPECT_EQ(s.Due, 5000);
  EXPECT_FALSE(s.PartyID.empty());
}

TEST(SaveSale, ABillsTotalStaysWithinTheBound) {
  testing::SalesDb db;
  auto ctx = contextFor("sale");
  // Prices include tax here, so price x quantity is the total.
  SaleInput top = bill("bill-0000000000001", {line("soap", 100, 10'000'000'000)});
  // The party lets the whole amount stay due, so no payment is needed and only the bound can
  // refuse the bill.
  top.Party.Mobile = "9876543210";
  // invalidMessage gives this text when nothing was thrown. 100 x 10,000,000,000 is exactly the
  // bound, which is still allowed.
  EXPECT_EQ(testing::invalidMessage([&] { db.save(ctx, top); }), "(no error)");
  EXPECT_EQ(db.get("bill-0000000000001").Total, kMaxBillTotal);
  // One hundredth of a piece more adds 100,000,000 and takes the total over the bound.
  SaleInput over = bill("bill-0000000000002", {line("soap", 100.01, 10'000'000'000)});
  over.Party.Mobile = "9876543210";
  EXPECT_EQ(testing::invalidMessage([&] { db.save(ctx, over); }),
            "The total of a bill can be at most 10000000000.00. Split it into smaller bills.");
  // Many lines add up past it too.
  std::vector<SaleLineInput> many(3, line("soap", 50, 10'000'000'000));
  // Each line is half the bound and passes alone; the three together make one and a half times it.
  SaleInput lines = bill("bill-0000000000003", many);
  lines.Party.Mobile = "9876543210";
  EXPECT_NE(testing::invalidMessage([&] { db.save(ctx, lines); }), "(no error)");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 1);
}

// The purchase brings in two phones and ten syrups, and every later step is judged against that
// stock. The refused vouchers in between must not change it.
TEST(SaveSale, SerialsAndBatchesFollowStock) {
  testing::SalesDb db;
  auto buy = contextFor("purchase");
  SaleInput p = bill("purchase-00000001", {line("phone", 2, 900000), line("syrup", 10, 4000)});
  p.Party.Mobile = "9876543210";
  p.Lines[0].Serials = "IMEI1 IMEI2";
  // Entered in lower case here and sold below as B7: both name the same batch.
  p.Lines[1].Batch = "b7";
  p.Lines[1].Expiry = "12/2030";
  db.save(buy, p);
  // A purchase sets the item's cost to the rate paid.
  EXPECT_EQ(db.count("SELECT cost FROM items WHERE id = 'syrup'"), 4000);

  auto sell = contextFor("sale");
  SaleInput bad = bill("sale-000000000001", {line("phone", 1, 1000000)});
  bad.Payments.push_back({"cash", 1000000});
  bad.Lines[0].Serials = "IMEI9";
  EXPECT_EQ(testing::invalidMessage([&] { db.save(sell, bad); }), "Phone: serial number IMEI9 is not in stock");
  SaleInput twice = bill("purchase-00000002", {line("phone", 1, 900000)});
  twice.Party.Mobile = "9876543210";
  twice.Lines[0].Serials = "IMEI1";
  EXPECT_EQ(testing::invalidMessage([&] { db.save(buy, twice); }), "Phone: serial number IMEI1 is already in stock");

  // Neither line exceeds the 10 in stock, but they draw on one batch and are added up: 6 + 5 = 11.
  SaleInput tooMuch = bill("sale-000000000002", {line("syrup", 6, 6050), line("syrup", 5, 6050)});
  tooMuch.Lines[0].Batch = tooMuch.Lines[1].Batch = "B7";
  tooMuch.Payments.push_back({"cash", 66550});
  EXPECT_EQ(testing::invalidMessage([&] { db.save(sell, tooMuch); }), "Syrup: batch B7 has only 10 in stock");
  tooMuch.Lines.pop_back();
  // The payment must shrink with the dropped line, or the bill would be refused as overpaid: 6 x
  // 6050 = 36300.
  tooMuch.Payments[0].Amount = 36300;
  db.save(sell, tooMuch);
  Sale s = db.get("sale-000000000002");
  // The sale line gave no expiry; it comes from the batch, where 12/2030 was stored as year and
  // month.
  EXPECT_EQ(s.Lines[0].Expiry, "2030-12");
  EXPECT_EQ(s.Lines[0].StockQty, -6);
}

TEST(SaveSale, LooseLinesAndThePharmacyMrpCap) {
  testing::SalesDb db;
  auto ctx = contextFor("sale");
  SaleInput in = bill("loose-00000000001", {line("rice", 3, 1000)});
  in.Lines[0].Loose = true;
  in.Payments.push_back({"cash", 3000});
  db.save(ctx, in);
  Sale s = db.get("loose-00000000001");
  // Rice has 10 loose units to the item, so one is 1/10 of it, and selling 3 takes 0.3 out of
  // stock.
  EXPECT_DOUBLE_EQ(s.Lines[0].Per, 0.1);
  EXPECT_DOUBLE_EQ(s.Lines[0].StockQty, -0.3);
  EXPECT_EQ(s.Lines[0].Unit, "KG");
  EXPECT_TRUE(SaleJson(s)["lines"][0]["loose"].get<bool>());

  SaleInput notLoose = bill("loose-00000000002", {line("soap", 1, 5000)});
  notLoose.Lines[0].Loose = true;
  EXPECT_EQ(testing::invalidMessage([&] { db.save(ctx, notLoose); }), "Soap is not sold loose. Sell it by the PCS.");

  // The MRP is put below the selling price of 6050, and batch tracking is turned off so that the
  // rate alone decides.
  testing::writeOn(db.st, [](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET mrp = 6000, track = '' WHERE id = 'syrup'"); });
  auto pharmacy = contextFor("sale", "pharmacy");
  pharmacy.RoundTo = 1;
  SaleInput strips = bill("pharma-0000000001", {line("syrup", 2, 6050)});
  strips.Payments.push_back({"cash", 12100});
  EXPECT_EQ(testing::invalidMessage([&] { db.save(pharmacy, strips); }),
            "Syrup: rate is above the MRP 60.00. Lower the rate.");
  // The cap looks at the rate after discount: (2 x 6050 - 100) / 2 = 6000, which equals the MRP
  // and is allowed.
  strips.Lines[0].Disc = 100;
  strips.Payments[0].Amount = 12000;
  EXPECT_TRUE(db.save(pharmacy, strips).Fresh);
}

TEST(SaveSale, AClosedYearNumbersItsOwnDatesInItsSeries) {
  testing::SalesDb db;
  // An empty "from" leaves the first year open at its start, and "to" is included, as the bill of
  // 2025-03-31 shows. The second year names a series for purchases only, so its sales fall back to
  // the usual one.
  db.st.PutSetting("book_years",
                   R"([{"from":"","to":"2025-03-31","series":{"sale":"S24"}},)"
                   R"( {"from":"2025-04-01","to":"2026-03-31","series":{"purchase":"P25"}}])");
  struct Case {
    const char* date;
    const char* want;
  } cases[] = {
      {"2025-02-10", "S24-1"},  // the first closed year's own series
      {"2025-03-31", "S24-2"},
      {"2025-06-01", "SL-1"},   // a closed year that kept no series of its own for sales
      {"2026-12-01", "SL-2"},   // after every closed year
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each bill needs its own id, since a repeated one would be answered with the stored bill.
    SaleInput in = bill("year-bill-00000" + std::to_string(++n), {line("soap", 1, 5000)});
    in.BillDate = c.date;
    in.Payments.push_back({"cash", 5000});
    db.save(contextFor("sale"), in);
    Sale s = db.get(in.ID);
    // The two SL bills share one counter although their dates lie on both sides of a year's close,
    // hence SL-1 and then SL-2.
    EXPECT_EQ(s.Series + "-" + std::to_string(s.BillNo), c.want) << c.date;
  }
}

TEST(LearnTags, CountsOneTextWhateverItsCaseAndKeepsTheMostUsed) {
  testing::SalesDb db;
  auto learn = [&](const std::string& attrs) {
    testing::writeOn(db.st, [&](sqlite::WriteTx& tx) { LearnTags(tx, "garments", {"alter"}, attrs); });
  };
  // Only two of the four entries count: the number and the overlong text are skipped, and the
  // spaces in "long sleeve" are trimmed and reduced to one.
  learn(R"({"alter":["Hemming","  long   sleeve ", 5, "x12345678901234567890123456789012345678901"]})");
  learn(R"({"alter":["hemming"]})");
  // A bare string instead of a list adds nothing, so Hemming ends at 2 and not 3. The first
  // spelling seen is the one kept.
  learn(R"({"alter":"Hemming"})");
  core::Json got = testing::readOn(db.st, [](sqlite::Conn& q) { return Tags(q, "garments", "alter"); });
  EXPECT_EQ(got, core::Json::parse(R"({"Hemming":2,"long sleeve":1})"));

  std::string many = R"({"alter":[)";
  // Adds 200 new texts, w0 to w199, to the two already known. Of these 202 only 200 are kept, and
  // Hemming must be among them because its count is the highest.
  for (int i = 0; i < 200; ++i) many += (i ? "," : "") + std::string("\"w") + std::to_string(i) + "\"";
  learn(many + "]}");
  got = testing::readOn(db.st, [](sqlite::Conn& q) { return Tags(q, "garments", "alter"); });
  EXPECT_EQ(got.size(), 200u);
  EXPECT_EQ(got["Hemming"], 2);
}

}  // namespace
}  // namespace zlm::sales
