// Stock is never stored: whatever saves, edits, conversions, returns and
// cancellations do, the stock, batch stock and serial stock the stock
// library reads must equal a recount done here from the vouchers themselves
// (a line moves (qty + free) × per × its voucher's stock effect while the
// voucher is neither cancelled nor made into another). A refused voucher
// leaves every row as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "core/errors.h"
#include "items/lots.h"
#include "sales/sale.h"
#include "stock/instock.h"
#include "stock/lots.h"
#include "sales_fixture.h"
#include "support/invalid.h"

namespace zlm::sales {
namespace {

using testing::contextFor;

struct Recount {
  std::map<std::string, double> item;                     // item id → stock
  std::map<std::string, std::map<std::string, double>> batch;  // item id → batch → stock
  std::map<std::string, std::map<std::string, int64_t>> serial;  // item id → serial → pieces
};

// Reads the stored vouchers and opening rows and adds them up line by line.
Recount recount(sqlite::Conn& q) {
  Recount r;
  sqlite::Stmt open = q.query("SELECT item_id, qty, batch, serials FROM opening_stock");
  while (open.next()) {
    r.item[open.text(0)] += open.real(1);
    if (!open.text(2).empty()) r.batch[open.text(0)][open.text(2)] += open.real(1);
    for (const auto& s : items::SplitSerials(open.text(3))) r.serial[open.text(0)][s] += 1;
  }
  std::map<std::string, bool> stockable;
  for (sqlite::Stmt it = q.query("SELECT id, stockable FROM items"); it.next();)
    stockable[it.text(0)] = it.int64(1) != 0;
  struct Head {
    int effect = 0;
    bool counts = false;
  };
  std::map<std::string, Head> heads;
  for (sqlite::Stmt h = q.query("SELECT id, stock_effect, cancelled, converted_to, amount_only FROM sales"); h.next();)
    heads[h.text(0)] = {static_cast<int>(h.int64(1)),
                        h.text(2).empty() && h.text(3).empty() && h.int64(4) == 0};
  sqlite::Stmt l = q.query("SELECT sale_id, item_id, qty, free, per, batch, serials FROM sale_lines");
  while (l.next()) {
    const Head& h = heads[l.text(0)];
    const std::string item = l.text(1);
    if (!h.counts || !stockable[item] || h.effect == 0) continue;
    double units = (l.real(2) + l.real(3)) * l.real(4) * h.effect;
    r.item[item] += units;
    if (!l.text(5).empty()) r.batch[item][l.text(5)] += units;
    for (const auto& s : items::SplitSerials(l.text(6))) r.serial[item][s] += units > 0 ? 1 : -1;
  }
  return r;
}

// Every row a voucher save may touch.
std::string rowsOf(sqlite::Conn& q) {
  std::string out;
  for (const char* table : {"sales", "sale_lines", "items", "item_barcodes", "counters", "parties"}) {
    sqlite::Stmt st = q.query(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    while (st.next())
      for (int c = 0; c < st.columns(); ++c) out += (st.isNull(c) ? "<null>" : st.text(c)) + "|";
    out += "\n";
  }
  return out;
}

struct Saved {
  std::string vtype;
  SaleInput in;
};

struct History {
  testing::SalesDb db;
  std::mt19937 rng;
  std::vector<std::string> serialsSeen;
  std::map<std::string, Saved> vouchers;  // as last saved
  std::vector<std::string> order;
  int next = 0, refused = 0, done = 0;
  std::map<std::string, int> kinds;  // writes that went through, by kind
  std::string kind;
  std::set<std::string> reasons;  // what was refused, to show which rules a history met

  explicit History(unsigned seed) : rng(seed) {
    testing::writeOn(db.st, [](sqlite::WriteTx& tx) {
      tx.exec("UPDATE items SET barcode = id || '-1'");
      tx.exec(
          "INSERT INTO opening_stock(item_id, qty, rate, batch, expiry, serials, date, mrp) VALUES "
          "('syrup', 5, 4000, 'B1', '2027-06', '', '2026-04-01', 7000), "
          "('phone', 2, 800000, '', '', 'P1, P2', '2026-04-01', 0)");
    });
    serialsSeen = {"P1", "P2"};
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  std::string newID() { return "recount-" + std::to_string(1000000000 + ++next); }

  SaleLineInput syrupLine() {
    SaleLineInput l = testing::line("syrup", 1 + pick(4), 6050);
    static const char* kBatches[] = {"B1", "B2", "B3", ""};
    l.Batch = kBatches[pick(4)];
    if (pick(2) == 0) l.Free = 1;
    if (pick(3) == 0) l.Expiry = "2028-0" + std::to_string(1 + pick(9));
    return l;
  }
  SaleLineInput phoneLine(bool fresh) {
    int pieces = 1 + pick(2);
    SaleLineInput l = testing::line("phone", pieces, 1000000);
    std::string list;
    for (int i = 0; i < pieces; ++i) {
      std::string s;
      // Mostly what the rules let through: new serials in, serials in stock out.
      std::vector<std::string> inStock;
      for (const auto& [serial, n] : testing::readOn(db.st, [](sqlite::Conn& q) { return stock::SerialStock(q, "phone"); }))
        if (n > 0) inStock.push_back(serial);
      if (fresh && pick(4) != 0) {
        s = "N" + std::to_string(serialsSeen.size() + 1);
        serialsSeen.push_back(s);
      } else if (!fresh && !inStock.empty() && pick(4) != 0) {
        s = inStock[pick(static_cast<int>(inStock.size()))];
      } else {
        s = serialsSeen[pick(static_cast<int>(serialsSeen.size()))];
      }
      list += (i ? ", " : "") + s;
    }
    l.Serials = list;
    return l;
  }
  std::vector<SaleLineInput> lines(bool incoming) {
    std::vector<SaleLineInput> out;
    int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      int k = pick(3);
      out.push_back(k == 0 ? syrupLine() : k == 1 ? phoneLine(incoming) : testing::line("soap", 1 + pick(3), 5000));
    }
    return out;
  }
  SaleInput voucher(const std::string& vtype) {
    SaleInput in = testing::forParty(newID(), lines(vtype == "purchase" || vtype == "purchase_challan" ||
                                                    vtype == "sale_return"),
                                     PurchaseSide(vtype) ? "9700000001" : "9800000001");
    return in;
  }

  // Runs one write; a refusal must leave every row as it was.
  template <class F>
  void attempt(F&& write) {
    std::string before = testing::readOn(db.st, [](sqlite::Conn& q) { return rowsOf(q); });
    try {
      testing::writeOn(db.st, write);
      ++done;
      ++kinds[kind];
    } catch (const core::InvalidError& e) {
      ++refused;
      reasons.insert(kind + ": " + e.what());
      std::string after = testing::readOn(db.st, [](sqlite::Conn& q) { return rowsOf(q); });
      ASSERT_EQ(before, after) << "a refused write left rows behind";
    }
  }

  std::string anyVoucher() { return order.empty() ? "" : order[pick(static_cast<int>(order.size()))]; }

  void step() {
    static const char* kTypes[] = {"purchase", "purchase_challan", "sale", "sale_challan", "sale_order",
                                   "purchase_return"};
    int what = pick(10);
    kind = what <= 4 ? "save" : what == 5 ? "conversion" : what == 6 ? "return" : what <= 8 ? "edit" : "cancel";
    if (what <= 4) {  // a new voucher
      std::string vtype = kTypes[pick(6)];
      SaleInput in = voucher(vtype);
      attempt([&](sqlite::WriteTx& tx) {
        SaleInput copy = in;
        SaveSale(tx, contextFor(vtype), copy);
        vouchers[in.ID] = {vtype, copy};
      });
      if (vouchers.contains(in.ID) && std::find(order.begin(), order.end(), in.ID) == order.end())
        order.push_back(in.ID);
    } else if (what == 5) {  // an order or challan made into the next voucher of its side
      std::vector<std::string> open;
      for (const auto& [id, v] : vouchers)
        if (v.vtype.ends_with("_order") || v.vtype.ends_with("_challan")) open.push_back(id);
      if (open.empty()) return;
      std::string src = open[pick(static_cast<int>(open.size()))];
      const Saved& s = vouchers[src];
      std::string to = s.vtype == "sale_order" ? (pick(2) ? "sale_challan" : "sale")
                       : s.vtype == "sale_challan" ? "sale"
                       : s.vtype == "purchase_challan" ? "purchase"
                                                       : "";
      if (to.empty()) return;
      SaleInput in = s.in;
      in.ID = newID();
      in.Sources = {src};
      attempt([&](sqlite::WriteTx& tx) {
        SaleInput copy = in;
        SaveSale(tx, contextFor(to), copy);
        vouchers[in.ID] = {to, copy};
        order.push_back(in.ID);
      });
    } else if (what == 6) {  // a return of a sale
      std::vector<std::string> sold;
      for (const auto& [id, v] : vouchers)
        if (v.vtype == "sale") sold.push_back(id);
      if (sold.empty()) return;
      std::string of = sold[pick(static_cast<int>(sold.size()))];
      SaleInput in = vouchers[of].in;
      in.ID = newID();
      in.ReturnOf = of;
      in.Sources.clear();
      in.Lines.resize(1);
      in.Lines[0].Free = 0;
      attempt([&](sqlite::WriteTx& tx) {
        SaleInput copy = in;
        SaveSale(tx, contextFor("sale_return"), copy);
        vouchers[in.ID] = {"sale_return", copy};
        order.push_back(in.ID);
      });
    } else if (what <= 8) {  // an edit: other quantities, or other lines
      std::string id = anyVoucher();
      if (id.empty()) return;
      Saved s = vouchers[id];
      if (pick(2) == 0) {
        for (auto& l : s.in.Lines)
          if (l.ItemID != "phone") l.Qty = 1 + pick(5);
      } else if (s.in.ReturnOf.empty()) {
        s.in.Lines = lines(s.vtype == "purchase" || s.vtype == "purchase_challan");
      }
      attempt([&](sqlite::WriteTx& tx) {
        SaleInput copy = s.in;
        UpdateSale(tx, contextFor(s.vtype), copy);
        vouchers[id] = {s.vtype, copy};
      });
    } else {  // a cancellation
      std::string id = anyVoucher();
      if (id.empty()) return;
      attempt([&](sqlite::WriteTx& tx) { CancelSale(tx, id, CancelInput{}); });
    }
  }

  void expectRecount(int at) {
    testing::readOn(db.st, [&](sqlite::Conn& q) {
      Recount want = recount(q);
      for (const char* item : {"soap", "syrup", "phone"}) {
        sqlite::Stmt st = q.query("SELECT qty FROM item_stock WHERE item_id = ?", item);
        double stock = st.next() ? st.real(0) : -1e9;
        EXPECT_NEAR(stock, want.item[item], 1e-6) << item << " after step " << at;
      }
      std::map<std::string, double> batches;
      for (const auto& b : stock::BatchQty(q, "syrup")) batches[b.Batch] = b.Qty;
      for (auto& [b, n] : want.batch["syrup"]) n = std::round(n * 1000) / 1000;
      EXPECT_EQ(batches, want.batch["syrup"]) << "after step " << at;
      std::map<std::string, int64_t> serials = stock::SerialStock(q, "phone");
      EXPECT_EQ(serials, want.serial["phone"]) << "after step " << at;
      // What the lots answer lists follows from the same figures.
      stock::ItemLots lots = stock::ItemLotsOf(q, "phone");
      std::vector<std::string> inStock;
      for (const auto& [s, n] : want.serial["phone"])
        if (n > 0) inStock.push_back(s);
      EXPECT_EQ(lots.Serials, inStock) << "after step " << at;
      return 0;
    });
  }
};

TEST(StockRecount, EqualsTheStoredVouchersOverRandomHistories) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    History h(seed);
    for (int i = 0; i < 80; ++i) {
      h.step();
      if (HasFatalFailure()) return;
      h.expectRecount(i);
      if (HasFailure()) return;
    }
    // The history must exercise both the writes and the refusals.
    EXPECT_GT(h.done, 20) << "seed " << seed;
    EXPECT_GT(h.refused, 3) << "seed " << seed;
    for (const char* k : {"save", "conversion", "return", "edit", "cancel"})
      EXPECT_GT(h.kinds[k], 0) << k << " seed " << seed;
    // Among the refusals, the stock checks themselves.
    std::string all;
    for (const auto& r : h.reasons) all += r + "\n";
    EXPECT_NE(all.find("is not in stock"), std::string::npos) << all;

  }
}

// A serial named on two lines of one voucher would sell one phone twice or
// store it twice; the voucher is refused and leaves nothing behind.
TEST(StockRecount, ASerialTwiceOnOneVoucherIsRefused) {
  testing::SalesDb db;
  SaleInput buy = testing::forParty("twice-buy-0000001", {testing::line("phone", 1, 900000),
                                                          testing::line("phone", 1, 900000)});
  buy.Lines[0].Serials = "IMEI1";
  buy.Lines[1].Serials = "IMEI1";
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("purchase"), buy); }),
            "Phone: serial number IMEI1 is entered twice");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM counters"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM item_barcodes"), 0);
  buy.Lines[1].Serials = "IMEI2";
  db.save(contextFor("purchase"), buy);

  SaleInput sell = testing::forParty("twice-sell-000001", {testing::line("phone", 1, 1000000),
                                                           testing::line("phone", 1, 1000000)});
  sell.Lines[0].Serials = "IMEI2";
  sell.Lines[1].Serials = "IMEI2";
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("sale"), sell); }),
            "Phone: serial number IMEI2 is entered twice");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sales WHERE vtype = 'sale'"), 0);
}

