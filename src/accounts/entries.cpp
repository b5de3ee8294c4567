#include "accounts/entries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "accounts/advances.h"
#include "accounts/chart.h"
#include "accounts/dues.h"
#include "accounts/postings.h"
#include "company/numbers.h"
#include "company/years.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/fmt.h"
#include "core/json.h"
#include "core/utf8.h"
#include "regions/regions.h"
#include "sqlite/trigram.h"

namespace zlm::accounts {

using core::InvalidError;
using sqlite::Conn;
using sqlite::Stmt;

namespace {

// The numbers of a voucher's own special lines, as the schema's
// entry_line_roles view names them: the GST on an advance received and the
// tax deducted at source.
constexpr int64_t kAdvanceTaxLine = 98;
constexpr int64_t kTDSLine = 99;

constexpr int64_t kMaxEntryAmount = 5'000'000'000'000;
constexpr std::size_t kMaxEntryLines = 50;

bool isPartyKey(std::string_view key) { return key.size() >= 2 && key.substr(0, 2) == "p:"; }

// Money in a message: whole units, a point and two digits of hundredths.
std::string entryMoney(int64_t m) {
  const char* sign = m < 0 ? "-" : "";
  const uint64_t a = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  return core::Format("%s%d.%02d", sign, static_cast<int64_t>(a / 100), static_cast<int64_t>(a % 100));
}

// The ledger-name rule in SQL over a key expression: the account's name, else
// the party's (its mobile when nameless), else ''.
std::string ledgerNameSql(const std::string& key) {
  return "COALESCE((SELECT a.name FROM accounts a WHERE a.id = " + key +
         "), (SELECT CASE WHEN p.name = '' THEN p.mobile ELSE p.name END FROM parties p WHERE substr(" + key +
         ", 1, 2) = 'p:' AND p.id = substr(" + key + ", 3)), '')";
}

struct EntryLedger {
  std::string name, group;
  bool party = false, money = false;
};

using GroupParents = std::map<std::string, std::string>;

GroupParents groupParents(Conn& q) {
  GroupParents out;
  for (const AccountGroup& g : AccountGroups(q)) out.emplace(g.ID, g.ParentID);
  return out;
}

// A ledger's name and group as a party (named by its mobile when it has no
// name) or an account gives them.
core::FieldTable<EntryLedger> entryLedgerFields(const char* name) {
  return {core::Field("name", &EntryLedger::name).column(name),
          core::Field("group", &EntryLedger::group).column("group_id")};
}

EntryLedger lookupLedger(Conn& q, const GroupParents& groups, const std::string& key) {
  EntryLedger r;
  if (isPartyKey(key)) {
    static const auto fields = entryLedgerFields("COALESCE(NULLIF(name, ''), mobile)");
    static const std::string sql = "SELECT " + fields.Columns() + " FROM parties WHERE id = ?";
    Stmt st = q.query(sql, std::string_view(key).substr(2));
    if (!st.next()) throw InvalidError("A party on this entry no longer exists");
    fields.ReadColumns(sqlite::StmtRow(st), r);
    r.party = true;
    return r;
  }
  static const auto fields = entryLedgerFields("name");
  static const std::string sql = "SELECT " + fields.Columns() + " FROM accounts WHERE id = ?";
  Stmt st = q.query(sql, key);
  if (!st.next()) throw InvalidError("An account on this entry no longer exists. Choose it again.");
  fields.ReadColumns(sqlite::StmtRow(st), r);
  std::string g = r.group;
  for (int i = 0; i < 20 && !g.empty(); ++i) {
    if (g == "cash_in_hand" || g == "bank_accounts") {
      r.money = true;
      break;
    }
    auto it = groups.find(g);
    if (it == groups.end()) break;
    g = it->second;
  }
  return r;
}

// The posting lines of a voucher with its party.
struct Posted {
  std::vector<PostLine> lines;  // the money line first when there is one
  std::string partyID;          // empty when the voucher names no party
  std::string partyName;
  bool hasMoney = false;
};

int64_t LineValue(const PostLine& l) { return l.Amount + (l.RCM ? 0 : l.Tax); }

Posted postEntry(Conn& q, const EntryInput& in) {
  const GroupParents groups = groupParents(q);
  const int64_t g = in.Kind == "receipt" ? -1 : 1;
  const bool journal = in.Kind == "journal", contra = in.Kind == "contra";
  const bool inclusive = in.PriceMode == "inclusive";
  Posted p;
  if (!in.Money.empty()) {
    EntryLedger m = lookupLedger(q, groups, in.Money);
    if (!m.money && (!m.party || contra))
      throw InvalidError(core::Format("“%s” is not a cash or bank account", m.name));
    if (m.party) {
      p.partyID = in.Money.substr(2);
      p.partyName = m.name;
    }
    p.lines.push_back(PostLine{in.Money, 0, 0, 0, false, "", false});
    p.hasMoney = true;
  }
  int64_t h = 0;
  for (const EntryLineInput& l : in.Lines) {
    EntryLedger ref = lookupLedger(q, groups, l.Account);
    if (l.Account == in.Money) throw InvalidError(core::Format("“%s” cannot be on both sides of the entry", ref.name));
    if (contra && !ref.money)
      throw InvalidError(
          core::Format("Contra moves money between cash and bank; “%s” is not a cash or bank account", ref.name));
    if (l.TaxBP > 0 && (ref.party || ref.money))
      throw InvalidError(core::Format("Tax goes on the expense, income or asset head, not on “%s”", ref.name));
    if (ref.party && p.partyID.empty()) {
      p.partyID = l.Account.substr(2);
      p.partyName = ref.name;
    }
    const int64_t typed = journal ? l.Amount : l.Amount * g;
    const int64_t sign = typed < 0 ? -1 : 1;
    int64_t v = typed < 0 ? -typed : typed, w = 0;
    const int64_t r = l.TaxBP;
    if (r > 0) {
      if (inclusive && !l.RCM) {
        w = (v * r + (r + 10000) / 2) / (r + 10000);
        v -= w;
      } else {
        w = (v * r + 5000) / 10000;
      }
    }
    PostLine pl{l.Account, sign * v, r, sign * w, l.NoCredit && sign * w > 0, l.Note, l.RCM};
    h += LineValue(pl);
    p.lines.push_back(std::move(pl));
  }
  if (journal) {
    if (h != 0) {
      int64_t debit = 0, credit = 0;
      for (const PostLine& l : p.lines) {
        const int64_t v = LineValue(l);
        if (v >= 1)
          debit += v;
        else
          credit -= v;
      }
      throw InvalidError(
          core::Format("Debit (%s) and credit (%s) must be equal", entryMoney(debit), entryMoney(credit)));
    }
    return p;
  }
  if (in.TDS > 0) {
    if (in.TDS >= g * h)
      throw InvalidError(
          core::Format("TDS (%s) must be less than the amount (%s)", entryMoney(in.TDS), entryMoney(g * h)));
    p.lines.push_back(
        PostLine{in.Kind == "receipt" ? "tds_receivable" : "tds_payable", -g * in.TDS, 0, 0, false, "", false});
    h -= g * in.TDS;
  }
  if (p.hasMoney) p.lines.front().Amount = -h;
  return p;
}

std::string attrText(const core::Json& attrs, const char* key) {
  auto it = attrs.find(key);
  return it != attrs.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The place of supply a party's details give: "96" abroad; its state when it
// is trusted (trustState, or the party has a GSTIN that names a state); else
// the state of its GSTIN; else the shop's state.
std::string entryPlace(const std::string& shopState, bool trustState, const core::Json& attrs) {
  const std::string country = core::ToUpper(core::TrimSpace(attrText(attrs, "country")));
  if (!country.empty() && country != "IN") return "96";
  const regions::Region* found = regions::Find("IN", core::TrimSpace(attrText(attrs, "state")));
  const std::string fromTaxID = regions::GSTINState(attrText(attrs, "taxId"));
  if (found && (trustState || !fromTaxID.empty())) return found->Code;
  if (!found && !fromTaxID.empty()) return fromTaxID;
  return shopState;
}

int64_t gstSplit(Conn& q, const EntryContext& ctx, const EntryInput& in, const std::string& partyID) {
  bool taxed = in.AdvBP > 0;
  for (const EntryLineInput& l : in.Lines) taxed = taxed || l.TaxBP > 0;
  if (!taxed || ctx.Country != "IN" || ctx.TaxSystem != "gst") return 0;
  if (in.Place == "inter") return 2;
  if (in.Place == "local") return 1;
  if (!partyID.empty()) {
    core::Json attrs = core::Json::object();
    if (auto text = q.oneText("SELECT attrs FROM parties WHERE id = ?", partyID)) {
      core::Json j = core::Json::parse(*text, nullptr, false);
      if (j.is_object()) attrs = std::move(j);
    }
    // Tax paid follows the supplier's own state. An advance received is
    // supplied at the party's state, where the returns report it, so a
    // customer of another state pays it as IGST; other tax charged follows
    // the buyer's state only as its GSTIN proves it.
    const bool advance = in.Kind == "receipt" && in.AdvBP > 0;
    const std::string place = entryPlace(ctx.ShopState, in.Kind != "receipt" || advance, attrs);
    if (place == "96" || (!place.empty() && !ctx.ShopState.empty() && place != ctx.ShopState)) return 2;
  }
  return 1;
}

void writeEntryLines(sqlite::WriteTx& tx, const std::string& id, const Posted& p, const EntryInput& in) {
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    const PostLine& l = p.lines[i];
    int64_t ln = static_cast<int64_t>(i) + (p.hasMoney ? 0 : 1);
    if (in.TDS > 0 && i + 1 == p.lines.size()) ln = kTDSLine;
    tx.exec(
        "INSERT INTO entry_lines (entry_id, ln, account, amount, tax_bp, tax, itc, note, rcm) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, ln, l.Account, l.Amount, l.TaxBP, l.Tax, l.NoCredit ? 0 : 1, l.Note, l.RCM ? 1 : 0);
  }
  // An account remembers the rate and reverse charge of its latest payment or
  // receipt line, for the next voucher typed on it.
  if (in.Kind != "payment" && in.Kind != "receipt") return;
  for (const EntryLineInput& l : in.Lines)
    if (!isPartyKey(l.Account))
      tx.exec("UPDATE accounts SET tax_bp = ?, rcm = ? WHERE id = ?", l.TaxBP, l.RCM ? 1 : 0, l.Account);
}

void writeAdvance(sqlite::WriteTx& tx, const std::string& id, const Posted& p, const EntryInput& in) {
  const int64_t a = in.AdvBP;
  if (a > 0 && p.partyID.empty()) throw InvalidError("Choose the party the advance came from");
  int64_t c = 0, d = 0;
  if (a > 0) {
    const std::string key = "p:" + p.partyID;
    for (const PostLine& l : p.lines)
      if (l.Account == key && l.Amount < 0) c -= l.Amount;
    c -= tx.oneInt("SELECT COALESCE(SUM(amount), 0) FROM entry_bills WHERE entry_id = ?", id).value_or(0);
  }
  if (c > 0) {
    d = static_cast<int64_t>((static_cast<__int128>(c) * a + (a + 10000) / 2) / (a + 10000));
    c -= d;
  } else {
    c = 0;
  }
  if (d > 0)
    tx.exec(
        "INSERT INTO entry_lines (entry_id, ln, account, amount, tax_bp, tax, itc, note, rcm) "
        "VALUES (?, ?, 'gst_advance', ?, ?, ?, 1, '', 0)",
        id, kAdvanceTaxLine, d, a, -d);
  else
    c = 0;
  tx.exec("UPDATE entries SET adv_bp = ?, adv_value = ? WHERE id = ?", a, c, id);
  RematchAdvances(tx, p.partyID);
}

// The voucher's total: its debit side, the heads plus their tax before TDS.
int64_t entryTotal(const Posted& p) {
  int64_t t = 0;
  for (const PostLine& l : p.lines)
    if (LineValue(l) > 0) t += LineValue(l);
  return t;
}

std::optional<std::string> partyOrNull(const std::string& id) {
  return id.empty() ? std::nullopt : std::optional<std::string>(id);
}

std::string likePattern(std::string_view text) {
  std::string out = "%";
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out + "%";
}

// A head line of a voucher and the columns of `l` (an entry_lines row) it is
// read from.
const core::FieldTable<EntryLine>& entryLineFields() {
  using core::Field;
  using R = EntryLine;
  static const core::FieldTable<R> table{
      Field("ln", &R::Ln).column("l.ln"),
      Field("account", &R::Account).column("l.account"),
      Field("name", &R::Name).column(ledgerNameSql("l.account")),
      Field("groupId", &R::GroupID)
          .column(
              "COALESCE((SELECT a.group_id FROM accounts a WHERE a.id = l.account), (SELECT p.group_id FROM parties p "
              "WHERE substr(l.account, 1, 2) = 'p:' AND p.id = substr(l.account, 3)), '')"),
      Field("amount", &R::Amount).column("l.amount"),
      Field("taxBp", &R::TaxBP).column("l.tax_bp"),
      Field("tax", &R::Tax).column("l.tax"),
      Field("noCredit", &R::NoCredit).column("l.itc = 0"),
      Field("note", &R::Note).column("l.note"),
      Field("rcm", &R::RCM).column("l.rcm"),
  };
  return table;
}

const core::FieldTable<EntryBill>& entryBillFields() {
  using core::Field;
  using R = EntryBill;
  static const core::FieldTable<R> table{
      Field("saleId", &R::SaleID),
      Field("amount", &R::Amount),
      Field("no", &R::No).omitEmpty(),
      Field("date", &R::Date).omitEmpty(),
  };
  return table;
}

// A voucher's answer and the columns of `e` (an entries row) it is read from;
// its tax is the sum of its head lines' taxes, worked out as they are read.
const core::FieldTable<Entry>& entryFields() {
  using core::Field;
  using R = Entry;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("e.id"),
      Field("kind", &R::Kind).column("e.kind"),
      Field("series", &R::Series).column("e.series"),
      Field("no", &R::No).column("e.no"),
      Field("date", &R::Date).column("e.date"),
      Field("money", &R::Money).column("e.money"),
      Field("moneyName", &R::MoneyName).column(ledgerNameSql("e.money")),
      Field("partyId", &R::PartyID).column("COALESCE(e.party_id, '')"),
      Field("partyName", &R::PartyName).column("e.party_name"),
      Field("ref", &R::Ref).column("e.ref"),
      Field("narration", &R::Narration).column("e.narration"),
      Field("priceMode", &R::PriceMode).column("e.price_mode"),
      Field("total", &R::Total).column("e.total"),
      Field("tax", &R::Tax),
      Field("gstSplit", &R::GSTSplit).column("e.gst_split"),
      Field("tds", &R::TDS).column("e.tds"),
      Field("createdAt", &R::CreatedAt).column("e.created_at"),
      Field("editedAt", &R::EditedAt).column("e.edited_at"),
      Field("lines", &R::Lines, entryLineFields()),
      Field("bills", &R::Bills, entryBillFields()),
      Field("userName", &R::UserName).column("e.user_name"),
      Field("words", &R::Words).omitEmpty(),
      Field("advBp", &R::AdvBP).column("e.adv_bp"),
      Field("advValue", &R::AdvValue).column("e.adv_value"),
      Field("advTax", &R::AdvTax)
          .column("COALESCE((SELECT -l.tax FROM advance_tax_lines l WHERE l.entry_id = e.id), 0)"),
      Field("advUsed", &R::AdvUsed)
          .column("COALESCE((SELECT SUM(a.taxable) FROM adv_adjust a WHERE a.entry_id = e.id), 0)"),
  };
  return table;
}

// A row of the voucher list: `e` with `h`, its first head line (if any).
const core::FieldTable<EntrySummary>& entrySummaryFields() {
  using core::Field;
  using R = EntrySummary;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("e.id"),
      Field("kind", &R::Kind).column("e.kind"),
      Field("series", &R::Series).column("e.series"),
      Field("no", &R::No).column("e.no"),
      Field("date", &R::Date).column("e.date"),
      Field("money", &R::Money).column("e.money"),
      Field("moneyName", &R::MoneyName).column(ledgerNameSql("e.money")),
      Field("head", &R::Head).column("CASE WHEN h.account IS NULL THEN '' ELSE " + ledgerNameSql("h.account") + " END"),
      Field("headId", &R::HeadID).column("COALESCE(h.account, '')"),
      Field("heads", &R::Heads)
          .column("(SELECT count(*) FROM typed_entry_lines c WHERE c.entry_id = e.id)"),
      Field("partyName", &R::PartyName).column("e.party_name"),
      Field("ref", &R::Ref).column("e.ref"),
      Field("narration", &R::Narration).column("e.narration"),
      Field("total", &R::Total).column("e.total"),
      Field("tax", &R::Tax)
          .column("(SELECT COALESCE(SUM(abs(t.tax)), 0) FROM entry_lines t WHERE t.entry_id = e.id)"),
      Field("createdAt", &R::CreatedAt).column("e.created_at"),
      Field("editedAt", &R::EditedAt).column("e.edited_at"),
  };
  return table;
}

}  // namespace

