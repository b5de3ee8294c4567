#include <gtest/gtest.h>

#include <functional>

#include "sales/internal.h"
#include "sales/sale.h"
#include "sales_fixture.h"
#include "support/invalid.h"

namespace zlm::sales {
namespace {

using testing::bill;
using testing::contextFor;
using testing::line;

struct Case {
  const char* name;
  std::function<void(SaleInput&)> change;
  const char* want;
};

TEST(NormalizeSale, RefusesWithTheFirstFault) {
  const Case cases[] = {
      {"id of 15", [](SaleInput& in) { in.ID = "123456789012345"; }, "Bill id is missing. Please reload the page."},
      {"id of 64 with spaces", [](SaleInput& in) { in.ID = "  " + std::string(64, 'a') + " "; }, "(no error)"},
      {"bad date", [](SaleInput& in) { in.BillDate = "2026-02-30"; }, "Bill date is not valid"},
      {"party name reversed", [](SaleInput& in) { in.Party.Name = "Ravi \u202Eevil\u202C"; },
       "A name cannot hold control characters or text-direction marks. Type it again."},
      {"party name isolate", [](SaleInput& in) { in.Party.Name = "\u2066Ravi\u2069"; },
       "A name cannot hold control characters or text-direction marks. Type it again."},
      {"party name with a right-to-left mark", [](SaleInput& in) { in.Party.Name = "\u0631\u0627\u0645\u200F 2"; },
       "(no error)"},
      {"five-digit mobile", [](SaleInput& in) { in.Party.Mobile = "12345"; }, "Mobile number must have 10 digits"},
      {"no lines", [](SaleInput& in) { in.Lines.clear(); }, "Add at least one item to the bill"},
      {"qty 0.0009", [](SaleInput& in) { in.Lines[0].Qty = 0.0009; }, "Quantity must be between 0.001 and 1,00,000"},
      {"qty 0.001", [](SaleInput& in) { in.Lines[0].Qty = 0.001; }, "(no error)"},
      {"qty 1.0005", [](SaleInput& in) { in.Lines[0].Qty = 1.0005; }, "Quantity can have at most 3 decimals"},
      {"price -1", [](SaleInput& in) { in.Lines[0].Price = -1; }, "Price is too large"},
      {"price at the top", [](SaleInput& in) { in.Lines[0].Price = 10'000'000'000; }, "(no error)"},
      {"discount = value", [](SaleInput& in) { in.Lines[0].Disc = 10000; }, "(no error)"},
      {"discount one more", [](SaleInput& in) { in.Lines[0].Disc = 10001; },
       "Item discount cannot be more than the item value"},
      {"charge of 0", [](SaleInput& in) { in.Charges.push_back({"Freight", 0, false}); }, "Freight: amount is not valid"},
      {"Cash mode", [](SaleInput& in) { in.Payments.push_back({"Cash", 100}); }, "Unknown payment type \"Cash\""},
      {"payment of 0", [](SaleInput& in) { in.Payments.push_back({"cash", 0}); }, "Payment amount is not valid"},
      {"bad expiry", [](SaleInput& in) { in.Lines[0].Expiry = "13/2027"; },
       "Expiry \"13/2027\" is not a valid date. Use MM/YYYY or DD/MM/YYYY."},
      {"bad price mode", [](SaleInput& in) { in.PriceMode = "gross"; }, "Choose whether prices include tax or not"},
      {"long ship no", [](SaleInput& in) { in.ShipNo = std::string(21, 'A'); },
       "Shipping bill number or port code is too long"},
      // Names and notes hold no control characters; extra fields fit on a bill.
      {"NUL in the party's name", [](SaleInput& in) { in.Party.Name = std::string("Ravi\0Kumar", 10); },
       "A name cannot hold control characters or text-direction marks. Type it again."},
      {"escape in the party's name", [](SaleInput& in) { in.Party.Name = "Ravi\x1b[2J"; },
       "A name cannot hold control characters or text-direction marks. Type it again."},
      {"C1 control in the party's name", [](SaleInput& in) { in.Party.Name = "Ra\xc2\x90vi"; },
       "A name cannot hold control characters or text-direction marks. Type it again."},
      {"party's name with accents", [](SaleInput& in) { in.Party.Name = "Zoë Ñúñez"; }, "(no error)"},
      {"NUL in a party note", [](SaleInput& in) { in.Party.Attrs = {{"notes", std::string("a\0b", 3)}}; },
       "Party details cannot hold control characters."},
      {"address on two lines", [](SaleInput& in) { in.Party.Attrs = {{"address", "12 MG Road\r\nPune\t411001"}}; },
       "(no error)"},
      {"bill detail of 300 letters", [](SaleInput& in) { in.Attrs = {{"doctor", std::string(300, 'a')}}; },
       "(no error)"},
      {"bill detail of 200,000 letters", [](SaleInput& in) { in.Attrs = {{"doctor", std::string(200000, 'a')}}; },
       "Bill details are too long (at most 300 letters in one field)."},
      {"long text deep in a detail", [](SaleInput& in) { in.Attrs = {{"rx", {{"left", {std::string(301, 'x')}}}}}; },
       "Bill details are too long (at most 300 letters in one field)."},
      {"long field name", [](SaleInput& in) { in.Lines[0].Attrs = {{std::string(61, 'k'), 1}}; },
       "Item details are too long (at most 60 letters in one field)."},
      {"DEL in an item detail", [](SaleInput& in) { in.Lines[0].Attrs = {{"size", "M\x7f"}}; },
       "Item details cannot hold control characters."},
      {"NUL in the remarks", [](SaleInput& in) { in.Note = std::string("paid\0", 5); },
       "Remarks cannot hold control characters."},
      {"NUL in an item note", [](SaleInput& in) { in.Lines[0].Note = std::string("gift\0", 5); },
       "An item's note cannot hold control characters."},
  };
  for (const auto& c : cases) {
    SaleInput in = bill("0123456789abcdef", {line("soap", 2, 5000)});
    c.change(in);
    EXPECT_EQ(testing::invalidMessage([&] { normalizeSale(in, contextFor("sale")); }), c.want) << c.name;
  }
}

TEST(NormalizeSale, TidiesInPlace) {
  SaleInput in = bill("0123456789abcdef", {line("soap", 1, 5000)});
  in.Party.Mobile = "+91 98765 43210";
  in.Sources = {"0123456789abcdef", "0123456789abcdef", " other-voucher-id-1 "};
  in.RefNo = std::string(50, 'x');
  in.Device = std::string(70, 'd');
  in.Lines[0].Serials = "A1, A2;A1\nA3";
  in.Lines[0].Batch = " b  12 ";
  in.Lines[0].Expiry = "3/27";
  normalizeSale(in, contextFor("sale"));
  EXPECT_EQ(in.Party.Mobile, "9876543210");
  EXPECT_EQ(in.Sources, std::vector<std::string>{"other-voucher-id-1"});
  EXPECT_EQ(in.RefNo, "");  // a sale keeps no supplier bill, however long
  EXPECT_EQ(in.Device.size(), 60u);
  EXPECT_EQ(in.Lines[0].Serials, "A1, A2, A3");
  EXPECT_EQ(in.Lines[0].Batch, "B 12");
  EXPECT_EQ(in.Lines[0].Expiry, "2027-03");

  SaleInput p = bill("0123456789abcdef", {line("soap", 1, 5000)});
  p.RCM = true;
  p.AmountOnly = true;
  normalizeSale(p, contextFor("purchase"));
  EXPECT_EQ(p.PriceMode, "exclusive");
  EXPECT_TRUE(p.AmountOnly);

  SaleInput o = bill("0123456789abcdef", {line("soap", 1, 5000)});
  o.AmountOnly = true;
  normalizeSale(o, contextFor("sale_order"));
  EXPECT_FALSE(o.AmountOnly);
}

TEST(NormalizeSale, ForeignCompanyMobileRange) {
  company::SaleContext ctx = contextFor("sale");
  ctx.Indian = false;
  SaleInput in = bill("0123456789abcdef", {line("soap", 1, 5000)});
  in.Party.Mobile = "12345";
  EXPECT_EQ(testing::invalidMessage([&] { normalizeSale(in, ctx); }), "Mobile number must have 6 to 15 digits");
}

TEST(DefaultPlace, PartyFieldsDecide) {
  struct P {
    const char* attrs;
    bool purchase;
    const char* want;
  } cases[] = {
      {R"({"country":"AE"})", false, "96"},
      {R"({"state":"Karnataka"})", false, "27"},  // a known state alone falls back on a sale
      {R"({"state":"Karnataka"})", true, "29"},
      {R"({"state":"Karnataka","taxId":"29ABCDE1234F1Z5"})", false, "29"},
      {R"({"taxId":"07ABCDE1234F1Z5"})", false, "07"},
      {R"({})", false, "27"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DefaultPlace("27", c.purchase, core::Json::parse(c.attrs)), c.want) << c.attrs;
}

}  // namespace
}  // namespace zlm::sales
