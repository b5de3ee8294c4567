#pragma once
// A shop's books made at random for the stock report tests: items (some
// with size variants, some in nested groups), opening rows and bills of
// every stock direction on scattered dates, some cancelled. The books are
// also kept as plain C++ values, so a test recounts every figure without
// SQL.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sqlite/db.h"
#include "store/store.h"
#include "support/domain_calls.h"

namespace zlm::stock::testbooks {

struct Move {
  std::string item;
  std::string day;
  std::string sale;   // "" for an opening row
  std::string vtype;  // "opening" for an opening row
  std::string no;
  std::string party;
  double qty = 0;  // signed; 0 on a cancelled bill
  int64_t rate = 0;
  int64_t taxable = 0;
  std::string at;  // the bill's creation stamp
  int ln = 0;
  std::string batch, expiry;
};

struct BookItem {
  std::string id, name, group, groupID, parent, size;
  int64_t cost = 0, price = 0;
  bool stockable = true;
  bool active = true;
  bool leaf = true;  // no active child
};

struct Books {
  std::vector<BookItem> items;
  std::vector<Move> moves;  // opening rows and bill lines, cancelled ones with qty 0
};

inline std::string dayOf(int n) {  // n days after 2025-01-01, n in 0..364
  static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = 0;
  while (n >= kLen[m]) n -= kLen[m++];
  const auto two = [](int v) {
    return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
  };
  return "2025-" + two(m + 1) + "-" + two(n + 1);
}

// Writes random books of about `bills` bills into st and returns them.
inline Books MakeBooks(store::Store& st, unsigned seed, int bills) {
  std::mt19937 rnd(seed);
  auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
  Books b;
  // Two groups, one inside the other, and items outside any group.
  const char* groupIDs[] = {"g-top", "g-sub", ""};
  const char* groupNames[] = {"Top", "Top › Sub", ""};
  for (int k = 0; k < 9; ++k) {
    BookItem it;
    it.id = "it" + std::to_string(k);
    it.name = std::string(1, static_cast<char>('A' + (k * 5) % 9)) + " item " + std::to_string(k);
    const int g = k % 3;
    it.groupID = groupIDs[g];
    it.group = groupNames[g];
    it.cost = k == 4 ? 0 : 100 + 37 * k;
    it.price = 150 + 41 * k;
    it.stockable = k != 7;
    b.items.push_back(it);
  }
  // A parent with two sizes: the sizes are the leaves.
  b.items.push_back({"par", "Shirt", "", "", "", "", 500, 800, true, true, false});
  b.items.push_back({"par-m", "Shirt M", "", "", "par", "M", 500, 800});
  b.items.push_back({"par-l", "Shirt L", "", "", "par", "L", 500, 800});
  // An inactive item keeps its moves but is in no list.
  b.items.push_back({"gone", "Gone", "", "", "", "", 100, 200, true, false});

  testing::writeOn(st, [&](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO item_groups (id, sector, name, created_at, updated_at) VALUES "
        "('g-top', 'retail', 'Top', 't', 't'), ('g-sub', 'retail', 'Sub', 't', 't')");
    tx.exec("UPDATE item_groups SET parent_id = 'g-top' WHERE id = 'g-sub'");
    int n = 0;
    for (const auto& it : b.items) {
      tx.exec(
          "INSERT INTO items (id, sector, name, grp, group_id, price, cost, stockable, active, parent_id, size, "
          "size_sort, created_at, updated_at) VALUES (?, 'retail', ?, ?, NULLIF(?, ''), ?, ?, ?, ?, ?, ?, ?, ?, 't')",
          it.id, it.name, it.group, it.groupID, it.price, it.cost, it.stockable ? 1 : 0, it.active ? 1 : 0, it.parent,
          it.size, it.size == "L" ? 2 : 1, "2024-01-0" + std::to_string(1 + n++ % 9));
    }
    for (const auto& it : b.items) {
      if (!it.stockable || it.id == "par") continue;
      for (int r = pick(3); r > 0; --r) {
        Move m{it.id, dayOf(pick(365)), "", "opening"};
        m.qty = (1 + pick(40)) * (pick(2) ? 1 : 0.25);
        m.rate = 50 + pick(200);
        m.batch = pick(2) ? "B" + std::to_string(pick(3)) : "";
        m.expiry = m.batch.empty() ? "" : dayOf(pick(365)).substr(0, pick(2) ? 7 : 10);
        tx.exec("INSERT INTO opening_stock (item_id, qty, rate, date, batch, expiry) VALUES (?, ?, ?, ?, ?, ?)", m.item,
                m.qty, m.rate, m.day, m.batch, m.expiry);
        b.moves.push_back(m);
      }
    }
    const char* types[] = {"sale",         "purchase",    "sale_return",     "purchase_return",
                           "sale_challan", "stock_audit", "purchase_challan"};
    const int dirs[] = {-1, 1, 1, -1, -1, 0, 1};
    for (int k = 0; k < bills; ++k) {
      const int t = pick(7);
      const std::string id = "s" + std::to_string(k);
      const std::string day = dayOf(pick(365));
      const std::string at = "2025-T" + std::to_string(100000 + pick(900000)) + "-" + std::to_string(k);
      const bool cancelled = pick(8) == 0;
      const std::string party = pick(3) ? "Party " + std::to_string(pick(4)) : "";
      const std::string series = std::string(types[t]).substr(0, 2);
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_name, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, cancelled) VALUES "
          "(?, ?, ?, ?, 'retail', 'inclusive', ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?, ?, ?)",
          id, series, k + 1, day, party, at, types[t], cancelled ? day : "");
      for (int ln = 1, lines = 1 + pick(3); ln <= lines; ++ln) {
        const BookItem& it = b.items[static_cast<std::size_t>(pick(static_cast<int>(b.items.size())))];
        if (it.id == "par") continue;
        Move m{it.id, day, id, types[t], series + "-" + std::to_string(k + 1), party};
        double q = (1 + pick(9)) * (pick(4) ? 1 : 0.125);
        int dir = dirs[t];
        if (dir == 0) dir = pick(2) ? 1 : -1;  // an audit moves either way
        m.qty = cancelled || !it.stockable ? 0 : q * dir;
        m.rate = 80 + pick(300);
        m.taxable = static_cast<int64_t>(std::llround(q * static_cast<double>(m.rate)));
        m.at = at;
        m.ln = ln;
        m.batch = pick(2) ? "B" + std::to_string(pick(3)) : "";
        m.expiry = m.batch.empty() ? "" : dayOf(pick(365)).substr(0, pick(2) ? 7 : 10);
        tx.exec(
            "INSERT INTO sale_lines (sale_id, ln, item_id, name, unit, qty, price, disc, bill_disc, tax_bp, "
            "taxable, tax, amount, stock_qty, batch, expiry) VALUES (?, ?, ?, ?, 'PCS', ?, ?, 0, 0, 0, ?, 0, ?, "
            "?, ?, ?)",
            id, ln, it.id, it.name, q, m.rate, m.taxable, m.taxable, m.qty, m.batch, m.expiry);
        b.moves.push_back(m);
      }
    }
  });
  return b;
}

inline double round3(double v) { return std::round(v * 1000) / 1000; }

}  // namespace zlm::stock::testbooks
