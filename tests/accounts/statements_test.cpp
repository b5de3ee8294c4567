// The derived postings and the statements: worked cases, and a property over
// random histories checked against a replay of the posting rules in C++.
#include "accounts/statements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "accounts/parties.h"
#include "accounts/postings.h"
#include "core/errors.h"
#include "stockbook/stockbook.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/stock_history.h"
#include "support/invalid.h"

namespace zlm::accounts {
namespace {

using testing::readOn;
using testing::writeOn;

// A bill with what the postings read.
struct Bill {
  std::string ID, VType = "sale", Date = "2026-05-05", Party, Cancelled, Converted, RefundMode = "cash";
  int Effect = 1, Igst = 0, Rcm = 0;
  int64_t Taxable = 0, Tax = 0, RoundOff = 0, Extra = 0, AdvTax = 0, Refund = 0;
  // What was paid on the vouchers it was made from, and the part of that
  // paid on ones without a party.
  int64_t Adjusted = 0, Walkin = 0;
  std::vector<std::pair<std::string, int64_t>> Pays;  // mode, amount
  int side() const { return VType.starts_with("purchase") ? -1 : 1; }
  int sg() const { return VType.ends_with("_return") ? -side() : side(); }
  int64_t total() const { return Taxable + (Rcm ? 0 : Tax) + RoundOff + Extra; }
  int64_t paid() const {
    int64_t n = 0;
    for (auto& p : Pays) n += p.second;
    return n;
  }
};

// A money-voucher line.
struct Line {
  std::string Account;
  int64_t Amount = 0, Tax = 0;
  int Itc = 1, Rcm = 0;
};
struct Entry {
  std::string ID, Date;
  int Split = 0;
  std::vector<Line> Lines;
};

struct Books {
  testing::TempStore ts;
  store::Store& st = *ts.st;
  int no = 0;

