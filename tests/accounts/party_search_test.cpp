// The searched party list against a plain reading of every party with the
// same rule: each typed word (split at blanks) is held by the party's name,
// its mobile or a value of its details (ASCII letters in either case, every
// other letter as typed, each text up to a NUL); the list keeps the kind
// asked, newest change first, then newest row, and its totals count and sum
// every party found. Random parties saved, renamed, edited and deleted as
// the routes and the bills do, with texts of English, Hindi and Arabic words,
// and random queries: pieces of stored texts, several words, letters in
// another case, short and unfound, and a word nearly every party holds.
#include "accounts/parties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/company_fixtures.h"
#include "support/domain_calls.h"
#include "support/text_search.h"

// A namespace of its own: its helpers share names with the voucher search
// test's, and a unity batch may compile the two together.
namespace zlm::accounts::partysearch {
namespace {

using testing::likeFolded;
using testing::readOn;
using testing::statementPlan;
using testing::wholeLetters;
using testing::writeOn;

struct Stored {
  int64_t rowid = 0, opening = 0;
  std::string id, group, updatedAt;
  std::vector<std::string> texts;  // name, mobile, each value of the details as text
};

// The details' values as texts: an object's values, an array's elements, a
// scalar itself; text as it is, true and false as 1 and 0, an inner object
// or array as its JSON; nothing for null or text that is not JSON.
std::vector<std::string> detailTexts(const std::string& attrs) {
  const auto j = nlohmann::ordered_json::parse(attrs, nullptr, false);
  if (j.is_discarded()) return {};
  std::vector<std::string> out;
  const auto add = [&](const nlohmann::ordered_json& v) {
    if (v.is_string()) out.push_back(v.get<std::string>());
    else if (v.is_boolean()) out.push_back(v.get<bool>() ? "1" : "0");
    else if (!v.is_null()) out.push_back(v.dump());
  };
  if (j.is_object() || j.is_array())
    for (const auto& v : j) add(v);
  else
    add(j);
  return out;
}

std::vector<Stored> everyParty(store::Store& st) {
  return readOn(st, [](sqlite::Conn& q) {
    std::vector<Stored> out;
    auto p = q.query("SELECT rowid, id, group_id, opening, updated_at, name, mobile, attrs FROM parties ORDER BY rowid");
    while (p.next()) {
      Stored s{p.int64(0), p.int64(3), p.text(1), p.text(2), p.text(4), {p.text(5), p.text(6)}};
      for (auto& t : detailTexts(p.text(7))) s.texts.push_back(std::move(t));
      out.push_back(std::move(s));
    }
    return out;
  });
}

std::vector<std::string> wordsOf(const std::string& q) {
  std::vector<std::string> out(1);
  for (char c : q) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!out.back().empty()) out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// Every party f finds, in the list's order (the balance of a party without
// vouchers is its opening).
std::vector<const Stored*> expected(const std::vector<Stored>& all, const PartyQuery& f) {
  std::vector<const Stored*> kept;
  const std::vector<std::string> words = wordsOf(f.Q);
  for (const Stored& s : all) {
    if (f.Kind == "balance" && s.opening == 0) continue;
    if (f.Kind == "customers" && s.group != "debtors") continue;
    if (f.Kind == "suppliers" && s.group != "creditors") continue;
    const bool found = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
      return std::any_of(s.texts.begin(), s.texts.end(),
                         [&](const std::string& t) { return likeFolded(t).find(likeFolded(w)) != std::string::npos; });
    });
    if (found) kept.push_back(&s);
  }
  std::sort(kept.begin(), kept.end(), [](const Stored* a, const Stored* b) {
    if (a->updatedAt != b->updatedAt) return a->updatedAt > b->updatedAt;
    return a->rowid > b->rowid;
  });
  return kept;
}

const std::vector<std::string> kWords = {"Asha", "asha", "ASHA",  "Traders", "Rent",   "50%",  "a_b",  "x\\y",
                                         "कपड़ा", "दुकान", "किराया", "متجر",   "قماش",   "Äbc",  "äbc",  "Ünï",
                                         "Pune", "Surat", "411001", "Mills",  "Stores", "Wala", "Dubai", "12"};