void EntryLineInput::read(const core::JsonIn& in) {
  in.get("account", Account);
  in.get("amount", Amount);
  in.get("taxBp", TaxBP);
  in.get("noCredit", NoCredit);
  in.get("note", Note);
  in.get("rcm", RCM);
}

void EntryBill::read(const core::JsonIn& in) {
  in.get("saleId", SaleID);
  in.get("amount", Amount);
}

void EntryInput::read(const core::JsonIn& in) {
  in.get("id", ID);
  in.get("kind", Kind);
  in.get("date", Date);
  in.get("money", Money);
  in.get("ref", Ref);
  in.get("narration", Narration);
  in.get("priceMode", PriceMode);
  in.get("place", Place);
  in.get("tds", TDS);
  in.get("device", Device);
  in.get("lines", Lines);
  in.get("mode", Mode);
  if (in.find("bills")) {
    std::vector<EntryBill> bills;
    in.get("bills", bills);
    Bills = std::move(bills);
  }
  in.get("advBp", AdvBP);
}

void MoneyOfMode(Conn& q, EntryInput& in) {
  if (in.Mode.empty()) return;
  if (in.Mode == "cash") {
    in.Money = "cash";
  } else if (in.Mode == "upi" || in.Mode == "card") {
    in.Money = MoneyLedger(q, in.Mode);
  } else {
    throw InvalidError("Choose how the money was paid");
  }
}