  void exec(const std::string& sql) { writeOn(st, [&](sqlite::Conn& tx) { tx.execScript(sql); }); }
  void indianGST() {
    writeOn(st, [&](sqlite::Conn& tx) {
      tx.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('country', 'IN'), ('tax_system', 'gst')");
    });
  }
  void party(const std::string& id, const std::string& group, int64_t opening, const std::string& date = "") {
    writeOn(st, [&](sqlite::Conn& tx) {
      tx.exec(
          "INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at, group_id, opening, opening_date) "
          "VALUES (?, ?, '', '{}', 'x', 'x', ?, ?, ?)",
          id, "Party " + id, group, opening, date);
    });
  }
  void bill(const Bill& b) {
    writeOn(st, [&](sqlite::Conn& tx) {
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, ledger_effect, sg, converted_to, "
          "cancelled, refund, refund_mode, refund_ledger, extra, rcm, adv_tax, tax_system, igst, adjusted, "
          "walkin_adjusted) VALUES (?, 'T', ?, ?, 'retail', 'inclusive', ?, ?, 0, 0, ?, ?, ?, ?, ?, ?, 'x', "
          "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'gst', ?, ?, ?)",
          b.ID, ++no, b.Date, b.Party.empty() ? std::optional<std::string>() : b.Party, b.total(), b.Taxable, b.Tax,
          b.RoundOff, b.total(), b.paid(), b.total() - b.paid() - b.Adjusted, b.VType, b.Effect, b.sg(), b.Converted,
          b.Cancelled, b.Refund, b.RefundMode, b.Refund ? MoneyLedger(tx, b.RefundMode) : std::string(), b.Extra, b.Rcm,
          b.AdvTax, b.Igst, b.Adjusted, b.Walkin);
      int ln = 0;
      for (auto& [mode, amount] : b.Pays)
        tx.exec("INSERT INTO sale_payments (sale_id, ln, mode, amount, ledger) VALUES (?, ?, ?, ?, ?)", b.ID, ++ln,
                mode, amount, MoneyLedger(tx, mode));
    });
  }
  void entry(const Entry& e) {
    writeOn(st, [&](sqlite::Conn& tx) {
      tx.exec(
          "INSERT INTO entries (id, kind, series, no, date, total, created_at, gst_split) "
          "VALUES (?, 'journal', 'J', ?, ?, 0, 'x', ?)",
          e.ID, ++no, e.Date, e.Split);
      int ln = 0;
      for (const Line& l : e.Lines)
        tx.exec("INSERT INTO entry_lines (entry_id, ln, account, amount, tax, itc, rcm) VALUES (?, ?, ?, ?, ?, ?, ?)",
                e.ID, ln++, l.Account, l.Amount, l.Tax, l.Itc, l.Rcm);
    });
  }
  std::map<std::string, DrCr> postings(const std::string& from, const std::string& to, bool split) {
    return readOn(st, [&](sqlite::Conn& q) { return Postings(q, from, to, split); });
  }
  Financials financials(const std::string& from, const std::string& to) {
    return readOn(st, [&](sqlite::Conn& q) { return FinancialsOf(q, from, to); });
  }
};

// The rules replayed bill by bill and line by line: every posting row added
// to its key's debit or credit.
struct Replay {
  std::map<std::string, std::pair<__int128, __int128>> keys;
  bool split = false;
  void post(const std::string& key, __int128 amount) {
    auto& k = keys[key];
    if (amount > 0) k.first += amount;
    else k.second -= amount;
  }
  std::string stem(int gs) const { return gs == 2 ? "igst" : gs == 1 ? "cgst" : "tax"; }
  void bill(const Bill& b, int k, bool posts) {
    const int gs = split ? (b.Igst ? 2 : 1) : 0;
    const std::string io = b.side() > 0 ? "_out" : "_in";
    if (posts) {
      post(b.side() > 0 ? "sales" : "purchase", -k * b.Taxable);
      // The split halves a tax truncating toward zero; SGST takes the rest.
      const int64_t half = gs == 1 ? b.Tax / 2 : b.Tax;
      post(stem(gs) + io, -k * half);
      if (gs == 1) post("sgst" + io, -k * (b.Tax - half));
      post("round_off", -k * b.RoundOff);
      if (b.Extra) post("charges", -k * b.Extra);
      if (b.Rcm) post("rcm_payable", k * b.Tax);
      if (b.AdvTax) {
        const int64_t ah = gs == 1 ? b.AdvTax / 2 : b.AdvTax;
        post(stem(gs) + "_out", k * ah);
        if (gs == 1) post("sgst_out", k * (b.AdvTax - ah));
        post("gst_advance", -k * b.AdvTax);
      }
      if (!b.Party.empty()) post("p:" + b.Party, k * b.total());
      // What was paid on a voucher without a party leaves the cash customer
      // for the bill's party.
      if (b.Walkin) {
        post("cash_customer", k * b.Walkin);
        if (!b.Party.empty()) post("p:" + b.Party, -k * b.Walkin);
      }
    }
  }
  void add(const Bill& b, const std::string& from, const std::string& to,
           const std::map<std::string, std::string>& ledgerOf) {
    const bool posts = b.Effect != 0 && b.Converted.empty();
    if (b.Date >= from && b.Date <= to && (b.Effect != 0 || !b.Party.empty())) {
      bill(b, b.sg(), posts);
      for (auto& [mode, amount] : b.Pays) {
        post(ledgerOf.at(mode), b.sg() * amount);
        if (!b.Party.empty()) post("p:" + b.Party, -b.sg() * amount);
        if (b.Party.empty() && !b.Converted.empty()) post("cash_customer", -b.sg() * amount);
      }
    }
    if (!b.Cancelled.empty() && b.Cancelled >= from && b.Cancelled <= to) {
      bill(b, -b.sg(), posts);
      if (b.Refund) {
        post(ledgerOf.at(b.RefundMode), -b.sg() * b.Refund);
        if (!b.Party.empty()) post("p:" + b.Party, b.sg() * b.Refund);
      }
    }
  }
  void add(const Entry& e) {
    for (const Line& l : e.Lines) {
      post(l.Account, l.Amount + (l.Tax > 0 && l.Itc == 0 ? l.Tax : 0));
      if (l.Tax < 0 || (l.Tax > 0 && l.Itc == 1)) {
        const std::string io = l.Tax < 0 ? "_out" : "_in";
        const int64_t half = e.Split == 1 ? l.Tax / 2 : l.Tax;
        post(stem(e.Split) + io, half);
        if (e.Split == 1) post("sgst" + io, l.Tax - half);
      }
      if (l.Rcm && l.Tax > 0) post("rcm_payable", -l.Tax);
    }
  }
};

TEST(Postings, ASaleSplitsItsTaxAndAPartyOwesItsTotal) {
  Books b;
  b.party("p1", "debtors", 0);
  Bill s{.ID = "s1", .Party = "p1", .Igst = 1, .Taxable = 100000, .Tax = 18000};
  b.bill(s);
  auto p = b.postings("2026-05-01", "2026-05-31", true);
  EXPECT_EQ(p["sales"].Cr, 100000);
  EXPECT_EQ(p["igst_out"].Cr, 18000);
  ASSERT_TRUE(p.contains("round_off"));
  EXPECT_EQ(p["round_off"].Dr + p["round_off"].Cr, 0);
  EXPECT_EQ(p["p:p1"].Dr, 118000);
  EXPECT_FALSE(p.contains("charges"));

  // Within the state an odd paisa goes to SGST; a company outside Indian GST
  // posts all tax to one ledger.
  Bill odd{.ID = "s2", .Date = "2026-06-01", .Taxable = 100000, .Tax = 18001, .Pays = {{"cash", 118001}}};
  b.bill(odd);
  auto june = b.postings("2026-06-01", "2026-06-01", true);
  EXPECT_EQ(june["cgst_out"].Cr, 9000);
  EXPECT_EQ(june["sgst_out"].Cr, 9001);
  EXPECT_EQ(june["cash"].Dr, 118001);
  EXPECT_EQ(b.postings("2026-06-01", "2026-06-01", false)["tax_out"].Cr, 18001);

  // Cancelled on 2 July with a refund: the reversal and the refund post then.
  b.exec("UPDATE sales SET cancelled = '2026-07-02', refund = 118001, refund_mode = 'cash' WHERE id = 's2'");
  auto july = b.postings("2026-07-01", "2026-07-31", true);
  EXPECT_EQ(july["sales"].Dr, 100000);
  EXPECT_EQ(july["cash"].Cr, 118001);
  EXPECT_EQ(b.postings("2026-06-01", "2026-06-30", true)["sales"].Cr, 100000);
}

TEST(Postings, APaymentKeepsTheBankItReachedWhenTheBillWasSaved) {
  Books b;
  b.exec(
      "INSERT INTO accounts (id, name, group_id, created_at) VALUES ('bankB', 'Bank B', 'bank_accounts', 'x'), "
      "('bankC', 'Bank C', 'bank_accounts', 'x');"
      "UPDATE accounts SET pay_to = 'bankB' WHERE id = 'upi';");
  b.bill({.ID = "s1", .Taxable = 20000, .Pays = {{"upi", 20000}}});
  // UPI paying to card, card paying to C: a UPI payment reaches C.
  b.exec("UPDATE accounts SET pay_to = 'card' WHERE id = 'upi'; UPDATE accounts SET pay_to = 'bankC' WHERE id = 'card';");
  b.bill({.ID = "s2", .Date = "2026-05-06", .Taxable = 5000, .Pays = {{"upi", 5000}}});
  auto p = b.postings("", "9999-12-31", false);
  EXPECT_EQ(p["bankB"].Dr, 20000);
  EXPECT_EQ(p["bankC"].Dr, 5000);
  EXPECT_FALSE(p.contains("upi"));
}

TEST(Postings, VoucherTaxWithoutCreditStaysInTheHead) {
  Books b;
  b.entry({"e1", "2026-05-05", 0, {{"cash", -11800}, {"exp_rent", 10000, 1800, 0}}});
  b.entry({"e2", "2026-05-06", 0, {{"cash", -11800}, {"exp_rent", 10000, 1800, 1}}});
  auto p = b.postings("2026-05-05", "2026-05-05", false);
  EXPECT_EQ(p["exp_rent"].Dr, 11800);
  EXPECT_FALSE(p.contains("tax_in"));
  auto q = b.postings("2026-05-06", "2026-05-06", false);
  EXPECT_EQ(q["exp_rent"].Dr, 10000);
  EXPECT_EQ(q["tax_in"].Dr, 1800);
}

TEST(Dates, WideRangeAndAddDays) {
  EXPECT_FALSE(WideRange("2024-01-01", "2024-03-03"));
  EXPECT_TRUE(WideRange("2024-01-01", "2024-03-04"));
  EXPECT_TRUE(WideRange("", "2024-03-04"));
  EXPECT_EQ(AddDays("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(AddDays("2024-03-01", -1), "2024-02-29");
  EXPECT_EQ(AddDays("28/02/2024", 1), "28/02/2024");
}

TEST(Stock, WeightedAverageValue) {
  struct Case {
    int64_t cost;
    double qty, openQty, openValue, inQty, inValue;
    int64_t want;
  };
  for (const Case& c : std::vector<Case>{
           {0, 15, 0, 0, 20, 300000, 225000},   // two purchases, five sold
           {500, 3, 0, 0, 0, 0, 1500},           // no purchase: the cost
           {500, 0, 0, 0, 0, 0, 0},              // no stock
           {500, -2, 0, 0, 10, 1000, 0},         // below zero
           {0, 5, 4, 5000, 6, 9000, 7000},       // opening 4 at 12.50, 6 bought for 90
       })
    EXPECT_EQ(stockbook::AvgValue(c.cost, c.qty, c.openQty, c.openValue, c.inQty, c.inValue), c.want) << c.qty;
}

// The stock value as on any day equals every line summed afresh: random
// openings and bills of every side, then lines taken back (a cancellation),
// removed, moved to another item, a bill re-dated and one retyped, checked
// against the plain sums of the rows themselves at days across the history.
TEST(Stock, ValueBeforeAnyDayMatchesEveryLineSummed) {
  // The rows as stored, summed per item with no kept figure, valued by the
  // same weighted average.
  auto plain = [](sqlite::Conn& q, const std::string& openAsOf, const std::string& before) {
    int64_t sum = 0;
    for (const auto& [id, value] : testing::ItemValuesFromBills(q, openAsOf, before)) sum += value;
    return sum;
  };
  for (unsigned seed : {11u, 12u, 13u, 14u}) {
    Books b;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto day = [&] { return "2026-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10)); };
    writeOn(b.st, [&](sqlite::Conn& tx) {
      testing::WriteStockHistory(tx, rng, day, {.Items = 6, .Bills = 40});
      // What cancelling, editing and retyping do to stored lines and bills.
      tx.exec("UPDATE sale_lines SET stock_qty = 0 WHERE sale_id IN ('s3', 's7')");
      tx.exec("DELETE FROM sale_lines WHERE sale_id = 's5'");
      tx.exec("UPDATE sale_lines SET item_id = 'i2' WHERE sale_id = 's9' AND ln = 1");
      tx.exec("UPDATE sale_lines SET stock_qty = 2.5, taxable = 777 WHERE sale_id = 's11' AND ln = 1");
      tx.exec("UPDATE sales SET bill_date = '2026-02-20' WHERE id = 's12'");
      tx.exec("UPDATE sales SET vtype = 'sale' WHERE id IN (SELECT id FROM sales WHERE vtype = 'purchase' LIMIT 1)");
    });
    readOn(b.st, [&](sqlite::Conn& q) {
      for (auto [openAsOf, before] : std::vector<std::pair<std::string, std::string>>{
               {"2026-12-31", ""}, {"2026-12-31", "2027-01-01"}, {"2026-05-31", "2026-06-01"},
               {"2026-05-31", "2026-03-01"}, {"2026-01-15", "2026-01-01"}, {"2026-09-30", "2026-05-15"}}) {
        const int64_t want = plain(q, openAsOf, before.empty() ? "" : before);
        EXPECT_EQ(stockbook::StockValue(q, openAsOf, before), want) << "seed " << seed << " " << openAsOf << " " << before;
        // The one pass that also values the opening rows alone.
        int64_t opening = -1;
        EXPECT_EQ(stockbook::StockValueAndOpening(q, openAsOf, before, opening), want) << "seed " << seed << " " << before;
        EXPECT_EQ(opening, plain(q, openAsOf, "")) << "seed " << seed << " " << openAsOf << " " << before;
      }
      EXPECT_NE(stockbook::StockValue(q, "2026-12-31", "2027-01-01"), 0) << "seed " << seed << ": a history with no value";
      return 0;
    });
  }
}

TEST(Financials, ACapitalOpeningShowsAsADifference) {
  Books b;
  b.exec("UPDATE accounts SET opening = -100000 WHERE id = 'capital';");
  // An income ledger's opening counts nowhere: its figures belong to a period.
  b.exec("UPDATE accounts SET opening = 7000 WHERE id = 'inc_other';");
  Financials f = b.financials("", "2026-12-31");
  EXPECT_EQ(f.OpeningDiff, 100000);
  int64_t sum = 0;
  for (const FinRow& r : f.Trial) sum += r.Amount;
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(testing::invalidMessage([&] { b.financials("2024-04-01", "2024-03-31"); }),
            "The start date is after the end date");
  EXPECT_EQ(testing::invalidMessage([&] { b.financials("", "31-03-2024"); }), "Report date is not valid");
}

// Random histories: the postings equal the replay key by key, the trial
// balance sums to 0, the balance sheet to the books' profit, and each party's
// balance is its opening plus its postings.
TEST(Financials, AnyHistoryBalances) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    Books b;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto money = [&](int64_t hi) { return static_cast<int64_t>(rng() % static_cast<unsigned>(hi)); };
    const bool split = seed % 2 == 0;
    if (split) b.indianGST();
    b.exec(
        "INSERT INTO accounts (id, name, group_id, created_at) VALUES ('bankB', 'Bank B', 'bank_accounts', 'x');"
        "UPDATE accounts SET pay_to = 'bankB' WHERE id = 'card';"
        "UPDATE accounts SET opening = 250000 WHERE id = 'cash';"
        "UPDATE accounts SET opening = -400000, opening_date = '2026-02-01' WHERE id = 'capital';"
        "UPDATE accounts SET opening = 999 WHERE id = 'exp_rent';"
        "INSERT INTO items (id, sector, name, price, cost, created_at, updated_at) VALUES "
        "('i1', 'retail', 'Soap', 100, 60, 't', 't');"
        "INSERT INTO opening_stock (item_id, qty, rate, date) VALUES ('i1', 10, 55, '2026-01-01');");
    std::vector<std::string> parties;
    for (int i = 0; i < 5; ++i) {
      parties.push_back("p" + std::to_string(i));
      b.party(parties.back(), i % 2 ? "creditors" : "debtors", money(50000) - 25000,
              i == 3 ? "2026-09-01" : "");
    }
    const std::map<std::string, std::string> ledgerOf = {{"cash", "cash"}, {"upi", "upi"}, {"card", "bankB"}};
    const char* types[] = {"sale", "purchase", "sale_return", "purchase_return", "sale_order", "challan"};
    std::vector<Bill> bills;
    for (int i = 0; i < 60; ++i) {
      Bill x;
      x.ID = "b" + std::to_string(i);
      x.VType = types[pick(6)];
      x.Date = "2026-" + std::string(pick(2) ? "03" : "06") + "-1" + std::to_string(pick(10));
      if (pick(4)) x.Party = parties[pick(5)];
      x.Effect = x.VType == "sale_order" ? 0 : 1;
      x.Igst = pick(2);
      x.Taxable = money(100000);
      x.Tax = money(20000) - (pick(8) == 0 ? 20000 : 0);
      x.RoundOff = money(100) - 50;
      if (pick(3) == 0) x.Extra = money(3000);
      if (x.side() < 0 && pick(4) == 0) x.Rcm = 1;
      if (x.side() > 0 && pick(4) == 0) x.AdvTax = money(5000);
      if (x.VType == "challan" && !x.Party.empty() && pick(2)) x.Converted = "b0";
      const int64_t t = x.total();
      // Without a party money settles the whole bill; with one, any part.
      int64_t pay = x.Party.empty() ? t : (t > 0 ? money(t + 1) : 0);
      if (x.Party.empty() && (x.Effect == 0 || t <= 0)) pay = 0;
      if (x.Party.empty() && x.Effect != 0 && t <= 0) continue;
      if (pay > 0) {
        const int64_t first = pay / 2;
        if (first > 0) x.Pays.push_back({"cash", first});
        x.Pays.push_back({pick(2) ? "upi" : "card", pay - first});
      }
      if (pick(4) == 0) {
        x.Cancelled = "2026-" + std::string(pick(2) ? "06" : "09") + "-2" + std::to_string(pick(10));
        x.Refund = x.Party.empty() ? x.paid() : money(x.paid() + 1);
        x.RefundMode = pick(2) ? "cash" : "card";
      }
      b.bill(x);
      bills.push_back(x);
    }
    // Challans that post, without a party and paid in full, made into bills
    // of their side that name a party or none; some bills are cancelled later,
    // which gives their challan back.
    for (int i = 0; i < 12; ++i) {
      Bill c;
      c.ID = "c" + std::to_string(i);
      const bool buy = pick(3) == 0;
      c.VType = buy ? "purchase_challan" : "challan";
      c.Date = "2026-0" + std::to_string(3 + pick(3)) + "-0" + std::to_string(1 + pick(9));
      c.Igst = pick(2);
      c.Taxable = money(50000) + 100;
      c.Tax = money(9000);
      const int64_t first = c.total() / 3;
      if (first > 0) c.Pays.push_back({"cash", first});
      c.Pays.push_back({pick(2) ? "upi" : "card", c.total() - first});
      Bill x;
      x.ID = "m" + std::to_string(i);
      x.VType = buy ? "purchase" : "sale";
      x.Date = "2026-06-0" + std::to_string(1 + pick(9));
      if (pick(3)) x.Party = parties[pick(5)];
      x.Igst = c.Igst;
      x.Taxable = money(80000) + 100;
      x.Tax = money(15000);
      if (pick(3) == 0) x.Extra = money(3000);
      x.Adjusted = c.paid();
      // A walk-in bill pays what its challan left; more on the challan than
      // the bill stays with the cash customer, as a save keeps it.
      const int64_t left = std::max<int64_t>(x.total() - x.Adjusted, 0);
      const int64_t pay = x.Party.empty() ? left : money(left + 1);
      if (pay > 0) x.Pays.push_back({pick(2) ? "cash" : "upi", pay});
      x.Walkin = x.Party.empty() ? std::min(x.Adjusted, x.total() - pay) : x.Adjusted;
      c.Converted = x.ID;
      if (pick(4) == 0) {
        // Cancelling the bill gives the challan back: it posts as itself again.
        x.Cancelled = "2026-09-0" + std::to_string(1 + pick(9));
        x.Refund = x.Party.empty() ? x.paid() : money(x.paid() + 1);
        x.RefundMode = pick(2) ? "cash" : "upi";
        c.Converted.clear();
      }
      b.bill(x);
      b.bill(c);
      bills.push_back(x);
      bills.push_back(c);
    }
    std::vector<Entry> entries;
    for (int i = 0; i < 25; ++i) {
      Entry e{"e" + std::to_string(i), "2026-0" + std::to_string(3 + pick(6)) + "-15", pick(3), {}};
      const int64_t amt = money(40000) + 1;
      switch (pick(4)) {
        case 0: {  // money from or to a party
          const std::string p = "p:" + parties[pick(5)];
          const int64_t s = pick(2) ? amt : -amt;
          e.Lines = {{pick(2) ? "cash" : "bankB", s}, {p, -s}};
          break;
        }
        case 1: {  // an expense with tax, with or without credit or reverse charge
          const int64_t tax = money(5000);
          Line head{"exp_power", amt, tax, pick(2), 0};
          if (pick(3) == 0) head = {"exp_power", amt, tax, 1, 1};
          const int64_t paid = amt + (head.Rcm ? 0 : tax);
          e.Lines = {{"cash", -paid}, head};
          break;
        }
        case 2: {  // straight to ledgers the bills post to as well
          const char* heads[] = {"sales", "round_off", "cgst_out", "charges"};
          e.Lines = {{"cash", amt}, {heads[pick(4)], -amt}};
          break;
        }
        default: {  // income with output tax
          const int64_t tax = money(3000);
          e.Lines = {{"bankB", amt + tax}, {"inc_other", -amt, -tax, 1, 0}};
        }
      }
      b.entry(e);
      entries.push_back(e);
    }

    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"", "9999-12-31"}, {"2026-06-01", "2026-06-30"}, {"2026-03-01", "2026-09-30"}}) {
      Replay r{.split = split};
      for (const Bill& x : bills) r.add(x, from, to, ledgerOf);
      for (const Entry& e : entries)
        if (e.Date >= from && e.Date <= to) r.add(e);
      auto got = b.postings(from, to, split);
      ASSERT_EQ(got.size(), r.keys.size()) << "seed " << seed << " " << from;
      for (auto& [key, want] : r.keys) {
        ASSERT_TRUE(got.contains(key)) << key;
        EXPECT_EQ(got[key].Dr, static_cast<int64_t>(want.first)) << key << " seed " << seed << " " << from;
        EXPECT_EQ(got[key].Cr, static_cast<int64_t>(want.second)) << key << " seed " << seed << " " << from;
      }
    }

