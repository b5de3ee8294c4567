/*
 * Builds a temporary company store and wraps it in short helpers, so a test can set up rows, run a
 * voucher through the real entry code and read back what was stored. Parties and bills go in by
 * direct INSERT, skipping the code that normally makes them, while vouchers pass through the same
 * three calls in a fixed order. Each helper opens its own read or write on the one store, so a
 * later call sees what an earlier one wrote.
 */
#pragma once
// A company database for the money voucher tests: parties and bills written
// as rows, vouchers saved the way the voucher routes save them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/dues.h"
#include "accounts/entries.h"
#include "core/fmt.h"
#include "support/company_fixtures.h"
#include "support/domain_calls.h"

namespace zlm::accounts::entrytest {

using testing::readOn;
using testing::writeOn;

inline const EntryContext kIndianGST{"gst", "IN", "27"};
inline constexpr const char* kToday = "2026-12-15";

struct Shop {
  // Must stay declared before st, which is bound to the store it owns.
  testing::TempStore ts;
  store::Store& st = *ts.st;
  int bills = 0;
  // Shared by parties and vouchers, so their numbers have gaps: a party made first takes 1 and the
  // next voucher 2.
  int ids = 0;

  // A party as a row; attrs a JSON object text.
  std::string party(const std::string& name, const std::string& attrs = "{}", int64_t opening = 0,
                    const std::string& group = "debtors") {
    std::string id = core::Format("party%027d", static_cast<int64_t>(++ids));
    writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at, group_id, opening) "
          "VALUES (?, ?, '', ?, 'x', 'x', ?, ?)",
          id, name, attrs, group, opening);
    });
    return id;
  }

  // A bill of the party posting to the books, nothing paid: due = total.
  std::string bill(const std::string& partyID, int64_t total, const std::string& date = "2026-12-01",
                   const std::string& vtype = "sale", int sg = 1, int ledger = 1) {
    // The counter also serves as bill_no and as the seconds of created_at, which wrap: bill 61
    // gets :01 again, like bill 1.
    std::string id = core::Format("bill%028d", static_cast<int64_t>(++bills));
    writeOn(st, [&](sqlite::WriteTx& tx) {
      tx.exec(
          "INSERT INTO sales (id, series, bill_no, bill_date, sector, price_mode, party_id, gross, line_disc, "
          "bill_disc, taxable, tax, round_off, total, paid, due, created_at, vtype, ledger_effect, sg) "
          "VALUES (?, 'T', ?, ?, 'retail', 'inclusive', ?, ?, 0, 0, ?, 0, 0, ?, 0, ?, ?, ?, ?, ?)",
          id, static_cast<int64_t>(bills), date, partyID, total, total, total, total,
          core::Format("%sT00:00:%02d+05:30", date, static_cast<int64_t>(bills % 60)), vtype, ledger, sg);
    });
    return id;
  }

  int64_t due(const std::string& billID) {
    // The bill must exist, as the result is dereferenced unchecked.
    return readOn(st, [&](sqlite::Conn& q) { return *q.oneInt("SELECT due FROM sales WHERE id = ?", billID); });
  }

  std::string newID() { return core::Format("entry-%020d", static_cast<int64_t>(++ids)); }

  // A voucher as typed: kind, money side and head lines of (account, amount).
  EntryInput typed(const std::string& kind, const std::string& money,
                   std::vector<std::pair<std::string, int64_t>> heads, const std::string& date = kToday) {
    EntryInput in;
    // A fresh id each time, so an edit must put the saved voucher's id here before update.
    in.ID = newID();
    in.Kind = kind;
    in.Date = date;
    in.Money = money;
    // Only the head lines are listed; saving adds the money line, so one head is stored as two
    // rows.
    for (auto& [account, amount] : heads) {
      EntryLineInput l;
      l.Account = account;
      l.Amount = amount;
      in.Lines.push_back(l);
    }
    return in;
  }

  Entry save(EntryInput in, const EntryContext& ctx = kIndianGST) {
    return writeOn(st, [&](sqlite::WriteTx& tx) {
      // Works on this function's own copy, so the caller's input keeps its typed values. Both
      // steps must come before the save, which takes the completed input.
      MoneyOfMode(tx, in);
      NormalizeEntry(in, ctx, kToday);
      return SaveEntry(tx, ctx, in);
    });
  }
  Entry update(EntryInput in, const EntryContext& ctx = kIndianGST) {
    return writeOn(st, [&](sqlite::WriteTx& tx) {
      MoneyOfMode(tx, in);
      NormalizeEntry(in, ctx, kToday);
      return UpdateEntry(tx, ctx, in);
    });
  }
  Entry get(const std::string& id) {
    return readOn(st, [&](sqlite::Conn& q) { return GetEntry(q, id); });
  }

  struct Stored {
    int64_t ln;
    std::string account;
    int64_t amount, tax;
    // Lets a test compare whole line lists with EXPECT_EQ.
    bool operator==(const Stored&) const = default;
  };
  std::vector<Stored> lines(const std::string& id) {
    return readOn(st, [&](sqlite::Conn& q) {
      std::vector<Stored> out;
      sqlite::Stmt s = q.query("SELECT ln, account, amount, tax FROM entry_lines WHERE entry_id = ? ORDER BY ln", id);
      while (s.next()) out.push_back({s.int64(0), s.text(1), s.int64(2), s.int64(3)});
      return out;
    });
  }

  // The statement must give a row with a number first, as count(*) does even on an empty table.
  int64_t count(const std::string& sql) {
    return readOn(st, [&](sqlite::Conn& q) { return *q.oneInt(sql); });
  }
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Shop to show
// fields in failures.
inline void PrintTo(const Shop::Stored& s, std::ostream* os) {
  *os << "{" << s.ln << ", " << s.account << ", " << s.amount << ", " << s.tax << "}";
}

}  // namespace zlm::accounts::entrytest