void NormalizeEntry(EntryInput& in, const EntryContext& ctx, std::string_view today) {
  in.ID = core::TrimSpace(in.ID);
  const std::size_t idLetters = core::LetterCount(in.ID);
  if (idLetters < 16 || idLetters > 64) throw InvalidError("Entry id is missing. Please reload the page.");
  const std::string& k = in.Kind;
  if (k != "payment" && k != "receipt" && k != "contra" && k != "journal")
    throw InvalidError("Choose Payment, Receipt, Contra or Journal");
  if (in.Date.empty()) in.Date = std::string(today);
  if (!core::IsDate(in.Date)) throw InvalidError("Date is not valid");
  in.Ref = core::Tidy(in.Ref);
  in.Narration = core::TrimSpace(in.Narration);
  in.Money = core::TrimSpace(in.Money);
  if (core::LetterCount(in.Ref) > 40) throw InvalidError("Bill / reference number is too long");
  if (core::LetterCount(in.Narration) > 300) throw InvalidError("Narration is too long (max 300 letters)");
  if (in.PriceMode.empty()) in.PriceMode = "inclusive";
  if (in.PriceMode != "inclusive" && in.PriceMode != "exclusive")
    throw InvalidError("Choose whether the amount includes tax or not");
  if (!in.Place.empty() && in.Place != "local" && in.Place != "inter")
    throw InvalidError("Choose within the state (CGST + SGST) or another state (IGST)");
  if (in.TDS < 0) throw InvalidError("TDS cannot be negative");
  if (in.TDS > 0 && (k == "contra" || k == "journal"))
    throw InvalidError("TDS is kept back only on a payment or a receipt");
  if (k == "journal") {
    in.Money.clear();
    if (in.Lines.size() < 2) throw InvalidError("A journal needs at least one debit and one credit line");
  } else if (in.Money.empty()) {
    throw InvalidError(k == "receipt" ? "Choose where the money came in (Cash, Bank...)"
                                      : "Choose where the money was paid from (Cash, Bank...)");
  }
  std::vector<EntryLineInput> kept;
  for (EntryLineInput l : in.Lines) {
    l.Account = core::TrimSpace(l.Account);
    l.Note = core::Tidy(l.Note);
    if (l.Account.empty() && l.Amount == 0) continue;
    if (l.Account.empty()) throw InvalidError("Choose the account for every amount");
    if (l.Amount == 0) throw InvalidError("Type the amount for every account");
    if (l.Amount < 0 && k != "journal") throw InvalidError("Amount cannot be negative");
    if (l.Amount > kMaxEntryAmount || l.Amount < -kMaxEntryAmount) throw InvalidError("Amount is too large");
    if (l.TaxBP < 0 || l.TaxBP > 10000) throw InvalidError("Tax rate must be between 0 and 100%");
    if (core::LetterCount(l.Note) > 120) throw InvalidError("Line note is too long");
    if (ctx.TaxSystem == "none" || k == "contra") l.TaxBP = 0;
    l.RCM = l.RCM && l.TaxBP > 0 && k != "receipt" && l.Amount > 0;
    kept.push_back(std::move(l));
  }
  if (in.AdvBP < 0 || in.AdvBP > 10000) throw InvalidError("Tax rate must be between 0 and 100%");
  if (k != "receipt" || ctx.TaxSystem == "none") in.AdvBP = 0;
  if (kept.empty()) throw InvalidError("Type at least one amount");
  if (kept.size() > kMaxEntryLines) throw InvalidError("An entry can have at most 50 lines");
  in.Lines = std::move(kept);
  in.Device = core::TrimSpace(in.Device);
  if (in.Device.size() > 60) in.Device.resize(60);
}