TEST(ListParties, SearchFindsWhatAPlainReadingFinds) {
  testing::TempStore ts;
  store::Store& st = *ts.st;
  std::mt19937 rng(20261217);
  const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const auto words = [&](int least, int most) {
    std::string out;
    for (int n = least + static_cast<int>(rng() % (most - least + 1)); n > 0; --n)
      out += (out.empty() ? "" : " ") + pick(kWords);
    return out;
  };
  // Details as the Parties screen keeps them, with numbers, a flag, a null
  // and a list among the texts.
  const auto details = [&] {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    if (rng() % 2) d["city"] = pick(kWords);
    if (rng() % 3 == 0) d["pin"] = 400000 + static_cast<int>(rng() % 2000);
    if (rng() % 4 == 0) d["gst"] = rng() % 2 == 0;
    if (rng() % 5 == 0) d["note"] = nullptr;
    if (rng() % 5 == 0) d["tags"] = nlohmann::ordered_json::array({pick(kWords), pick(kWords)});
    if (rng() % 6 == 0) d["rate"] = 2.5;
    return d.dump();
  };
  // More parties than the index narrows to: a word all but a few hold finds
  // them through the plain reading.
  const std::vector<std::string> groups = {"debtors", "creditors"};
  const std::vector<int64_t> openings = {0, 0, 500, -300, 123456};
  std::vector<std::string> ids;
  writeOn(st, [&](sqlite::WriteTx& tx) {
    for (int i = 0; i < 2500; ++i) {
      Party p;
      p.Name = words(0, 3) + (rng() % 40 ? " Party " : " ") + std::to_string(i);
      if (rng() % 4) p.Mobile = std::to_string(9000000000LL + 7919LL * i);
      p.Attrs = rng() % 3 ? details() : "{}";
      p.GroupID = pick(groups);
      p.Opening = openings[rng() % openings.size()];
      NormalizeParty(p, true);
      ids.push_back(WriteParty(tx, p));
    }
  });
  // Edits as the routes and the bills make them: renames, new mobiles and
  // details, a bill's party found by mobile and renamed with merged details.
  writeOn(st, [&](sqlite::WriteTx& tx) {
    for (int i = 0; i < 300; ++i) {
      Party p = GetParty(tx, ids[rng() % ids.size()]);
      if (rng() % 2) p.Name = words(1, 3);
      if (rng() % 3 == 0) p.Mobile = rng() % 2 ? "" : std::to_string(8000000000LL + 7919LL * i);
      if (rng() % 3 == 0) p.Attrs = details();
      NormalizeParty(p, true);
      WriteParty(tx, p);
    }
    for (int i = 0; i < 60; ++i) {
      const Party p = GetParty(tx, ids[rng() % ids.size()]);
      if (p.Mobile.empty()) continue;
      UpsertParty(tx, "debtors", {"", rng() % 2 ? words(1, 2) : "", p.Mobile, details(), false});
    }
  });
  // Edits straight on the rows, as no form makes them: texts with a NUL,
  // details that are a list, a scalar or not JSON, shared change times, and
  // parties deleted.
  writeOn(st, [&](sqlite::WriteTx& tx) {
    const std::vector<std::string> times = {"2026-11-01T10:00:00Z", "2026-11-01T10:00:01Z", "2026-12-01T09:00:00Z"};
    for (int i = 0; i < 400; ++i) {
      const std::string& id = ids[rng() % ids.size()];
      switch (rng() % 6) {
        case 0: tx.exec("UPDATE parties SET name = ? WHERE id = ?", std::string("ab\0", 3) + pick(kWords), id); break;
        case 1:
          tx.exec("UPDATE parties SET attrs = ? WHERE id = ?",
                  nlohmann::ordered_json{{"note", "xy" + std::string(1, '\0') + pick(kWords)}}.dump(), id);
          break;
        case 2:
          tx.exec("UPDATE parties SET attrs = ? WHERE id = ?",
                  nlohmann::ordered_json::array({pick(kWords), 7, nlohmann::ordered_json::array({pick(kWords)})}).dump(),
                  id);
          break;
        case 3: tx.exec("UPDATE parties SET attrs = ? WHERE id = ?", "not json " + pick(kWords), id); break;
        case 4: tx.exec("UPDATE parties SET attrs = ? WHERE id = ?", nlohmann::ordered_json(pick(kWords)).dump(), id); break;
        default: break;
      }
      tx.exec("UPDATE parties SET updated_at = ? WHERE id = ?", pick(times), id);
    }
    for (int i = 0; i < 40; ++i) tx.exec("DELETE FROM parties WHERE id = ?", ids[rng() % ids.size()]);
  });
  const std::vector<Stored> all = everyParty(st);
  ASSERT_GT(all.size(), 2400u);
  ASSERT_GT(expected(all, {.Q = "party"}).size(), 2000u) << "a word nearly every party holds";

  std::vector<std::string> queries = {"asha", "ASHA trad", "50%", "a_b", "x\\y", "दुकान", "ुका", "قماش", "ÄBC", "äbc",
                                      "किराया", "nothing here", "%", "_", "a", "pa", "party", "PARTY 12", "41100",
                                      "2.5", "\"Pune\"", "  pune   surat ", "9000", "1", "xy"};
  for (int i = 0; i < 250; ++i) {
    const Stored& s = all[rng() % all.size()];
    const std::string t = s.texts[rng() % s.texts.size()];
    const std::string_view read = std::string_view(t).substr(0, t.find('\0'));
    if (read.empty()) continue;
    queries.push_back(wholeLetters(read, rng() % read.size(), 1 + rng() % 12));
    queries.push_back(wholeLetters(read, 0, 1 + rng() % 16));
  }
  for (int i = 0; i < 40; ++i) queries.push_back(words(1, 3));

  std::size_t found = 0;
  const std::vector<std::string> kinds = {"", "", "balance", "customers", "suppliers"};
  for (const auto& text : queries) {
    PartyQuery f;
    f.Q = text;
    f.Kind = pick(kinds);
    f.Limit = rng() % 3 ? 8 : 0;
    const std::vector<const Stored*> want = expected(all, f);
    const std::string what = "q=" + text + " kind=" + f.Kind + " limit=" + std::to_string(f.Limit);
    readOn(st, [&](sqlite::Conn& q) {
      const PartyPage page = FirstPageOfParties(q, f);
      std::vector<std::string> got, wantIDs;
      for (const auto& p : page.Rows) got.push_back(p.ID);
      for (const Stored* s : want)
        if (std::ssize(wantIDs) < (f.Limit ? f.Limit : 100)) wantIDs.push_back(s->id);
      EXPECT_EQ(got, wantIDs) << what;
      int64_t receive = 0, pay = 0;
      for (const Stored* s : want) (s->opening > 0 ? receive : pay) += s->opening > 0 ? s->opening : -s->opening;
      EXPECT_EQ(page.Totals.Count, std::ssize(want)) << what;
      EXPECT_EQ(page.Totals.Receive, receive) << what;
      EXPECT_EQ(page.Totals.Pay, pay) << what;
      // A later page, and every party found.
      PartyQuery later = f;
      later.Offset = 3;
      std::vector<std::string> listed, wantListed;
      for (const auto& p : ListParties(q, later)) listed.push_back(p.ID);
      for (std::size_t k = 3; k < want.size() && std::ssize(wantListed) < (f.Limit ? f.Limit : 100); ++k)
        wantListed.push_back(want[k]->id);
      EXPECT_EQ(listed, wantListed) << what << " offset=3";
      PartyQuery every = f;
      every.All = true;
      EXPECT_EQ(std::ssize(ListParties(q, every)), std::ssize(want)) << what << " all";
      return 0;
    });
    found += !want.empty();
  }
  // Most queries are pieces of stored texts and find something.
  EXPECT_GT(found, queries.size() / 2);
}

