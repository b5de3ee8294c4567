// Random quarters of a shop saved the way the counter saves them: sales to
// registered buyers, to consumers of the shop's state and of another state,
// exports and SEZ bills mixing taxed and 0 % lines, returns against
// inter-state bills, cancellations dated in later months and GST advances
// from customers of both states. Each month's GSTR-3B must charge exactly the
// output tax the month's ledgers post (read from the books' postings, not
// from the return), and every portal file must pass the portal's schema.
#include <gtest/gtest.h>

#include <random>

#include "accounts/entries.h"
#include "accounts/postings.h"
#include "company/company.h"
#include "core/fmt.h"
#include "portal_schema.h"
#include "sales/sale.h"
#include "sales/sales_fixture.h"
#include "tax/internal.h"
#include "tax_shop.h"

namespace zlm::tax {
namespace {

using testing::GSTINFor;
using testing::TaxShop;

// The counter's context, prices without tax and totals to the paisa, with
// the shop's letter of undertaking for exports without payment.
company::SaleContext counterContext(const std::string& vtype) {
  company::SaleContext c = zlm::testing::contextFor(vtype);
  c.PriceMode = "exclusive";
  c.RoundTo = 1;
  c.Barcode.Mode = "manual";
  c.LUT = "AD270424000001";
  return c;
}

// A sale as the history remembers it, to return goods from or cancel it.
struct Sold {
  std::string ID, Date, Party;
  std::vector<sales::SaleLineInput> Lines;
  bool Returned = false, Cancelled = false;
};

const char* const kMonths[] = {"2025-04", "2025-05", "2025-06"};
const char* const kMonthEnds[] = {"2025-04-30", "2025-05-31", "2025-06-30"};

std::string dayOf(int day) {  // 0..90 over April to June
  int m = day < 30 ? 0 : day < 61 ? 1 : 2;
  int d = day - (m == 0 ? 0 : m == 1 ? 30 : 61) + 1;
  return core::Format("%s-%02d", kMonths[m], static_cast<int64_t>(d));
}

// The tax the month's ledgers charge: credits less debits of the output
// tax ledgers, IGST apart from the central and state halves.
struct Charged {
  Money IGST = 0, Halves = 0;
};

Charged chargedByLedgers(sqlite::Conn& q, const std::string& from, const std::string& to) {
  Charged c;
  for (const auto& [key, v] : accounts::Postings(q, from, to, true)) {
    if (key == "igst_out") c.IGST += v.Cr - v.Dr;
    if (key == "cgst_out" || key == "sgst_out" || key == "tax_out") c.Halves += v.Cr - v.Dr;
  }
  return c;
}

TEST(MonthsAgreeWithTheLedgers, OnRandomQuarters) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<uint64_t>(n)); };
    TaxShop shop;
    shop.indianShop();
    shop.exec(
        "INSERT INTO items (id, sector, name, price, tax_bp, hsn, created_at, updated_at) VALUES "
        "('g18', 'retail', 'Laptop', 0, 1800, '8471', 't', 't'), ('g5', 'retail', 'Shirt', 0, 500, '6109', 't', 't'), "
        "('g0', 'retail', 'Grain', 0, 0, '1006', 't', 't')");
    shop.party("reg", "Reg Buyer", R"({"taxId":")" + GSTINFor("27AABCR1234A1Z") + R"(","state":"Maharashtra"})");
    shop.party("loc", "Local Buyer", R"({"state":"Maharashtra"})");
    shop.party("ka", "Karnataka Buyer", R"({"state":"Karnataka"})");
    shop.party("ae", "Gulf LLC", R"({"country":"AE"})");
    shop.party("sez", "SEZ Unit", R"({"taxId":")" + GSTINFor("24AABCS9999C1Z") + R"(","sez":"true"})");
    const char* const parties[] = {"reg", "loc", "ka", "ae", "sez"};
    const char* const items[] = {"g18", "g5", "g0"};

    std::vector<Sold> sold;
    int ids = 0;
    auto newID = [&](const char* kind) { return core::Format("%s-%012d", kind, static_cast<int64_t>(++ids)); };
    auto save = [&](const company::SaleContext& ctx, sales::SaleInput in) {
      zlm::testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { sales::SaveSale(tx, ctx, in); });
    };
    int cancels = 0, returns = 0, advances = 0, exports = 0;
    for (int n = 0; n < 70; ++n) {
      const int what = pick(10);
      if (what < 5 || sold.empty()) {
        Sold s{newID("sale"), dayOf(pick(91)), parties[pick(5)], {}};
        sales::SaleInput in;
        in.ID = s.ID;
        in.BillDate = s.Date;
        in.Party.ID = s.Party;
        if (s.Party == "ka") in.POS = "29";  // an inter-state sale, the place typed
        if (s.Party == "ae") {
          in.ShipNo = "1234567";
          in.ShipDate = s.Date;
          in.Port = "INBOM4";
          in.LUT = pick(3) == 0;
          ++exports;
        }
        for (int l = pick(3) + 1; l > 0; --l) {
          sales::SaleLineInput line;
          line.ItemID = items[pick(3)];
          line.Qty = pick(4) + 1;
          line.Price = static_cast<Money>(pick(s.Party == "ka" ? 3000000 : 500000) + 101);
          s.Lines.push_back(line);
        }
        in.Lines = s.Lines;
        save(counterContext("sale"), in);
        sold.push_back(std::move(s));
      } else if (what < 7) {
        // A return against an inter-state (or any) bill, its party given by
        // id only and no place typed.
        Sold& s = sold[static_cast<std::size_t>(pick(static_cast<int>(sold.size())))];
        if (s.Cancelled || s.Returned || s.Party == "ae") continue;
        const int day = std::min(90, static_cast<int>(pick(40)) + (s.Date.substr(5, 2) == "04"   ? 0
                                                                   : s.Date.substr(5, 2) == "05" ? 30
                                                                                                  : 61) +
                                         std::stoi(s.Date.substr(8, 2)) - 1);
        sales::SaleInput in;
        in.ID = newID("back");
        in.BillDate = dayOf(day);
        in.ReturnOf = s.ID;
        in.Party.ID = s.Party;
        sales::SaleLineInput line = s.Lines[0];
        line.Qty = 1;
        in.Lines = {line};
        save(counterContext("sale_return"), in);
        s.Returned = true;
        ++returns;
      } else if (what < 9) {
        // A cancellation, often in a later month: the counter's form dates it today.
        Sold& s = sold[static_cast<std::size_t>(pick(static_cast<int>(sold.size())))];
        if (s.Cancelled || s.Returned) continue;
        const int start =
            (s.Date.substr(5, 2) == "04" ? 0 : s.Date.substr(5, 2) == "05" ? 30 : 61) + std::stoi(s.Date.substr(8, 2)) - 1;
        sales::CancelInput c;
        c.Date = dayOf(std::min(90, start + pick(50)));
        zlm::testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { sales::CancelSale(tx, s.ID, c); });
        s.Cancelled = true;
        ++cancels;
      } else {
        // A GST advance from a customer of another state or of the shop's.
        accounts::EntryInput in;
        in.ID = newID("advance");
        in.Kind = "receipt";
        in.Date = dayOf(pick(91));
        in.Money = "cash";
        in.AdvBP = 1800;
        const std::string party = pick(2) ? "ka" : "loc";
        in.Lines = {{"p:" + party, static_cast<Money>(pick(2000000) + 1000), 0, false, "", false}};
        zlm::testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) {
          return accounts::SaveEntry(tx, accounts::EntryContext{"gst", "IN", "27"}, in);
        });
        ++advances;
      }
    }
    ASSERT_GT(cancels, 0);
    ASSERT_GT(returns, 0);
    ASSERT_GT(advances, 0);
    ASSERT_GT(exports, 0);

    const company::Company c = shop.read([](sqlite::Conn& q) { return company::LoadCompany(q); });
    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE(kMonths[m]);
      const std::string from = std::string(kMonths[m]) + "-01", to = kMonthEnds[m];
      const GSTR3B g3 = shop.read([&](sqlite::Conn& q) { return GSTR3BOf(q, from, to); });
      const Charged books = shop.read([&](sqlite::Conn& q) { return chargedByLedgers(q, from, to); });
      EXPECT_EQ(g3.Out31a.IGST + g3.Out31b.IGST, books.IGST);
      EXPECT_EQ(g3.Out31a.CGST + g3.Out31a.SGST + g3.Out31b.CGST + g3.Out31b.SGST, books.Halves);

      const GSTR1 g1 = shop.read([&](sqlite::Conn& q) { return GSTR1Of(q, from, to); });
      const PortalBuild f1 = buildGSTR1(c, g1), f3 = buildGSTR3B(c, g3);
      EXPECT_EQ(testing::schemaFaults("gstr1.schema.json", f1.Data), "");
      EXPECT_EQ(testing::schemaFaults("gstr3b.schema.json", f3.Data), "");
      for (const PortalBuild* f : {&f1, &f3})
        for (const Warning& w : f->Blockers) EXPECT_NE(w.Key, "pj_schema") << w.Example;
      // Nothing but the ordinary blocker of more returns than sales at one
      // place and rate stops a month's file.
      for (const Warning& w : g1.Blockers) EXPECT_EQ(w.Key, "pj_negative") << w.Example;
      for (const Warning& w : g3.Blockers) EXPECT_EQ(w.Key, "pj_negative") << w.Example;
    }
  }
}

}  // namespace
}  // namespace zlm::tax
