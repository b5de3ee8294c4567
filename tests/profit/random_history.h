#pragma once
// A random shop's stock history and random changes to it, for the tests
// that check a book kept up to date (in memory or in the database) against
// a book built from the start; and a sold line in words, every field a
// reader of the book sees, to compare two books by.
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "profit/profit.h"
#include "profit_shop.h"

namespace zlm::profit::testing {

inline std::string said(const ProfitLine& l) {
  std::ostringstream o;
  o << l.SaleID << '|' << l.VType << '|' << l.No << '|' << l.Date << '|' << l.PartyID << '|' << l.Party << '|'
    << l.Mobile << '|' << l.ItemID << '|' << l.Item << '|' << l.Group << '|' << l.Unit << '|' << l.Qty << '|'
    << l.Sales << '|' << l.Cost << '|' << l.Profit << '|' << l.NoCost << '|' << l.Est << '|' << l.Batch << '|'
    << l.Serials << '|' << l.Salesman << " parts";
  for (const CostPart& p : l.Parts)
    o << " [" << p.How << ' ' << p.Type << ' ' << p.ID << ' ' << p.No << ' ' << p.Date << ' ' << p.Party << ' '
      << p.Qty << ' ' << p.Cost << ']';
  for (const auto& [k, v] : l.Attrs) o << ' ' << k << '=' << v;
  return o.str();
}

inline std::vector<std::string> saidAll(const CostBook& b) {
  std::vector<std::string> out;
  for (const ProfitLine& l : b) out.push_back(said(l));
  return out;
}

// Day n of 2024 from 1 January, months taken as 28 days so every date is real.
inline std::string day(int n) {
  char d[32];
  std::snprintf(d, sizeof d, "2024-%02d-%02d", (1 + n / 28) % 100, 1 + n % 28);
  return d;
}

// A shop of five items (stock kept or not, batches, serials, costs) with
// opening stock, whose history grows by random bills of every kind, mostly
// at its end; change() makes one random change of what the book is built
// from: a new bill (at the end or back-dated), a bill's lines edited, a bill
// cancelled or re-dated, opening stock, an item's cost, group or stock
// keeping.
class RandomHistory {
 public:
  explicit RandomHistory(uint32_t seed) : rng_(seed) {
    shop.item("a", true, 60, "Toys");
    shop.item("b", true, 0, "Food");
    shop.item("c", true, 400);
    shop.item("d", false, 30);
    shop.item("e", false);
    shop.opening("a", 5, 70, day(0));
    shop.opening("b", 3, 0, day(3), "B1");
    shop.opening("c", 2, 350, day(0), "", "S1, S2");
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // n bills, a few days apart.
  void grow(int n) {
    for (int i = 0; i < n; ++i) {
      last_ += pick(1, 3);
      newBill(last_);
    }
  }

  // Kinds of change() by number: 0 to 4 a new bill at the end.
  static constexpr int kLastNewAtEnd = 4;

  // One random change; what: its kind, did: in words.
  void change(int& what, std::string& did) {
    const auto someBill = [&] { return ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))]; };
    what = pick(0, 11);
    if (what <= kLastNewAtEnd) {
      last_ += pick(0, 2);
      newBill(last_);
      did = "a new bill at the end";
    } else if (what == 5) {
      newBill(std::max(0, last_ - pick(0, 60)));
      did = "a back-dated bill";
    } else if (what == 6) {
      exec("UPDATE sale_lines SET stock_qty = stock_qty * 2, taxable = taxable + 7 WHERE sale_id = '" + someBill() +
           "'");
      did = "a bill's lines edited";
    } else if (what == 7) {
      exec("UPDATE sales SET cancelled = 'x' WHERE id = '" + someBill() + "'");
      did = "a bill cancelled";
    } else if (what == 8) {
      exec("UPDATE sales SET bill_date = '" + day(std::max(0, last_ - pick(0, 40))) + "' WHERE id = '" + someBill() +
           "'");
      did = "a bill's date moved";
    } else if (what == 9) {
      shop.opening(kItems[pick(0, 2)], pick(1, 3), pick(0, 1) * 90, day(pick(0, last_)));
      did = "opening stock";
    } else if (what == 10) {
      exec("UPDATE items SET cost = " + std::to_string(pick(0, 2) * 50) + " WHERE id = '" + kItems[pick(0, 4)] + "'");
      did = "an item's cost";
    } else {
      const std::string item = kItems[pick(0, 4)];
      exec(pick(0, 1) ? "UPDATE items SET grp = 'G" + std::to_string(pick(1, 3)) + "' WHERE id = '" + item + "'"
                      : "UPDATE items SET stockable = 1 - stockable WHERE id = '" + item + "'");
      did = "an item's group or stock keeping";
    }
  }

  // One of the bills made, removed with its lines.
  std::string remove() {
    const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1));
    const std::string id = ids[at];
    exec("DELETE FROM sale_lines WHERE sale_id = '" + id + "'");
    exec("DELETE FROM sales WHERE id = '" + id + "'");
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
    return id;
  }

  // The day of the last bill at the end.
  int last() const { return last_; }

  Shop shop;
  std::vector<std::string> ids;  // every bill made and not removed

 private:
  static constexpr const char* kItems[] = {"a", "b", "c", "d", "e"};

  void exec(const std::string& sql) {
    zlm::testing::writeOn(shop.st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
  }

  void newBill(int at) {
    const std::string item = kItems[pick(0, 4)];
    const std::string id = "v" + std::to_string(++n_);
    Bill b{id, "", day(at)};
    b.party = pick(0, 2) == 0 ? "" : "P" + std::to_string(pick(1, 3));
    if (pick(0, 4) == 0) b.attrs = R"({"salesman":"S)" + std::to_string(pick(1, 2)) + R"("})";
    const int kind = pick(0, 9);
    const double q = pick(1, 4);
    Line l{item, q, 0, static_cast<int64_t>(q) * pick(80, 160)};
    if (item == "b") l.batch = pick(0, 1) ? "B1" : "B2";
    if (item == "c") {
      l.serials = "S" + std::to_string(++serial_);
      l.qty = 1;
    }
    if (pick(0, 5) == 0) l.attrs = R"({"colour":"red"})";
    if (kind <= 2) {
      b.vtype = "purchase";
      l.stockQty = l.qty;
      if (pick(0, 3) == 0) l.barcode = pick(0, 1) ? "X" : "Y";
      purchases_.push_back(id);
    } else if (kind <= 5) {
      b.vtype = "sale";
      l.stockQty = item == "d" || item == "e" ? 0 : -l.qty;
      if (item == "c") l.serials = "S" + std::to_string(pick(1, serial_));
      if (pick(0, 4) == 0) l.free = 1, l.stockQty -= l.stockQty < 0 ? 1 : 0;
      if (pick(0, 9) == 0) b.amountOnly = true;
      if (pick(0, 9) == 0) b.sector = "restaurant";
      sales_.push_back(id);
    } else if (kind == 6 && !sales_.empty()) {
      b.vtype = "sale_return";
      b.returnOf = sales_[static_cast<std::size_t>(pick(0, static_cast<int>(sales_.size()) - 1))];
      l.stockQty = item == "d" || item == "e" ? 0 : l.qty;
    } else if (kind == 7 && !purchases_.empty()) {
      b.vtype = "purchase_return";
      b.returnOf = purchases_[static_cast<std::size_t>(pick(0, static_cast<int>(purchases_.size()) - 1))];
      l.stockQty = -l.qty;
    } else if (kind == 8) {
      b.vtype = pick(0, 1) ? "sale_challan" : "stock_audit";
      l.stockQty = pick(0, 1) ? -l.qty : l.qty;
      if (b.vtype == "sale_challan") {
        l.stockQty = -l.qty;
        challans_.push_back(id);
      }
    } else {
      b.vtype = "sale";
      l.stockQty = 0;
      if (!challans_.empty())
        l.src = challans_[static_cast<std::size_t>(pick(0, static_cast<int>(challans_.size()) - 1))];
    }
    b.lines = {l};
    if (pick(0, 3) == 0) {
      Line more{kItems[pick(0, 1)], 1, b.vtype.starts_with("purchase") ? 1.0 : -1.0, 90};
      if (b.vtype == "purchase_return") more.stockQty = -1;
      if (b.vtype == "sale_return") more.stockQty = 1;
      b.lines.push_back(more);
    }
    shop.bill(b);
    ids.push_back(id);
  }

  std::mt19937 rng_;
  int serial_ = 2, n_ = 0, last_ = 0;
  std::vector<std::string> sales_, purchases_, challans_;
};

}  // namespace zlm::profit::testing