Entry SaveEntry(sqlite::WriteTx& tx, const EntryContext& ctx, EntryInput& in) {
  if (auto stored = tx.oneText("SELECT kind FROM entries WHERE id = ?", in.ID)) {
    // A resent voucher answers the one saved; an id reused by another kind of
    // voucher is a mistake the client must hear about.
    if (*stored != in.Kind)
      throw core::ConflictError("id_used", "This entry id is already used by another entry. Please reload the page.");
    return GetEntry(tx, in.ID);
  }
  Posted p = postEntry(tx, in);
  const int64_t split = gstSplit(tx, ctx, in, p.partyID);
  const std::string series = company::EntrySeriesOn(tx, in.Kind, in.Date);
  const int64_t no = company::NextCounter(tx, "entry:" + series);
  tx.exec(
      "INSERT INTO entries (id, kind, series, no, date, money, party_id, party_name, ref, narration, price_mode, "
      "total, device, created_at, user_name, gst_split, tds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?)",
      in.ID, in.Kind, series, no, in.Date, in.Money, partyOrNull(p.partyID), p.partyName, in.Ref, in.Narration,
      in.PriceMode, entryTotal(p), in.Device, core::Timestamp(), in.UserName, split, in.TDS);
  writeEntryLines(tx, in.ID, p, in);
  if (in.Bills) LinkBills(tx, p.partyID, p.lines, in);
  writeAdvance(tx, in.ID, p, in);
  return GetEntry(tx, in.ID);
}

