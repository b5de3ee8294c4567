// The searched money voucher list against a plain reading of every voucher
// with the same rule: a voucher is found when its party name, reference,
// narration, "series-number" or the name of a ledger one of its lines is on
// holds the text (ASCII letters in either case, every other letter as typed,
// each field up to a NUL), or when the text is its number; the list keeps the
// kind and dates asked, newest date first, then newest time, then newest row.
// Random vouchers saved, edited and deleted as the routes do, with texts of
// English, Hindi and Arabic words, and random queries: pieces of stored
// texts, several words, numbers, letters in another case, short and unfound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "entry_shop.h"
#include "support/text_search.h"

namespace zlm::accounts {
namespace {

using entrytest::Shop;
using testing::likeFolded;
using testing::wholeLetters;

struct Voucher {
  int64_t rowid = 0, no = 0;
  std::string id, kind, series, date, createdAt;
  std::vector<std::string> texts;  // party name, ref, narration, series-number, each line's ledger name
};

std::vector<Voucher> everyVoucher(store::Store& st) {
  return entrytest::readOn(st, [](sqlite::Conn& q) {
    std::vector<Voucher> out;
    auto e = q.query(
        "SELECT rowid, id, kind, series, no, date, created_at, party_name, ref, narration FROM entries ORDER BY rowid");
    while (e.next()) {
      Voucher v{e.int64(0), e.int64(4), e.text(1), e.text(2), e.text(3), e.text(5), e.text(6), {}};
      v.texts = {e.text(7), e.text(8), e.text(9), v.series + "-" + std::to_string(v.no)};
      auto l = q.query("SELECT a.name FROM entry_lines x JOIN accounts a ON a.id = x.account WHERE x.entry_id = ?", v.id);
      while (l.next()) v.texts.push_back(l.text(0));
      out.push_back(std::move(v));
    }
    return out;
  });
}

// The ids the list should show for f.
std::vector<std::string> expected(const std::vector<Voucher>& all, const EntryFilter& f) {
  const std::string text = core::TrimSpace(f.Q);
  const std::string want = likeFolded(text);
  std::string_view digits = text;
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  const auto number = core::ParseInt(digits);
  std::vector<const Voucher*> kept;
  for (const Voucher& v : all) {
    if (!f.Kind.empty() && v.kind != f.Kind) continue;
    if (!f.From.empty() && v.date < f.From) continue;
    if (!f.To.empty() && v.date > f.To) continue;
    if (!text.empty()) {
      bool found = number && *number == v.no;
      for (const auto& t : v.texts) found = found || likeFolded(t).find(want) != std::string::npos;
      if (!found) continue;
    }
    kept.push_back(&v);
  }
  std::sort(kept.begin(), kept.end(), [](const Voucher* a, const Voucher* b) {
    if (a->date != b->date) return a->date > b->date;
    if (a->createdAt != b->createdAt) return a->createdAt > b->createdAt;
    return a->rowid > b->rowid;
  });
  int64_t limit = f.Limit;
  if (!f.From.empty() || !f.To.empty()) {
    if (limit < 1 || limit > 5000) limit = 5000;
  } else if (limit < 1 || limit > 500) {
    limit = 60;
  }
  std::vector<std::string> ids;
  for (const Voucher* v : kept)
    if (std::ssize(ids) < limit) ids.push_back(v->id);
  return ids;
}

const std::vector<std::string> kWords = {"Asha",  "asha",   "ASHA",  "Traders", "rent",  "Rent",  "50%",     "a_b",
                                         "x\\y",  "Party",  "party", "कपड़ा",   "दुकान", "किराया", "متجر",    "قماش",
                                         "Äbc",   "äbc",    "12",    "123",     "1234",  "RV-1",  "#7",      "Ünï"};

TEST(ListEntries, SearchFindsWhatAPlainReadingFinds) {
  Shop shop;
  std::mt19937 rng(20261217);
  const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const auto words = [&](int most) {
    std::string out;
    for (int n = static_cast<int>(rng() % (most + 1)); n > 0; --n) out += (out.empty() ? "" : " ") + pick(kWords);
    return out;
  };
  entrytest::writeOn(shop.st, [](sqlite::WriteTx& tx) {
    tx.exec(
        "INSERT INTO accounts (id, name, group_id, created_at) SELECT 'exp_shop', 'दुकान किराया', group_id, 'x' FROM "
        "accounts WHERE id = 'exp_rent' UNION ALL SELECT 'exp_cloth', 'قماش Asha', group_id, 'x' FROM accounts WHERE "
        "id = 'exp_rent'");
  });
  const std::vector<std::string> heads = {"exp_rent", "exp_power", "exp_shop", "exp_cloth", "sales"};
  const std::vector<std::string> dates = {"2026-11-01", "2026-11-02", "2026-11-03", "2026-12-01"};
  const std::vector<std::string> times = {"2026-11-01T10:00:00Z", "2026-11-01T10:00:01Z", "2026-12-01T09:00:00Z"};
  std::vector<std::string> ids;
  for (int i = 0; i < 160; ++i) {
    const bool receipt = rng() % 2;
    EntryInput in = shop.typed(receipt ? "receipt" : "payment", "cash", {{receipt ? "sales" : pick(heads), 100 + i}},
                               pick(dates));
    if (rng() % 3 == 0) in.Lines.push_back({pick(heads), 5});
    in.Narration = words(3);
    in.Ref = words(1);
    ids.push_back(shop.save(in).ID);
  }
  // Edits straight on the rows, as no form makes them: a party's name, texts
  // with a NUL, and times shared by many vouchers.
  entrytest::writeOn(shop.st, [&](sqlite::WriteTx& tx) {
    for (const auto& id : ids) {
      tx.exec("UPDATE entries SET created_at = ?, party_name = ? WHERE id = ?", pick(times), words(2), id);
      if (rng() % 20 == 0)
        tx.exec("UPDATE entries SET narration = ? WHERE id = ?", std::string("ab\0", 3) + pick(kWords), id);
    }
    for (int i = 0; i < 10; ++i) DeleteEntry(tx, ids[rng() % ids.size()]);
  });
  const std::vector<Voucher> all = everyVoucher(shop.st);
  ASSERT_GT(all.size(), 140u);

  // Queries: a piece of a stored text, words of the list in other cases,
  // numbers, and texts found nowhere.
  std::vector<std::string> queries = {"asha", "ASHA trad", "50%", "a_b", "x\\y", "RV-1", "#12", "12", "0012", "PV",
                                      "दुकान", "ुका", "قماش", "ÄBC", "äbc", "किराया", "nothing here", "%", "_", "a"};
  for (int i = 0; i < 150; ++i) {
    const Voucher& v = all[rng() % all.size()];
    const std::string& t = v.texts[rng() % v.texts.size()];
    if (t.empty()) continue;
    queries.push_back(wholeLetters(t, rng() % t.size(), 1 + rng() % 12));
    queries.push_back(wholeLetters(t, 0, 1 + rng() % 12));
  }
  for (int i = 0; i < 40; ++i) queries.push_back(words(2));
  for (int i = 0; i < 20; ++i) queries.push_back(std::to_string(rng() % 200));

  std::size_t found = 0;
  for (const auto& text : queries) {
    EntryFilter f;
    f.Q = text;
    switch (rng() % 4) {
      case 0: f.Kind = rng() % 2 ? "receipt" : "payment"; break;
      case 1: f.From = pick(dates); break;
      case 2: f.Limit = 3; break;
      default: break;
    }
    if (rng() % 5 == 0) f.To = pick(dates);
    const auto rows = entrytest::readOn(shop.st, [&](sqlite::Conn& q) { return ListEntries(q, f); });
    std::vector<std::string> got;
    for (const auto& r : rows) got.push_back(r.ID);
    EXPECT_EQ(got, expected(all, f)) << "q=" << text << " kind=" << f.Kind << " from=" << f.From << " to=" << f.To
                                     << " limit=" << f.Limit;
    found += !got.empty();
  }
  // Most queries are pieces of stored texts and find something.
  EXPECT_GT(found, queries.size() / 2);
}

}  // namespace
}  // namespace zlm::accounts