// Codes a purchase gave its first lines go with it when a later line is
// refused: no code stays with the item and no number is taken.
TEST(StockRecount, ARefusedPurchaseKeepsNoCodeAndTakesNoNumber) {
  testing::SalesDb db;
  testing::writeOn(db.st, [](sqlite::WriteTx& tx) { tx.exec("UPDATE items SET barcode = 'RICE-1' WHERE id = 'rice'"); });
  SaleInput buy = testing::forParty("codes-buy-0000001", {testing::line("soap", 1, 4000), testing::line("syrup", 1, 4000),
                                                          testing::line("phone", 1, 900000)},
                                    "9700000001");
  buy.Lines[0].NewBarcode = true;  // a fresh code, from the counter
  buy.Lines[1].Batch = "B1";
  buy.Lines[1].Barcode = "SYRUP-NEW";  // a code new to the shop
  buy.Lines[2].Serials = "IMEI1";
  buy.Lines[2].Barcode = "RICE-1";  // Rice's code
  std::string before = testing::readOn(db.st, [](sqlite::Conn& q) { return rowsOf(q); });
  EXPECT_EQ(testing::invalidMessage([&] { db.save(contextFor("purchase"), buy); }),
            "Barcode RICE-1 already belongs to “Rice”");
  EXPECT_EQ(testing::readOn(db.st, [](sqlite::Conn& q) { return rowsOf(q); }), before);
  buy.Lines[2].Barcode = "";
  db.save(contextFor("purchase"), buy);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM item_barcodes WHERE sale_id = 'codes-buy-0000001'"), 3);
}

}  // namespace
}  // namespace zlm::sales