    // Each party's balance: its opening and every posting on its key.
    Replay all{.split = split};
    for (const Bill& x : bills) all.add(x, "", "9999-12-31", ledgerOf);
    for (const Entry& e : entries) all.add(e);
    for (const std::string& p : parties) {
      Party got = readOn(b.st, [&](sqlite::Conn& q) { return GetParty(q, p); });
      auto& k = all.keys["p:" + p];
      EXPECT_EQ(got.Balance, static_cast<int64_t>(got.Opening + k.first - k.second)) << p << " seed " << seed;
    }

    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"", "2026-12-31"}, {"2026-06-01", "2026-06-30"}, {"2026-04-01", "2026-08-31"}, {"", "2026-02-15"}}) {
      Financials f = b.financials(from, to);
      __int128 trial = 0, sheet = 0;
      for (const FinRow& r : f.Trial) trial += r.Amount;
      for (const FinRow& r : f.Sheet) sheet += r.Amount;
      EXPECT_EQ(static_cast<int64_t>(trial), 0) << "seed " << seed << " " << from << ".." << to;
      EXPECT_EQ(static_cast<int64_t>(sheet), f.BooksProfit) << "seed " << seed << " " << from << ".." << to;
      for (const FinRow& r : f.Trial) EXPECT_NE(r.ID, "exp_rent") << "a revenue opening was counted";
    }
  }
}

}  // namespace
}  // namespace zlm::accounts
