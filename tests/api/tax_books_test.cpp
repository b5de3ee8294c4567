// The GSTR-1 and purchase register answers of a small shop over a period of
// several part months, byte for byte as they were when each return held its
// whole list of documents and rows before writing.
#include <gtest/gtest.h>

#include "sales_shop.h"
#include "support/bytes_sum.h"
#include "tax/tax_shop.h"

namespace zlm::api {
namespace {

using tax::testing::Bill;
using tax::testing::GSTINFor;

// Sales of every section, on both sides of month ends and of the period's
// ends, with returns of large sales in and before the period, a sale
// cancelled within it and one cancelled in it after an earlier date; and
// purchases, a purchase return, a cancelled purchase and one under reverse
// charge.
void returnBooks(store::Store& st) {
  for (auto [k, v] : {std::pair{"country", "IN"},
                      {"currency", "INR"},
                      {"tax_system", "gst"},
                      {"state", "Maharashtra"},
                      {"tax_id", "27AAPFU0939F1ZV"}})
    st.PutSetting(k, v);
  testing::writeOn(st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO items (id, sector, name, price, created_at, updated_at) "
        "VALUES ('i1', 'general', 'Goods', 0, 't', 't')");
  });
  tax::testing::writeParty(st, "reg", "Rao & Sons <Pune>", R"({"taxId":")" + GSTINFor("27AABCR1234A1Z") + R"("})");
  tax::testing::writeParty(st, "guj", "Gujarat Traders", R"({"taxId":")" + GSTINFor("24AABCS9999C1Z") + R"("})");
  tax::testing::writeParty(st, "ka", "Karnataka Consumer", R"({"state":"Karnataka"})");
  tax::testing::writeParty(st, "ae", "Gulf LLC", R"({"country":"AE"})");
  tax::testing::writeParty(st, "sup", "Supplier Co", R"({"taxId":")" + GSTINFor("27AABCT1111D1Z") + R"("})");
  tax::testing::writeParty(st, "loose", "Local Vendor", R"({"state":"Maharashtra"})");
  auto sale = [](std::string id, int64_t no, std::string date, std::vector<tax::testing::Line> lines) {
    return Bill{.ID = std::move(id), .No = no, .Date = std::move(date), .POS = "27", .Lines = std::move(lines)};
  };
  std::vector<Bill> bills;
  // Outside the period on either side.
  bills.push_back(sale("before", 1, "2024-04-09", {{.Taxable = 10000, .Tax = 1800}}));
  bills.push_back(sale("after", 20, "2024-07-06", {{.Taxable = 10000, .Tax = 1800}}));
  // B2B within the state at two rates, and a large inter-state one.
  Bill b2b = sale("b2b", 2, "2024-04-12",
                  {{.BP = 500, .Taxable = 100000, .Tax = 5000, .HSN = "6109", .Qty = 2.5, .Name = "Shirt \"Blue\""},
                   {.Taxable = 50000, .Tax = 9000, .HSN = "8471", .Name = "Mouse"}});
  b2b.Party = "reg";
  b2b.Name = "Rao & Sons <Pune>";
  bills.push_back(b2b);
  Bill gb{.ID = "gb",
          .No = 5,
          .Date = "2024-05-02",
          .Party = "guj",
          .Name = "Gujarat Traders",
          .POS = "24",
          .IGST = true,
          .Lines = {{.Taxable = 30000000, .Tax = 5400000, .HSN = "8471"}}};
  bills.push_back(gb);
  // A large inter-state return without a party of the registered buyer's
  // sale: not a large note, as that sale was not a large one.
  Bill gbBack{.ID = "gbr",
              .VType = "sale_return",
              .Series = "R",
              .No = 1,
              .Date = "2024-05-20",
              .POS = "29",
              .IGST = true,
              .ReturnOf = "gb",
              .Lines = {{.Taxable = 26000000, .Tax = 4680000, .HSN = "8471"}}};
  bills.push_back(gbBack);
  // B2C large, and its return later in the period.
  Bill big{.ID = "big",
           .No = 8,
           .Date = "2024-06-01",
           .Party = "ka",
           .Name = "Karnataka Consumer",
           .POS = "29",
           .IGST = true,
           .Lines = {{.Taxable = 30000000, .Tax = 5400000, .HSN = "6109", .Unit = "NOS"}}};
  bills.push_back(big);
  Bill bigBack = big;
  bigBack.ID = "bigr";
  bigBack.VType = "sale_return";
  bigBack.Series = "R";
  bigBack.No = 2;
  bigBack.Date = "2024-06-15";
  bigBack.ReturnOf = "big";
  bigBack.Lines = {{.Taxable = 28000000, .Tax = 5040000, .HSN = "6109", .Unit = "NOS"}};
  bills.push_back(bigBack);
  // B2C small on the last and first days of two months, with nil-rated,
  // exempt and short-HSN lines.
  bills.push_back(sale("apr30", 3, "2024-04-30",
                       {{.BP = 1200, .Taxable = 2000, .Tax = 240, .HSN = "12", .Qty = 0.333},
                        {.BP = 0, .Taxable = 700, .HSN = "", .ZK = "exempt", .Name = "Rice"}}));
  bills.push_back(
      sale("may1", 4, "2024-05-01",
           {{.BP = 1200, .Taxable = 3000, .Tax = 360, .HSN = "12"}, {.BP = 0, .Taxable = 400, .Name = "Milk"}}));
  // An export under bond on the period's last day.
  bills.push_back(Bill{.ID = "exp",
                       .Series = "E",
                       .No = 1,
                       .Date = "2024-07-05",
                       .Party = "ae",
                       .Name = "Gulf LLC",
                       .POS = "96",
                       .IGST = true,
                       .ZR = "export",
                       .LUT = true,
                       .ShipNo = "SB123",
                       .ShipDate = "2024-07-06",
                       .Port = "INBOM4",
                       .Lines = {{.BP = 0, .Taxable = 450000, .HSN = "6109"}}});
  // A credit note to the registered buyer.
  Bill regBack = b2b;
  regBack.ID = "regr";
  regBack.VType = "sale_return";
  regBack.Series = "R";
  regBack.No = 3;
  regBack.Date = "2024-06-30";
  regBack.ReturnOf = "b2b";
  regBack.Lines = {{.Taxable = 10000, .Tax = 1800, .HSN = "8471", .Name = "Mouse"}};
  bills.push_back(regBack);
  // Cancelled within the period; and dated before it, cancelled in it.
  Bill voided = sale("void", 6, "2024-04-15", {{.Taxable = 5000, .Tax = 900}});
  voided.Cancelled = "2024-04-16";
  bills.push_back(voided);
  Bill undone = sale("undone", 9, "2024-03-20", {{.Taxable = 8000, .Tax = 1440, .HSN = "8471"}});
  undone.Party = "reg";
  undone.Name = "Rao & Sons <Pune>";
  undone.Cancelled = "2024-05-10";
  bills.push_back(undone);
  // Purchases.
  Bill p1{.ID = "p1",
          .VType = "purchase",
          .Series = "P",
          .No = 1,
          .Date = "2024-04-20",
          .Party = "sup",
          .Name = "Supplier Co",
          .POS = "27",
          .Lines = {{.BP = 500, .Taxable = 40000, .Tax = 2000}, {.Taxable = 10000, .Tax = 1800}}};
  bills.push_back(p1);
  Bill p2{.ID = "p2",
          .VType = "purchase",
          .Series = "P",
          .No = 2,
          .Date = "2024-05-31",
          .Party = "loose",
          .Name = "Local Vendor",
          .POS = "27",
          .Lines = {{.Taxable = 20000, .Tax = 3600}}};
  bills.push_back(p2);
  Bill p3 = p1;
  p3.ID = "p3";
  p3.VType = "purchase_return";
  p3.Series = "PR";
  p3.Date = "2024-06-02";
  p3.ReturnOf = "p1";
  p3.Lines = {{.BP = 500, .Taxable = 4000, .Tax = 200}};
  bills.push_back(p3);
  Bill p4 = p2;
  p4.ID = "p4";
  p4.No = 3;
  p4.Date = "2024-06-03";
  p4.Cancelled = "2024-06-04";
  bills.push_back(p4);
  Bill p5 = p2;
  p5.ID = "p5";
  p5.No = 4;
  p5.Date = "2024-07-01";
  p5.RCM = true;
  p5.POS = "29";
  p5.IGST = true;
  bills.push_back(p5);
  for (const Bill& b : bills) tax::testing::writeBill(st, b);
  testing::writeOn(st, [](sqlite::WriteTx& tx) {
    tx.exec("UPDATE sales SET ref_no = 'INV-77', ref_date = '2024-04-18' WHERE id = 'p1'");
  });
}

TEST(ReturnBooks, BytesStayTheSame) {
  testshop::SalesShop shop;
  returnBooks(*shop.st);
  const std::string period = "from=2024-04-10&to=2024-07-05";
  const struct {
    std::string target, want;
  } cases[] = {
      {"/api/reports/gstr1?format=xlsx&" + period, "13618:fd4e156670117bef"},
      {"/api/reports/gstr1?" + period, "4067:4c532602adcffb3d"},
      {"/api/reports/gstr1?format=xlsx&from=2024-04-30&to=2024-04-30", "12033:0742e3bdb080f068"},
      {"/api/reports/purchase-register?format=xlsx&" + period, "3819:399bce337dab8520"},
      {"/api/reports/purchase-register?" + period, "1183:52f348d723564340"},
  };
  for (const auto& c : cases) {
    const auto a = shop.call("owner", "GET", c.target);
    ASSERT_EQ(a.status, 200) << c.target << "\n" << a.body;
    EXPECT_EQ(testing::BytesSum(a.body), c.want) << c.target;
  }
}

}  // namespace
}  // namespace zlm::api
