// Money voucher lines carry copies of their voucher's date and GST split.
// Whatever way a voucher is saved, edited, moved or deleted, the copies stay
// equal to the voucher's own values, and the postings of a long period (read
// from the copies) agree with those of short periods (read through the
// vouchers) over the same days.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "accounts/postings.h"
#include "entry_shop.h"

namespace zlm::accounts::entrytest {
namespace {

// The lines whose copies differ from their voucher; empty when all agree.
std::string mismatches(Shop& s) {
  return readOn(s.st, [](sqlite::Conn& q) {
    std::string out;
    auto rows = q.query(
        "SELECT l.entry_id || ' ' || l.ln FROM entry_lines l LEFT JOIN entries e ON e.id = l.entry_id "
        "WHERE e.id IS NULL OR l.day IS NOT e.date OR l.gs IS NOT e.gst_split");
    while (rows.next()) out += rows.text(0) + "\n";
    return out;
  });
}

EntryInput taxedPayment(Shop& s, const std::string& date, const std::string& place, int64_t amount) {
  EntryInput in = s.typed("payment", "cash", {{"exp_rent", amount}}, date);
  in.Lines[0].TaxBP = 1800;
  in.Place = place;
  return in;
}

TEST(EntryLineCopies, FollowTheirVoucher) {
  Shop s;
  const Entry a = s.save(taxedPayment(s, "2026-05-01", "local", 11800));
  const Entry b = s.save(s.typed("receipt", "cash", {{"exp_rent", 500}}, "2026-05-03"));
  EXPECT_EQ(mismatches(s), "");
  EXPECT_EQ(s.count("SELECT count(*) FROM entry_lines WHERE gs = 1 AND day = '2026-05-01'"), 2);

  // An edit that moves the voucher to another day and makes it inter-state.
  EntryInput edit = taxedPayment(s, "2026-07-09", "inter", 23600);
  edit.ID = a.ID;
  s.update(edit);
  EXPECT_EQ(mismatches(s), "");
  EXPECT_EQ(s.count("SELECT count(*) FROM entry_lines WHERE gs = 2 AND day = '2026-07-09'"), 2);
  EXPECT_EQ(s.count("SELECT count(*) FROM entry_lines WHERE day = '2026-05-01'"), 0);

  // Values written straight into the tables: the voucher's date and split,
  // a line moved to another voucher, a copy written over by hand.
  writeOn(s.st, [&](sqlite::WriteTx& tx) {
    tx.exec("UPDATE entries SET date = '2026-08-15', gst_split = 1 WHERE id = ?", a.ID);
    tx.exec("UPDATE entry_lines SET entry_id = ?, ln = 7 WHERE entry_id = ? AND ln = 1", b.ID, a.ID);
    tx.exec("UPDATE entry_lines SET day = '1999-01-01', gs = 2 WHERE entry_id = ?", b.ID);
  });
  EXPECT_EQ(mismatches(s), "");
  EXPECT_EQ(s.count("SELECT count(*) FROM entry_lines WHERE day = '2026-05-03'"), 3);

  // A deleted voucher takes its lines with it.
  writeOn(s.st, [&](sqlite::WriteTx& tx) { DeleteEntry(tx, a.ID); });
  EXPECT_EQ(mismatches(s), "");
  EXPECT_EQ(s.count("SELECT count(*) FROM entry_lines"), 3);
}

// Postings of a long period, read from the lines' copies, equal the sum of
// the postings of short periods covering the same days, read through the
// vouchers.
TEST(EntryLineCopies, LongPeriodPostsAsItsShortPeriodsTogether) {
  Shop s;
  const char* dates[] = {"2026-01-05", "2026-02-28", "2026-03-01", "2026-04-17", "2026-06-30", "2026-07-01"};
  int n = 0;
  for (const char* d : dates) {
    s.save(taxedPayment(s, d, n % 3 == 0 ? "local" : n % 3 == 1 ? "inter" : "", 1000 + 1001 * n));
    EntryInput in = s.typed("receipt", "cash", {{"exp_rent", 700 + n}}, d);
    in.Lines[0].TaxBP = 500;
    in.Lines[0].NoCredit = n % 2 == 1;
    s.save(in);
    ++n;
  }
  // The edit of one voucher moves it from one short period to another.
  const Entry moved = s.save(taxedPayment(s, "2026-01-20", "local", 5901));
  EntryInput edit = taxedPayment(s, "2026-05-11", "inter", 5901);
  edit.ID = moved.ID;
  s.update(edit);

  readOn(s.st, [](sqlite::Conn& q) {
    const std::string from = "2026-01-01", to = "2026-07-31";
    EXPECT_TRUE(WideRange(from, to));
    std::map<std::string, DrCr> whole = Postings(q, from, to, true), parts;
    for (std::string d = from; d <= to; d = AddDays(d, 31)) {
      const std::string end = std::min(AddDays(d, 30), to);
      EXPECT_FALSE(WideRange(d, end));
      for (const auto& [key, v] : Postings(q, d, end, true)) {
        parts[key].Dr += v.Dr;
        parts[key].Cr += v.Cr;
      }
    }
    EXPECT_EQ(whole.size(), parts.size());
    int64_t dr = 0, cr = 0;
    for (const auto& [key, v] : whole) {
      EXPECT_EQ(v.Dr, parts[key].Dr) << key;
      EXPECT_EQ(v.Cr, parts[key].Cr) << key;
      dr += v.Dr;
      cr += v.Cr;
    }
    EXPECT_EQ(dr, cr);
    // Both splits were posted.
    EXPECT_GT(whole["igst_in"].Dr, 0);
    EXPECT_GT(whole["cgst_in"].Dr, 0);
    EXPECT_GT(whole["sgst_in"].Dr, 0);
    return 0;
  });
}

}  // namespace
}  // namespace zlm::accounts::entrytest