namespace {

// What a stored entry keeps through an edit, or checks it against.
struct StoredEntry {
  std::string Kind, Party, Series;
  int64_t No = 0;
  std::string Date;
};

const core::FieldTable<StoredEntry>& storedEntryFields() {
  using core::Field;
  static const core::FieldTable<StoredEntry> table{
      Field("kind", &StoredEntry::Kind).column("kind"),
      Field("party", &StoredEntry::Party).column("COALESCE(party_id, '')"),
      Field("series", &StoredEntry::Series).column("series"),
      Field("no", &StoredEntry::No).column("no"),
      Field("date", &StoredEntry::Date).column("date"),
  };
  return table;
}

}  // namespace

Entry UpdateEntry(sqlite::WriteTx& tx, const EntryContext& ctx, EntryInput& in) {
  StoredEntry stored;
  {
    static const std::string sql = "SELECT " + storedEntryFields().Columns() + " FROM entries WHERE id = ?";
    Stmt st = tx.query(sql, in.ID);
    if (!st.next()) throw core::NotFoundError();
    storedEntryFields().ReadColumns(sqlite::StmtRow(st), stored);
  }
  const std::string &kind = stored.Kind, &oldParty = stored.Party, &series = stored.Series, &date = stored.Date;
  const int64_t no = stored.No;
  if (in.Kind != kind) throw InvalidError("A saved entry cannot be changed to another type");
  const std::map<std::string, std::string> current = company::CurrentEntrySeries(tx);
  auto cur = current.find(kind);
  company::MovesYear(
      tx, core::Format("%s-%d", series, no), series,
      [&](const company::BookYear& y) {
        auto it = y.Entries.find(kind);
        return it != y.Entries.end() ? it->second : std::string();
      },
      date, in.Date, cur != current.end() ? cur->second : std::string());
  std::vector<EntryBill> old = UnlinkBills(tx, in.ID);
  Posted p = postEntry(tx, in);
  const int64_t split = gstSplit(tx, ctx, in, p.partyID);
  tx.exec("DELETE FROM entry_lines WHERE entry_id = ?", in.ID);
  tx.exec(
      "UPDATE entries SET date = ?, money = ?, party_id = ?, party_name = ?, ref = ?, narration = ?, price_mode = ?, "
      "total = ?, edited_at = ?, gst_split = ?, tds = ? WHERE id = ?",
      in.Date, in.Money, partyOrNull(p.partyID), p.partyName, in.Ref, in.Narration, in.PriceMode, entryTotal(p),
      core::Timestamp(), split, in.TDS, in.ID);
  writeEntryLines(tx, in.ID, p, in);
  if (in.Bills)
    LinkBills(tx, p.partyID, p.lines, in);
  else
    KeepBills(tx, p.partyID, oldParty, in, p.lines, std::move(old));
  writeAdvance(tx, in.ID, p, in);
  if (!oldParty.empty() && oldParty != p.partyID) RematchAdvances(tx, oldParty);
  return GetEntry(tx, in.ID);
}

