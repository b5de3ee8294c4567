// The store side of the import.
#include "imports/save.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "accounts/chart.h"
#include "accounts/parties.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/utf8.h"
#include "imports/text.h"
#include "items/groups.h"
#include "items/items.h"

namespace zlm::imports {

namespace {

enum class Outcome { kCreated, kUpdated, kSkipped };

// Thrown out of a preview's transaction so that it rolls back; carries nothing.
struct PreviewDone {};

// Thrown out of a first attempt when row at is refused: that attempt is
// rolled back and the import starts again, rows before at without savepoints.
struct RefusedAt {
  std::size_t at;
};

// The rows before the first refused one run plainly; from there on rows run
// in runs of kRun under one savepoint, and a refusal inside a run undoes the
// run and stores it again row by row, each under its own savepoint. So a
// refused row leaves nothing behind, as with a savepoint per row, at a
// fraction of the cost: each savepoint makes the item search index write
// out what it holds, and keeps an undo copy of every page it touches.
constexpr std::size_t kRun = 256;

// The triggers a preview leaves out: those that keep the item search index
// in step with items, those that note for the cost book which items and
// days changed, and those that keep the day book's stock by group at each
// quarter's mark. Each is bookkeeping no check of an import reads, and with
// them every insert of an item or an opening line writes to other tables
// too, so SQLite keeps a statement journal for it: an undo copy of every
// page the insert touches.
constexpr std::string_view kBookkeepingTriggers[] = {
    "items_text_insert",   "items_text_update",   "items_text_delete",   "item_texts_delete",
    "cost_items_insert",   "cost_items_update",   "cost_items_delete",   "cost_opening_insert",
    "cost_opening_update", "cost_opening_delete",
    "item_mark_groups_item_insert", "item_mark_groups_item_before_update", "item_mark_groups_item_after_update",
    "item_mark_groups_item_delete", "item_mark_groups_opening_before_insert", "item_mark_groups_opening_after_insert",
    "item_mark_groups_opening_before_update", "item_mark_groups_opening_after_update",
    "item_mark_groups_opening_before_delete", "item_mark_groups_opening_after_delete"};

// A preview keeps nothing it writes: its transaction drops the bookkeeping
// triggers, and its rollback brings them back with everything else.
void pauseBookkeeping(sqlite::WriteTx& tx) {
  for (std::string_view name : kBookkeepingTriggers) tx.execScript("DROP TRIGGER IF EXISTS " + std::string(name));
}

// finish runs once every row is stored and only when the import is saved:
// it brings stored rows in step with each other, which a preview's counts
// and refusals never depend on. preview runs first in a preview's
// transaction.
ImportResult importRows(sqlite::Db& writer, std::size_t count, const ImportOptions& o,
                        const std::function<Outcome(sqlite::WriteTx&, std::size_t)>& one,
                        const std::function<int(std::size_t)>& rowOf,
                        const std::function<void(sqlite::WriteTx&)>& finish,
                        const std::function<void(sqlite::WriteTx&)>& preview = nullptr) {
  ImportResult res;
  auto tally = [&res](Outcome out) {
    switch (out) {
      case Outcome::kCreated: ++res.Created; break;
      case Outcome::kUpdated: ++res.Updated; break;
      case Outcome::kSkipped: ++res.Skipped; break;
    }
  };
  // Rows before plain ran without a refusal in the last attempt. Another
  // write between two attempts may change that, so a refusal there starts
  // again with fewer plain rows.
  std::size_t plain = count;
  try {
    for (;;) {
      try {
        res = ImportResult{};
        sqlite::InTx(writer, [&](sqlite::WriteTx& tx) {
          if (!o.Save && preview) preview(tx);
          for (std::size_t i = 0; i < plain; ++i) {
            try {
              tally(one(tx, i));
            } catch (const core::InvalidError&) {
              throw RefusedAt{i};
            }
          }
          for (std::size_t from = plain; from < count; from += kRun) {
            const std::size_t to = std::min(count, from + kRun);
            std::vector<Outcome> outs;
            tx.exec("SAVEPOINT import_run");
            bool refused = false;
            try {
              for (std::size_t i = from; i < to; ++i) outs.push_back(one(tx, i));
            } catch (const core::InvalidError&) {
              refused = true;
            }
            if (!refused) {
              tx.exec("RELEASE import_run");
              for (Outcome out : outs) tally(out);
              continue;
            }
            tx.exec("ROLLBACK TO import_run");
            for (std::size_t i = from; i < to; ++i) {
              tx.exec("SAVEPOINT import_row");
              try {
                tally(one(tx, i));
              } catch (const core::InvalidError& e) {
                tx.exec("ROLLBACK TO import_row");
                res.Errors.push_back({rowOf(i), e.message()});
              }
              tx.exec("RELEASE import_row");
            }
            tx.exec("RELEASE import_run");
          }
          if (!o.Save) throw PreviewDone{};
          if (finish) finish(tx);
        });
        break;
      } catch (const RefusedAt& r) {
        plain = r.at;
      }
    }
  } catch (const PreviewDone&) {
  }
  return res;
}

// The levels of an item group path, tidied, blanks dropped; a level over 60
// letters is refused.
std::vector<std::string> tidyLevels(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const auto& l : raw) {
    std::string t = core::Tidy(l);
    if (t.empty()) continue;
    core::CheckName(t);
    if (core::LetterCount(t) > 60) throw core::InvalidError("Group name is too long (max 60 letters)");
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  const std::string_view sep = "›";
  for (;;) {
    std::size_t at = path.find(sep);
    out.emplace_back(path.substr(0, at));
    if (at == std::string_view::npos) break;
    path = path.substr(at + sep.size());
  }
  return out;
}

std::string joinPath(const std::vector<std::string>& levels) {
  std::string out;
  for (const auto& l : levels) out += (out.empty() ? "" : " › ") + l;
  return out;
}

// The active item of sector a file's item names: by code, else by name
// (only among items without a code when the file gave one), oldest first.
std::optional<std::string> findItem(sqlite::Conn& tx, std::string_view sector, const items::Item& it) {
  if (!it.Barcode.empty()) {
    // The lookups name their index: a fresh company's statistics say its
    // tables are empty, and the planner would read every row per lookup.
    auto id = tx.oneText(
        "SELECT id FROM items INDEXED BY items_barcode WHERE +sector = ?1 AND +active = 1 AND +parent_id = ''"
        " AND barcode = ?2"
        " UNION ALL SELECT i.id FROM item_barcodes b INDEXED BY item_barcodes_code JOIN items i ON i.id = b.item_id"
        " WHERE b.code = ?2 AND +i.sector = ?1 AND +i.active = 1 AND +i.parent_id = '' LIMIT 1",
        sector, it.Barcode);
    if (id) return id;
  }
  // The oldest by its own probe rather than ORDER BY ... LIMIT 1, which
  // builds a sorting table for every row of the file.
  const std::string_view withoutCode = it.Barcode.empty() ? "" : " AND +barcode = ''";
  const std::string same = std::string("FROM items INDEXED BY items_sector_name WHERE sector = ?1 AND name = ?2") +
                           " COLLATE NOCASE AND +active = 1 AND +parent_id = ''" + std::string(withoutCode);
  return tx.oneText("SELECT id " + same + " AND +created_at = (SELECT min(created_at) " + same + ") LIMIT 1", sector,
                    it.Name);
}

// The groups an import has found or made, by path: most rows of a file
// share a few groups. An entry is checked before use, since a refused run
// of rows takes back the groups it made.
using GroupIDs = std::map<std::string, std::string>;

void knownGroup(sqlite::WriteTx& tx, std::string_view sector, GroupIDs& known, items::Item& it) {
  if (it.Group.empty()) return;
  auto hit = known.find(it.Group);
  if (hit != known.end() && tx.oneInt("SELECT 1 FROM item_groups WHERE id = ?", hit->second)) {
    it.GroupID = hit->second;
    return;
  }
  it.GroupID = items::GroupByName(tx, sector, it.Group);
  known[it.Group] = it.GroupID;
}

Outcome importItem(sqlite::WriteTx& tx, std::string_view sector, const ItemRow& row, bool update, GroupIDs& known) {
  items::Item it = row.Item;
  items::NormalizeItem(it);
  tidyLevels(splitPath(it.Group));
  std::optional<std::string> id = findItem(tx, sector, it);
  if (!id) {
    it.ID.clear();
    knownGroup(tx, sector, known, it);
    items::AddItem(tx, sector, std::nullopt, std::move(it));
    return Outcome::kCreated;
  }
  if (!update) return Outcome::kSkipped;
  items::Item stored = items::GetItem(tx, *id);
  const Has& has = row.Supplied;
  const items::Item& file = row.Item;
  // What the file leaves out stays as stored.
  stored.Opening.reset();
  stored.Sizes.reset();
  stored.Addons.reset();
  stored.CodePrices.reset();
  stored.CodeMRPs.reset();
  stored.Name = file.Name;
  if (has.count("barcode")) {
    bool extra = false;
    if (stored.Extra)
      for (const auto& c : *stored.Extra) extra = extra || c == core::TrimSpace(file.Barcode);
    if (!extra) stored.Barcode = file.Barcode;
  }
  stored.Extra.reset();
  if (has.count("group")) {
    stored.Group = file.Group;
    stored.GroupID.clear();
  }
  if (has.count("unit")) stored.Unit = file.Unit;
  if (has.count("price")) stored.Price = file.Price;
  if (has.count("cost")) stored.Cost = file.Cost;
  if (has.count("mrp")) stored.MRP = file.MRP;
  if (has.count("tax")) {
    stored.TaxBP = file.TaxBP;
    stored.OwnTax = true;
  }
  if (has.count("hsn")) stored.HSN = file.HSN;
  if (has.count("service")) stored.Stockable = file.Stockable;
  if (has.count("loose")) {
    stored.Loose = file.Loose;
    stored.LooseUnit = file.LooseUnit;
  }
  if (has.count("attrs")) stored.Attrs = core::MergeObjects(stored.Attrs, file.Attrs);
  if (has.count("opening")) {
    stored.Opening = file.Opening ? *file.Opening : std::vector<items::OpeningStock>{};
    if (!file.Track.empty()) stored.Track = file.Track;
  }
  items::UpdateItem(tx, sector, std::move(stored));
  return Outcome::kUpdated;
}

Outcome importGroup(sqlite::WriteTx& tx, std::string_view sector, const GroupRow& row, bool update) {
  std::vector<std::string> levels = tidyLevels(row.Path);
  if (levels.empty()) throw core::InvalidError("Please type the group name");
  if (row.TaxBP && (*row.TaxBP < 0 || *row.TaxBP > 5000))
    throw core::InvalidError(core::Format("Tax must be between 0%% and 50%%"));
  std::optional<std::string> hsn;
  if (row.HSN) {
    hsn = core::ToUpper(core::TrimSpace(*row.HSN));
    if (hsn->size() > 20) throw core::InvalidError("HSN / item code is too long");
  }
  bool missing = false;
  std::string parent;
  for (const auto& name : levels) {
    auto id = tx.oneText(
        "SELECT id FROM item_groups WHERE sector = ? AND name = ? COLLATE NOCASE AND COALESCE(parent_id, '') = ?"
        " ORDER BY created_at LIMIT 1",
        sector, name, parent);
    if (!id) {
      missing = true;
      break;
    }
    parent = *id;
  }
  if (!missing && !update) return Outcome::kSkipped;
  std::string id = items::GroupByName(tx, sector, joinPath(levels));
  if (row.TaxBP || hsn) {
    if (row.TaxBP) tx.exec("UPDATE item_groups SET tax_bp = ? WHERE id = ?", *row.TaxBP, id);
    if (hsn) tx.exec("UPDATE item_groups SET hsn = ? WHERE id = ?", *hsn, id);
    tx.exec("UPDATE item_groups SET updated_at = ? WHERE id = ?", core::Timestamp(), id);
  }
  return missing ? Outcome::kCreated : Outcome::kUpdated;
}

std::optional<std::string> findParty(sqlite::Conn& tx, const accounts::Party& p) {
  if (!p.Mobile.empty()) {
    if (auto id = tx.oneText("SELECT id FROM parties INDEXED BY parties_mobile WHERE mobile = ? AND mobile <> '' LIMIT 1", p.Mobile)) return id;
    return tx.oneText(
        "SELECT id FROM parties INDEXED BY parties_name WHERE name = ? COLLATE NOCASE AND +mobile = ''"
        " ORDER BY created_at LIMIT 1", p.Name);
  }
  return tx.oneText(
      "SELECT id FROM parties INDEXED BY parties_name WHERE name = ? COLLATE NOCASE ORDER BY created_at LIMIT 1",
      p.Name);
}

Outcome importParty(sqlite::WriteTx& tx, const PartyRow& row, bool update) {
  accounts::Party p = row.Party;
  p.ID.clear();
  accounts::NormalizeParty(p, row.Indian);
  std::optional<std::string> id = findParty(tx, p);
  if (!id) {
    accounts::WriteParty(tx, p);
    return Outcome::kCreated;
  }
  if (!update) return Outcome::kSkipped;
  accounts::Party stored = accounts::GetParty(tx, *id);
  const Has& has = row.Supplied;
  stored.Name = p.Name;
  if (has.count("mobile")) stored.Mobile = p.Mobile;
  if (has.count("group")) stored.GroupID = p.GroupID;
  if (has.count("opening")) {
    stored.Opening = p.Opening;
    stored.OpeningDate = p.Opening != 0 ? p.OpeningDate : "";
  }
  if (has.count("attrs")) stored.Attrs = core::MergeObjects(stored.Attrs, p.Attrs);
  accounts::NormalizeParty(stored, row.Indian);
  accounts::WriteParty(tx, stored);
  return Outcome::kUpdated;
}

// The account group a typed group names: an id, a group's name or id by
// key form, or a common word; "indirect_expenses" for a blank.
std::string findAccountGroup(sqlite::Conn& tx, std::string_view typed) {
  std::string text = core::TrimSpace(typed);
  if (text.empty()) return "indirect_expenses";
  std::string key = HeadKey(text);
  for (const accounts::AccountGroup& g : accounts::AccountGroups(tx))
    if (g.ID == text || (!key.empty() && (HeadKey(g.Name) == key || HeadKey(g.ID) == key))) return g.ID;
  struct Alias {
    const char* group;
    std::vector<std::string_view> words;
  };
  static const Alias kAliases[] = {
      {"indirect_expenses", {"expense", "expenses", "kharch", "kharcha", "खर्च", "खर्चा", "مصروفات"}},
      {"indirect_incomes", {"income", "incomes", "आमदनी", "आय", "إيرادات"}},
      {"bank_accounts", {"bank", "bankaccount", "बैंक", "بنك"}},
      {"cash_in_hand", {"cash", "कैश", "नकद", "نقد"}},
      {"loans", {"loan", "loanliability", "लोन", "क़र्ज़", "قرض"}},
      {"fixed_assets", {"asset", "assets", "fixedasset"}},
      {"duties", {"tax", "taxes", "dutiestaxes"}},
      {"advances", {"advance", "advances", "loansadvances"}},
  };
  for (const Alias& a : kAliases)
    for (std::string_view w : a.words)
      if (key == w) return a.group;
  throw core::InvalidError(core::Format("No account group named “%s”", typed));
}

// Without a side given, an opening under a liability group is money owed.
void signRule(sqlite::Conn& tx, const AccountRow& row, accounts::Account& a) {
  if (row.Explicit || a.Opening == 0) return;
  if (tx.oneText("SELECT nature FROM account_groups WHERE id = ?", a.GroupID).value_or("") == "liability")
    a.Opening = -a.Opening;
}

Outcome importAccount(sqlite::WriteTx& tx, const AccountRow& row, bool update) {
  accounts::Account a = row.Account;
  a.ID.clear();
  a.GroupID = findAccountGroup(tx, row.Group);
  if (a.GroupID == "debtors" || a.GroupID == "creditors")
    throw core::InvalidError("Customers and suppliers go in the “Customers & suppliers” import");
  // The stored fields an import may keep or replace.
  static const core::FieldTable<accounts::Account> fields{
      core::Field("id", &accounts::Account::ID).column("id"),
      core::Field("name", &accounts::Account::Name).column("name"),
      core::Field("groupId", &accounts::Account::GroupID).column("group_id"),
      core::Field("opening", &accounts::Account::Opening).column("opening"),
      core::Field("openingDate", &accounts::Account::OpeningDate).column("opening_date"),
      core::Field("taxBp", &accounts::Account::TaxBP).column("tax_bp"),
      core::Field("payTo", &accounts::Account::PayTo).column("pay_to"),
  };
  static const std::string sql =
      "SELECT " + fields.Columns() + " FROM accounts WHERE name = ? COLLATE NOCASE ORDER BY created_at LIMIT 1";
  auto st = tx.query(sql, core::Tidy(a.Name));
  if (!st.next()) {
    signRule(tx, row, a);
    accounts::SaveAccount(tx, a);
    return Outcome::kCreated;
  }
  if (!update) return Outcome::kSkipped;
  accounts::Account stored;
  fields.ReadColumns(sqlite::StmtRow(st), stored);
  if (row.Supplied.count("group")) stored.GroupID = a.GroupID;
  if (row.Supplied.count("opening")) {
    stored.Opening = a.Opening;
    stored.OpeningDate = a.Opening != 0 ? a.OpeningDate : "";
    signRule(tx, row, stored);
  }
  accounts::SaveAccount(tx, stored);
  return Outcome::kUpdated;
}

}  // namespace

ImportResult ImportItems(sqlite::Db& writer, std::string_view sector, const std::vector<ItemRow>& rows,
                         const ImportOptions& o) {
  GroupIDs known;
  return importRows(
      writer, rows.size(), o,
      [&](sqlite::WriteTx& tx, std::size_t i) { return importItem(tx, sector, rows[i], o.Update, known); },
      [&](std::size_t i) { return rows[i].Row; }, [&](sqlite::WriteTx& tx) { items::ApplyGroups(tx, sector); },
      pauseBookkeeping);
}

ImportResult ImportGroups(sqlite::Db& writer, std::string_view sector, const std::vector<GroupRow>& rows,
                          const ImportOptions& o) {
  return importRows(
      writer, rows.size(), o, [&](sqlite::WriteTx& tx, std::size_t i) { return importGroup(tx, sector, rows[i], o.Update); },
      [&](std::size_t i) { return rows[i].Row; }, [&](sqlite::WriteTx& tx) { items::ApplyGroups(tx, sector); });
}

ImportResult ImportParties(sqlite::Db& writer, const std::vector<PartyRow>& rows, const ImportOptions& o) {
  return importRows(
      writer, rows.size(), o, [&](sqlite::WriteTx& tx, std::size_t i) { return importParty(tx, rows[i], o.Update); },
      [&](std::size_t i) { return rows[i].Row; }, nullptr);
}

ImportResult ImportAccounts(sqlite::Db& writer, const std::vector<AccountRow>& rows, const ImportOptions& o) {
  return importRows(
      writer, rows.size(), o, [&](sqlite::WriteTx& tx, std::size_t i) { return importAccount(tx, rows[i], o.Update); },
      [&](std::size_t i) { return rows[i].Row; }, nullptr);
}

}  // namespace zlm::imports