// A searched list reads the parties its text index gives by their rows, each
// one's kept balance by its key, and the index's rows reach the parties
// through their key, on a fresh company without statistics for the planner.
TEST(PartyPlans, ASearchedListReadsOnlyThePartiesItsIndexGives) {
  testing::TempStore ts;
  readOn(*ts.st, [&](sqlite::Conn& q) {
    FirstPageOfParties(q, {.Q = "asha 98765", .Limit = 8});
    const std::string list = statementPlan(q, "FROM parties p LEFT JOIN party_balances b", "json_each(?)");
    EXPECT_NE(list.find("SEARCH p USING INTEGER PRIMARY KEY"), std::string::npos) << list;
    EXPECT_EQ(list.find("SCAN p"), std::string::npos) << list;
    EXPECT_NE(list.find("SEARCH b USING PRIMARY KEY (party_id=?)"), std::string::npos) << list;
    const std::string words = statementPlan(q, "FROM party_texts t", "json_each");
    EXPECT_NE(words.find("SEARCH t USING INTEGER PRIMARY KEY"), std::string::npos) << words;
    EXPECT_NE(words.find("SEARCH p USING COVERING INDEX"), std::string::npos) << words;
    return 0;
  });
}

}  // namespace
}  // namespace zlm::accounts::partysearch