void DeleteEntry(sqlite::WriteTx& tx, std::string_view id) {
  const std::string party = tx.oneText("SELECT COALESCE(party_id, '') FROM entries WHERE id = ?", id).value_or("");
  UnlinkBills(tx, id);
  tx.exec("DELETE FROM entry_lines WHERE entry_id = ?", id);
  tx.exec("DELETE FROM adv_adjust WHERE entry_id = ?", id);
  if (tx.exec("DELETE FROM entries WHERE id = ?", id) == 0) throw core::NotFoundError();
  RematchAdvances(tx, party);
}

Entry GetEntry(Conn& q, std::string_view id) {
  static const std::string head = "SELECT " + entryFields().Columns() + " FROM entries e WHERE e.id = ?";
  static const std::string lines = "SELECT " + entryLineFields().Columns() +
                                   " FROM typed_entry_lines l WHERE l.entry_id = ? ORDER BY l.ln";
  Entry e;
  {
    Stmt st = q.query(head, id);
    if (!st.next()) throw core::NotFoundError();
    entryFields().ReadColumns(sqlite::StmtRow(st), e);
  }
  Stmt st = q.query(lines, id);
  while (st.next()) {
    EntryLine& l = e.Lines.emplace_back();
    entryLineFields().ReadColumns(sqlite::StmtRow(st), l);
    e.Tax += std::llabs(l.Tax);
  }
  e.Bills = EntryBillsOf(q, id);
  return e;
}

namespace {

// Past this many vouchers that can hold the text, reading each and sorting
// them costs more than reading the list newest first until the page is full,
// which with so many found stops soon.
constexpr int64_t kFewSearched = 2000;

// The row numbers of the vouchers that can hold text (the list's own terms,
// like its LIKE pattern and n its number, still test each), as a JSON array:
// those whose own texts hold every trigram of it that few vouchers hold
// (every trigram when none is so rare), those with a line on a ledger whose
// name holds it, and those of its number. Nothing when the
// index cannot look the text up or more than kFewSearched are found; each
// source is read only that far.
std::optional<std::string> searchedEntryRows(Conn& q, const std::string& text, const std::string& like,
                                             std::optional<int64_t> n) {
  const std::vector<std::string> terms = sqlite::TrigramTerms(text, true);
  if (terms.empty()) return std::nullopt;
  std::vector<int64_t> rows;
  const auto take = [&](Stmt st) {
    int64_t read = 0;
    while (st.next() && ++read <= kFewSearched) rows.push_back(st.int64(0));
    return read <= kFewSearched;
  };
  // The trigrams few vouchers hold, when any do: the others narrow little
  // (sqlite::RareTrigramRows).
  if (const auto texts = sqlite::RareTrigramRows(q, "entry_words", terms, kFewSearched)) {
    take(q.query("SELECT y.rowid FROM entry_texts t JOIN entries y ON y.id = t.entry_id "
                 "WHERE t.n IN (SELECT value FROM json_each(?))",
                 core::DumpJson(core::Json(*texts))));
  } else if (!take(q.query("SELECT y.rowid FROM entry_words w JOIN entry_texts t ON t.n = w.rowid JOIN entries y ON "
                           "y.id = t.entry_id WHERE entry_words MATCH ? LIMIT ?",
                           sqlite::TrigramQuery(text), kFewSearched + 1))) {
    return std::nullopt;
  }
  if (!take(q.query("SELECT y.rowid FROM entry_lines x JOIN entries y ON y.id = x.entry_id WHERE x.account IN "
                    "(SELECT a.id FROM accounts a WHERE a.name LIKE +? ESCAPE '\\') LIMIT ?",
                    like, kFewSearched + 1)))
    return std::nullopt;
  if (n && !take(q.query("SELECT rowid FROM entries WHERE no = ? LIMIT ?", *n, kFewSearched + 1))) return std::nullopt;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.size() > static_cast<std::size_t>(kFewSearched)) return std::nullopt;
  return core::DumpJson(core::Json(rows));
}

}  // namespace

std::vector<EntrySummary> ListEntries(Conn& q, const EntryFilter& f) {
  // The vouchers of the page are chosen first by their row alone, and only
  // those are read in full: a search may find hundreds, each of whose
  // ledger names, line counts and taxes would be read only to be sorted away.
  std::string sql = "SELECT e.rowid AS r FROM entries e WHERE 1";
  struct Arg {
    std::string text;
    std::optional<int64_t> number;
  };
  std::vector<Arg> args;
  if (!f.Kind.empty()) {
    sql += " AND e.kind = ?";
    args.push_back({f.Kind, std::nullopt});
  }
  const std::string text = core::TrimSpace(f.Q);
  if (!text.empty()) {
    const std::string like = likePattern(text);
    // Each pattern as +? (the same text): a LIKE whose pattern is a bare
    // bound value makes SQLite prepare the statement again at every bind.
    sql +=
        " AND (e.party_name LIKE +? ESCAPE '\\' OR e.ref LIKE +? ESCAPE '\\' OR e.narration LIKE +? ESCAPE '\\' "
        "OR (e.series || '-' || e.no) LIKE +? ESCAPE '\\'";
    for (int i = 0; i < 4; ++i) args.push_back({like, std::nullopt});
    // A voucher's lines are read for their ledgers' names only when some
    // ledger's name holds the text: most texts typed are a party's or a
    // number, which no ledger's name holds, and reading each found voucher's
    // lines to learn so is the dearest test of the list.
    if (q.oneInt("SELECT EXISTS (SELECT 1 FROM accounts WHERE name LIKE +? ESCAPE '\\')", like).value_or(1) != 0) {
      sql +=
          " OR EXISTS (SELECT 1 FROM entry_lines x JOIN accounts a ON a.id = x.account WHERE x.entry_id = e.id AND "
          "a.name LIKE +? ESCAPE '\\')";
      args.push_back({like, std::nullopt});
    }
    std::string_view digits = text;
    while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    std::optional<int64_t> n = core::ParseInt(digits);
    if (n) {
      sql += " OR e.no = ?";
      args.push_back({"", n});
    }
    sql += ")";
    // The terms above decide each voucher; when the indexes give few that
    // can pass them, only those are read.
    if (const auto rows = searchedEntryRows(q, text, like, n)) {
      sql += " AND e.rowid IN (SELECT value FROM json_each(?))";
      args.push_back({*rows, std::nullopt});
    }
  }
  if (!f.From.empty()) {
    sql += " AND e.date >= ?";
    args.push_back({f.From, std::nullopt});
  }
  if (!f.To.empty()) {
    sql += " AND e.date <= ?";
    args.push_back({f.To, std::nullopt});
  }
  int64_t limit = f.Limit;
  if (!f.From.empty() || !f.To.empty() || f.All) {
    if (f.All || limit < 1 || limit > 5000) limit = 5000;
  } else if (limit < 1 || limit > 500) {
    limit = 60;
  }
  // Vouchers of the same date and time newest row first, as the date index
  // read backwards lists them.
  static const std::string order = " ORDER BY e.date DESC, e.created_at DESC, e.rowid DESC";
  sql = "SELECT " + entrySummaryFields().Columns() + " FROM (" + sql + order +
        " LIMIT ?) k JOIN entries e ON e.rowid = k.r LEFT JOIN entry_lines h ON h.entry_id = e.id AND h.ln = 1" +
        order;
  Stmt st = q.query(sql);
  int at = 1;
  for (const Arg& a : args) {
    if (a.number)
      st.bind(at++, *a.number);
    else
      st.bind(at++, a.text);
  }
  st.bind(at, limit);
  std::vector<EntrySummary> out;
  while (st.next()) entrySummaryFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

core::Json EntryJson(const Entry& e) {
  core::Json j;
  entryFields().Write(e, j);
  return j;
}

std::string EntrySummariesText(const std::vector<EntrySummary>& rows) { return entrySummaryFields().ListText(rows); }

}  // namespace zlm::accounts
