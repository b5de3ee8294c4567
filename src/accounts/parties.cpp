/*
 * Turns what a user types about a party into stored rows and reads parties back with their
 * balance, in lists, totals and a history of bills. A full save runs NormalizeParty first, then
 * WriteParty, which relies on the tidied mobile, group and opening; UpsertParty is the shorter
 * path that finds a party by id or mobile, or adds one. Reads of whole parties share partyRead for
 * the SQL and scanParty for the row, so balances agree between them. Field tables supply the
 * SELECT columns, the row reading and the JSON, which keeps the three in step.
 */
#include "accounts/parties.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/json.h"
#include "core/random.h"
#include "core/utf8.h"
#include "sqlite/exact_sum.h"
#include "sqlite/trigram.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "core/fmt.h"

namespace zlm::accounts {
namespace {

// The first code point of each run of ten decimal digits outside ASCII that
// phones are typed in (Arabic-Indic, Indic scripts, Thai, Lao, Tibetan,
// Myanmar, full width).
constexpr int32_t kDigitZeros[] = {0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66,
                                   0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20,
                                   0x1040, 0x17E0, 0x1810, 0xFF10};

// Gives the value 0 to 9 of a decimal digit in one of the listed scripts, or -1 for any other code
// point. Each table entry is the zero of a run, so 0x0969 less 0x0966 gives 3.
int digitOf(int32_t cp) {
  if (cp >= '0' && cp <= '9') return cp - '0';
  for (int32_t zero : kDigitZeros)
    if (cp >= zero && cp < zero + 10) return cp - zero;
  return -1;
}

}  // namespace

// Keeps only the digits, as ASCII, then drops a leading 91 or 0 when the length shows it is a
// prefix. "+91 90000 00000" gives twelve digits and becomes "9000000000"; "090000 00000" gives
// eleven and becomes the same. Other lengths come back whole, and text without digits gives "", so
// the caller must check the length.
std::string NormalizeMobile(std::string_view phone) {
  std::string digits;
  for (std::size_t i = 0; i < phone.size();) {
    int32_t cp = 0;
    std::size_t n = core::DecodeRune(phone, i, cp);
    // A step of at least one byte keeps the loop moving when nothing could be decoded.
    if (n == 0) n = 1;
    i += n;
    int d = digitOf(cp);
    if (d >= 0) digits.push_back(static_cast<char>('0' + d));
  }
  // The length is tested with the prefix because a ten-digit number may itself begin with 91 and
  // must stay whole.
  if (digits.size() == 12 && digits.starts_with("91")) return digits.substr(2);
  if (digits.size() == 11 && digits.starts_with("0")) return digits.substr(1);
  return digits;
}

std::optional<std::string> PartyAttrs(sqlite::Conn& q, std::string_view id) {
  return q.oneText("SELECT attrs FROM parties WHERE id = ?", id);
}

// Tries the id first, then the mobile, and only then adds a party. The group is used just for a
// new row: a party that is found keeps its group, mobile and opening, and only its name and
// details change. Returns the party's id, or nothing when the typed party is not to be kept.
std::optional<std::string> UpsertParty(sqlite::WriteTx& tx, std::string_view group, const PartyTyped& p) {
  std::string now = core::Timestamp();
  auto update = [&](const std::string& id, const std::string& stored) {
    // Typed details are merged with the stored ones instead of replacing the text, so both have to
    // be read before the write. Blank typed details count as an empty object.
    std::string attrs = core::MergeObjects(stored, p.Attrs.empty() ? "{}" : p.Attrs);
    // A blank typed name leaves the stored one alone. The numbered parameters let the name be
    // bound once though it is used twice.
    tx.exec(
        "UPDATE parties SET name = CASE WHEN ?2 = '' THEN name ELSE ?2 END, attrs = ?3, "
        "updated_at = ?4 WHERE id = ?1",
        id, p.Name, attrs, now);
    return id;
  };
  if (!p.ID.empty()) {
    std::optional<std::string> stored = PartyAttrs(tx, p.ID);
    // An id that finds no row is an error and does not fall through to the mobile, which could
    // attach the details to another party.
    if (!stored) throw core::InvalidError("This party was removed. Please choose the party again.");
    return update(p.ID, *stored);
  }
  if (!p.Mobile.empty()) {
    // "mobile <> ''" lets the planner use the index of known mobile numbers.
    static const core::FieldTable<Party> known{
        core::Field("id", &Party::ID).column("id"),
        core::Field("attrs", &Party::Attrs).column("attrs"),
    };
    // If several rows share the mobile, the earliest created wins, with the id breaking ties, so
    // repeated calls pick the same party.
    static const std::string sql =
        "SELECT " + known.Columns() + " FROM parties WHERE mobile = ? AND mobile <> '' ORDER BY created_at, id LIMIT 1";
    // The mobile is compared exactly as given, so it must already be in the form NormalizeMobile
    // returns to match rows saved through NormalizeParty.
    sqlite::Stmt st = tx.query(sql, p.Mobile);
    if (st.next()) {
      Party found;
      known.ReadColumns(sqlite::StmtRow(st), found);
      return update(found.ID, found.Attrs);
    }
  } else if (!p.Keep || p.Name.empty()) {
    // Without a mobile, a party is added only when Keep is set and there is a name. With a mobile,
    // Keep is not looked at and the name may be blank.
    return std::nullopt;
  }
  std::string id = core::NewID();
  tx.exec(
      "INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at, group_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, p.Name, p.Mobile, core::ObjectOrEmpty(p.Attrs), now, now, group);
  return id;
}

// The ledger key of a party. kEntriesSql builds the same "p:" prefix in SQL to find the party's
// entry lines, so the two must change together.
std::string PartyKey(std::string_view id) { return "p:" + std::string(id); }

namespace {

// Declared ahead because partyRead needs the columns before the table's definition further down.
// The table is built on first call, so the order of definitions does not matter.
const core::FieldTable<Party>& partyFields();

// The two parts of a party's balance beyond its opening, what its bills and
// its money entries move, as kept (party_balances "b"): a party without a
// row has neither; a kept sum that passed the 64-bit range (a real number)
// is summed exactly from the party's own bills or lines instead.
constexpr const char* kBillsSql =
    "CASE WHEN b.bills IS NULL THEN 0 WHEN typeof(b.bills) = 'integer' THEN b.bills ELSE (SELECT exact_sum(m.amount) "
    "FROM party_bill_moves m WHERE m.party_id = p.id) END";
constexpr const char* kEntriesSql =
    "CASE WHEN b.entries IS NULL THEN 0 WHEN typeof(b.entries) = 'integer' THEN b.entries ELSE (SELECT "
    "exact_sum(l.amount) FROM entry_lines l WHERE l.account = 'p:' || p.id) END";

// The two sums are read apart and added in scanParty, since adding them in SQL could pass the
// 64-bit range and turn into an inexact real number.
struct PartyMoveSums {
  int64_t Bills = 0, Entries = 0;
};

const core::FieldTable<PartyMoveSums>& partyMovesFields() {
  static const core::FieldTable<PartyMoveSums> table{
      core::Field("bills", &PartyMoveSums::Bills).column(kBillsSql),
      core::Field("entries", &PartyMoveSums::Entries).column(kEntriesSql),
  };
  return table;
}

// Every read of a party "p": its columns and its balance.
const std::string& partyRead() {
  // The left join keeps parties that have no party_balances row; their sums come out as 0. Callers
  // append their own WHERE straight after the trailing space and must use the aliases p and b.
  static const std::string sql = "SELECT " + partyFields().Columns() + ", " + partyMovesFields().Columns() +
                                 " FROM parties p LEFT JOIN party_balances b ON b.party_id = p.id ";
  return sql;
}

Party scanParty(sqlite::Stmt& st) {
  const sqlite::StmtRow row(st);
  Party p;
  partyFields().ReadColumns(row, p);
  PartyMoveSums moves;
  // The sums follow the party's own columns in partyRead, so reading starts after that many
  // columns.
  partyMovesFields().ReadColumns(row, moves, partyFields().ColumnCount());
  // Adding in 128 bits cannot overflow for three 64-bit values. An opening of 500, bills of 1200
  // and entries of -1700 give a balance of 0.
  p.Balance = sqlite::Saturated(static_cast<__int128>(p.Opening) + moves.Bills + moves.Entries);
  return p;
}

}  // namespace

// An unknown id throws here, while PartyByMobile answers an unknown number with nothing, as a
// number not yet on file is an ordinary case.
Party GetParty(sqlite::Conn& q, std::string_view id) {
  static const std::string sql = partyRead() + "WHERE p.id = ?";
  sqlite::Stmt st = q.query(sql, id);
  if (!st.next()) throw core::NotFoundError("party " + std::string(id));
  return scanParty(st);
}

// Expects a number already put through NormalizeMobile. A blank one finds nobody, even though
// parties without a mobile are stored with a blank.
std::optional<Party> PartyByMobile(sqlite::Conn& q, std::string_view mobile) {
  // The mobile index holds only parties that have one: saying so lets it serve.
  static const std::string sql = partyRead() + "WHERE p.mobile = ? AND p.mobile <> ''";
  sqlite::Stmt st = q.query(sql, mobile);
  if (!st.next()) return std::nullopt;
  return scanParty(st);
}

// Sums what entries have settled against one bill and joins their numbers. Entries R-4 for 300 and
// R-9 for 200 give 500 and "R-4, R-9". The inner select sorts them by date, then creation, before
// they are joined; a bill with none gives 0 and "".
Settled SettledLater(sqlite::Conn& tx, std::string_view saleID) {
  static const core::FieldTable<Settled> fields{
      core::Field("amount", &Settled::Amount).column("COALESCE(SUM(amount), 0)"),
      core::Field("numbers", &Settled::Numbers).column("COALESCE(group_concat(no, ', '), '')"),
  };
  static const std::string sql =
      "SELECT " + fields.Columns() +
      " FROM (SELECT b.amount, e.series || '-' || e.no AS no FROM entry_bills b JOIN entries e ON e.id = b.entry_id "
      " WHERE b.sale_id = ? ORDER BY e.date, e.created_at)";
  sqlite::Stmt st = tx.query(sql, saleID);
  Settled out;
  if (st.next()) fields.ReadColumns(sqlite::StmtRow(st), out);
  return out;
}

namespace {

// The limit is inclusive and holds for both signs: NormalizeParty accepts exactly this amount and
// refuses one more.
constexpr int64_t kMaxPartyOpening = 5'000'000'000'000;

// Makes typed wildcards match as plain characters, so "50%" becomes "50\%". The backslash is
// escaped too, and the LIKE using the result must name it with ESCAPE.
std::string escapeLikeText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The filter's conditions and their arguments.
struct Where {
  // A condition that is true for every row lets each filter be added with " AND " without asking
  // whether it is the first.
  std::string sql = "1 = 1";
  // Kept in the order of the question marks in sql, since bindAll binds them by position.
  std::vector<std::string> args;
};

// Past this many parties that can hold the words, reading each by its row
// costs about what reading every party does.
constexpr int64_t kFewPartiesSearched = 2000;

// The row numbers of the parties whose indexed texts hold every trigram of
// the words the index can look up (the list's own terms still test each), as
// a JSON array: those of the trigrams few parties hold when any do, as the
// others narrow little (sqlite::RareTrigramRows). Nothing when no word can
// be looked up or more than kFewPartiesSearched are found.
std::optional<std::string> searchedPartyRows(sqlite::Conn& q, const std::vector<std::string>& words) {
  std::vector<std::string> terms;
  for (const std::string& word : words)
    for (std::string& term : sqlite::TrigramTerms(word)) terms.push_back(std::move(term));
  // Nothing means "do not narrow", which differs from the "[]" returned when the index was asked
  // and no party can match.
  if (terms.empty()) return std::nullopt;
  std::vector<int64_t> rows;
  if (const auto texts = sqlite::RareTrigramRows(q, "party_words", terms, kFewPartiesSearched)) {
    sqlite::Stmt st = q.query(
        "SELECT p.rowid FROM party_texts t JOIN parties p ON p.id = t.party_id "
        "WHERE t.n IN (SELECT value FROM json_each(?))",
        core::DumpJson(core::Json(*texts)));
    while (st.next()) rows.push_back(st.int64(0));
  } else {
    std::string match;
    // Terms separated by spaces must all be present for the full-text index to report a row.
    for (const std::string& term : terms) match += (match.empty() ? "" : " ") + term;
    // One row more than the limit is asked for: finding 2001 shows there are too many without
    // reading the rest.
    sqlite::Stmt st = q.query(
        "SELECT p.rowid FROM party_words w JOIN party_texts t ON t.n = w.rowid JOIN parties p ON p.id = t.party_id "
        "WHERE party_words MATCH ? LIMIT ?",
        match, kFewPartiesSearched + 1);
    while (st.next()) rows.push_back(st.int64(0));
    if (rows.size() > static_cast<std::size_t>(kFewPartiesSearched)) return std::nullopt;
  }
  std::sort(rows.begin(), rows.end());
  return core::DumpJson(core::Json(rows));
}

// Splits the search text at blanks and requires every word to appear in the name, the mobile or a
// value in the details; different words may match in different places. A Kind other than the three
// tested below adds no condition.
Where partyWhere(sqlite::Conn& q, const PartyQuery& f) {
  Where w;
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    // Repeated, leading or trailing blanks leave an empty word, which would otherwise match every
    // party.
    if (word.empty()) return;
    const std::string like = "%" + escapeLikeText(word) + "%";
    // Most parties have no details: opening their empty object with
    // json_each would be the dearest step of the test for each of them. A
    // LIKE whose pattern is a bare bound value makes SQLite prepare the
    // statement again at every bind, to try an index on the pattern's start;
    // the pattern as +? (the same text) is left out of that.
    w.sql +=
        " AND (p.name LIKE +? ESCAPE '\\' OR p.mobile LIKE +? ESCAPE '\\' OR (p.attrs <> '{}' AND EXISTS (SELECT 1 "
        "FROM json_each(CASE WHEN json_valid(p.attrs) THEN p.attrs ELSE '{}' END) j WHERE j.value LIKE +? ESCAPE "
        "'\\')))";
    // One copy for each of the three question marks just added.
    for (int i = 0; i < 3; ++i) w.args.push_back(like);
    words.push_back(std::move(word));
    // The word was moved from, so it is cleared before more characters are added.
    word.clear();
  };
  for (char c : f.Q) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') flush();
    else word.push_back(c);
  }
  // The last word usually has no blank after it to end it.
  flush();
  // The words' terms above decide each party; when the index gives few that
  // can pass them, only those are read.
  if (const auto rows = searchedPartyRows(q, words)) {
    w.sql += " AND p.rowid IN (SELECT value FROM json_each(?))";
    // The rows' condition comes after those of the words, so its argument must also come after
    // theirs.
    w.args.push_back(*rows);
  }
  // The balance as partyRead sums it.
  if (f.Kind == "balance") w.sql += std::string(" AND (p.opening + ") + kBillsSql + " + " + kEntriesSql + ") <> 0";
  else if (f.Kind == "customers") w.sql += " AND p.group_id = 'debtors'";
  else if (f.Kind == "suppliers") w.sql += " AND p.group_id = 'creditors'";
  return w;
}

// SQLite numbers its parameters from 1; from lets the values start later when others are bound
// before them.
void bindAll(sqlite::Stmt& st, const std::vector<std::string>& args, int from = 1) {
  for (std::size_t i = 0; i < args.size(); ++i) st.bind(from + static_cast<int>(i), args[i]);
}

}  // namespace

std::vector<Party> ListParties(sqlite::Conn& q, const PartyQuery& f) {
  Where w = partyWhere(q, f);
  // -1 is SQLite's "no limit". Otherwise 1 to 500 is used as given and anything else falls back to
  // 100, so 500 stays 500 but 0 and 501 both give 100.
  const int64_t limit = f.All ? -1 : (f.Limit >= 1 && f.Limit <= 500 ? f.Limit : 100);
  // Parties updated at the same moment are ordered by rowid, so that successive pages neither
  // repeat nor skip one. The limit and offset are integers written into the SQL, which leaves the
  // question marks to the filter alone.
  sqlite::Stmt st = q.query(partyRead() + "WHERE " + w.sql +
                            " ORDER BY p.updated_at DESC, p.rowid DESC LIMIT " + std::to_string(limit) + " OFFSET " +
                            std::to_string(f.Offset < 0 ? 0 : f.Offset));
  bindAll(st, w.args);
  std::vector<Party> out;
  while (st.next()) out.push_back(scanParty(st));
  return out;
}

// Reads every matching party once, keeping the first rows for the page and adding all of them to
// the totals. Offset and All are not used. The order is that of ListParties, which can therefore
// supply the pages that follow.
PartyPage FirstPageOfParties(sqlite::Conn& q, const PartyQuery& f) {
  Where w = partyWhere(q, f);
  const int64_t limit = f.Limit >= 1 && f.Limit <= 500 ? f.Limit : 100;
  sqlite::Stmt st = q.query(partyRead() + "WHERE " + w.sql + " ORDER BY p.updated_at DESC, p.rowid DESC");
  bindAll(st, w.args);
  PartyPage out;
  __int128 receive = 0, pay = 0;
  while (st.next()) {
    Party p = scanParty(st);
    ++out.Totals.Count;
    // Balances of 700, -200 and 0 give 700 to receive, 200 to pay and a count of 3; pay is
    // gathered as a positive amount.
    if (p.Balance > 0) receive += p.Balance;
    else pay -= p.Balance;
    // The party is moved away here, so its balance has to be used before this step.
    if (static_cast<int64_t>(out.Rows.size()) < limit) out.Rows.push_back(std::move(p));
  }
  out.Totals.Receive = sqlite::Saturated(receive);
  out.Totals.Pay = sqlite::Saturated(pay);
  return out;
}

// Puts the party into its stored form in place and throws at the first rule broken. The checks
// needing the database, on the group and on a mobile already taken, are left to WriteParty.
void NormalizeParty(Party& p, bool indian) {
  p.Name = core::Tidy(p.Name);
  core::CheckName(p.Name);
  // A blank mobile is allowed, but typed text without any digit becomes empty and is refused by
  // the length checks. Length is judged after normalizing, so a number typed with its 91 or 0
  // prefix still counts as 10.
  if (!p.Mobile.empty()) {
    p.Mobile = NormalizeMobile(p.Mobile);
    if (indian && p.Mobile.size() != 10) throw core::InvalidError("Mobile number must have 10 digits");
    if (!indian && (p.Mobile.size() < 6 || p.Mobile.size() > 15))
      throw core::InvalidError("Mobile number must have 6 to 15 digits");
  }
  // A failure to read the details is replaced by a sentence meant for the user.
  try {
    p.Attrs = core::ObjectOrEmpty(p.Attrs);
  } catch (const core::Error&) {
    throw core::InvalidError("Party details are not valid");
  }
  if (p.GroupID.empty()) p.GroupID = "debtors";
  if (p.Name.empty()) throw core::InvalidError("Please type the party name");
  // The name is limited by letters and not bytes, as one letter of many scripts takes several
  // bytes in UTF-8. The details limit below counts bytes.
  if (core::LetterCount(p.Name) > 120) throw core::InvalidError("Party name is too long");
  if (p.Attrs.size() > 20000) throw core::InvalidError("Party details are too long");
  if (p.Opening < -kMaxPartyOpening || p.Opening > kMaxPartyOpening)
    throw core::InvalidError("Opening balance is too large");
  // An opening amount needs a date, so today is filled in when none was typed; a zero opening may
  // stay undated.
  if (p.Opening != 0 && p.OpeningDate.empty()) p.OpeningDate = core::LocalDate(core::ProgramClock().now());
  if (!p.OpeningDate.empty() && !core::IsDate(p.OpeningDate)) throw core::InvalidError("Opening date is not valid");
}

// Adds the party when its ID is empty, else updates that row. Expects a party already through
// NormalizeParty, and makes its checks before the first write.
std::string WriteParty(sqlite::WriteTx& tx, Party& p) {
  std::optional<std::string> nature = tx.oneText("SELECT nature FROM account_groups WHERE id = ?", p.GroupID);
  if (!nature) throw core::InvalidError("Please choose the account group");
  if (*nature != "asset" && *nature != "liability")
    throw core::InvalidError("A party must be under an asset or liability group");
  if (!p.Mobile.empty()) {
    // "mobile <> ''" lets the index of mobiles (which leaves blanks out) serve.
    sqlite::Stmt st =
        tx.query("SELECT name FROM parties WHERE mobile = ? AND mobile <> '' AND id <> ? LIMIT 1", p.Mobile, p.ID);
    // Leaving out the party's own id lets an edit keep its mobile. A new party's ID is still empty
    // here, so it is compared with every row.
    if (st.next())
      throw core::InvalidError(core::Format("Mobile %s already belongs to \u201c%s\u201d", p.Mobile, st.text(0)));
  }
  const std::string now = core::Timestamp();
  if (!p.ID.empty()) {
    // No changed row means the id does not exist; throwing at this point leaves the bills
    // untouched.
    if (tx.exec("UPDATE parties SET name = ?, mobile = ?, group_id = ?, opening = ?, opening_date = ?, attrs = ?, "
                "updated_at = ? WHERE id = ?",
                p.Name, p.Mobile, p.GroupID, p.Opening, p.OpeningDate, p.Attrs, now, p.ID) == 0)
      throw core::NotFoundError("party " + p.ID);
    // Old bills show the party as it is now.
    tx.exec("UPDATE sales SET party_name = ?, party_mobile = ? WHERE party_id = ?", p.Name, p.Mobile, p.ID);
  } else {
    // The new id is also set on the caller's party, so saving the same object again updates it.
    p.ID = core::NewID();
    tx.exec(
        "INSERT INTO parties (id, name, mobile, attrs, created_at, updated_at, group_id, opening, opening_date) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        p.ID, p.Name, p.Mobile, p.Attrs, now, now, p.GroupID, p.Opening, p.OpeningDate);
  }
  return p.ID;
}

namespace {

const core::FieldTable<VisitLine>& visitLineFields();
const core::FieldTable<PartyVisit>& partyVisitFields();
const core::FieldTable<PartyHistory>& partyHistoryFields();

// A details text worth showing: a JSON object with a key, else "".
std::string detailsOrNone(const std::string& text) {
  // Parsing without exceptions turns broken text into a value that is not an object, so it gives
  // "" just as "{}" and "[1]" do.
  core::Json j = core::Json::parse(text, nullptr, false);
  return j.is_object() && !j.empty() ? text : std::string();
}

}  // namespace

// Works in three reads: totals over all the party's live vouchers, then the newest 100 as visits,
// then the lines of those visits. Count and Spent can therefore cover more bills than Visits
// holds.
PartyHistory PartyHistoryOf(sqlite::Conn& q, std::string_view id) {
  PartyHistory h;
  {
    static const std::string sql =
        "SELECT " + partyHistoryFields().Columns() + " FROM live_vouchers WHERE party_id = ?";
    sqlite::Stmt st = q.query(sql, id);
    if (st.next()) partyHistoryFields().ReadColumns(sqlite::StmtRow(st), h);
  }
  // Stopping here also avoids building a list of sale ids with nothing in it.
  if (h.Count == 0) return h;
  std::map<std::string, std::size_t> at;
  {
    static const std::string sql =
        "SELECT " + partyVisitFields().Columns() +
        " FROM live_vouchers WHERE party_id = ? ORDER BY bill_date DESC, created_at DESC, rowid DESC LIMIT 100";
    sqlite::Stmt st = q.query(sql, id);
    while (st.next()) {
      PartyVisit& v = h.Visits.emplace_back();
      partyVisitFields().ReadColumns(sqlite::StmtRow(st), v);
      v.Attrs = detailsOrNone(v.Attrs);
      // The position is kept, not a pointer, because Visits may move its elements as it grows.
      at[v.ID] = h.Visits.size() - 1;
    }
  }
  // The bill each line is on.
  struct LineOf {
    std::string SaleID;
  };
  static const core::FieldTable<LineOf> lineOf{core::Field("saleId", &LineOf::SaleID).column("sale_id")};
  static const std::string columns = lineOf.Columns() + ", " + visitLineFields().Columns();
  std::string marks;
  // Three visits give "?, ?, ?". The visit query's limit keeps this to 100 marks, and because the
  // number varies the SQL cannot be a static text like the others.
  for (std::size_t i = 0; i < h.Visits.size(); ++i) marks += i ? ", ?" : "?";
  sqlite::Stmt st =
      q.query("SELECT " + columns + " FROM sale_lines WHERE sale_id IN (" + marks + ") ORDER BY sale_id, ln");
  for (std::size_t i = 0; i < h.Visits.size(); ++i) st.bind(static_cast<int>(i + 1), h.Visits[i].ID);
  LineOf of;
  while (st.next()) {
    const sqlite::StmtRow row(st);
    lineOf.ReadColumns(row, of);
    // Lines are selected only for ids taken from Visits, so the lookup finds a known position and
    // never adds one.
    VisitLine& l = h.Visits[at[of.SaleID]].Lines.emplace_back();
    visitLineFields().ReadColumns(row, l, lineOf.ColumnCount());
    l.Attrs = detailsOrNone(l.Attrs);
  }
  return h;
}

namespace {

// A stored JSON object text as JSON, left out when empty.
void writeAttrs(core::Json& obj, std::string_view key, const std::string& attrs) {
  // This parse throws on bad text, so it counts on detailsOrNone having reduced the value to an
  // object's text or "".
  if (!attrs.empty()) core::detail::memberSlot(obj, key) = core::Json::parse(attrs);
}

const core::FieldTable<Party>& partyFields() {
  using core::Field;
  using R = Party;
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("p.id"),
      Field("name", &R::Name).column("p.name"),
      Field("mobile", &R::Mobile).column("p.mobile"),
      Field("groupId", &R::GroupID).column("p.group_id"),
      Field("opening", &R::Opening).column("p.opening"),
      Field("openingDate", &R::OpeningDate).column("p.opening_date"),
      Field("attrs", &R::Attrs, nullptr,
            [](const std::string& attrs, core::Json& out) {
              // Unlike the details of visits and lines, a party's are written even when empty, and
              // unreadable text comes out as {} instead of failing the answer.
              core::Json v = core::Json::parse(attrs, nullptr, false);
              out = v.is_object() ? std::move(v) : core::Json::object();
            })
          .column("p.attrs"),
      Field("balance", &R::Balance),
  };
  return table;
}

const core::FieldTable<PartyTotals>& partySumsFields() {
  using core::Field;
  // Only the two amounts are written; the Count in PartyTotals does not appear in this JSON.
  static const core::FieldTable<PartyTotals> table{Field("receive", &PartyTotals::Receive),
                                                   Field("pay", &PartyTotals::Pay)};
  return table;
}

const core::FieldTable<VisitLine>& visitLineFields() {
  using core::Field;
  using R = VisitLine;
  static const core::FieldTable<R> table{
      Field("name", &R::Name).column("name"),
      Field("unit", &R::Unit).column("unit"),
      Field("qty", &R::Qty).column("qty"),
      Field("amount", &R::Amount).column("amount"),
      core::FieldOf<R, std::string>("attrs", &R::Attrs, nullptr, writeAttrs).column("attrs"),
  };
  return table;
}

const core::FieldTable<PartyVisit>& partyVisitFields() {
  using core::Field;
  using R = PartyVisit;
  // The bill number is joined in SQL, so series "A" and number 12 read as "A-12". The lines have
  // no column, as PartyHistoryOf fills them from a separate query.
  static const core::FieldTable<R> table{
      Field("id", &R::ID).column("id"),
      Field("vtype", &R::VType).column("vtype"),
      Field("billNo", &R::BillNo).column("series || '-' || bill_no"),
      Field("billDate", &R::BillDate).column("bill_date"),
      Field("total", &R::Total).column("total"),
      Field("due", &R::Due).column("due"),
      Field("status", &R::Status).column("status"),
      core::FieldOf<R, std::string>("attrs", &R::Attrs, nullptr, writeAttrs).column("attrs"),
      Field("lines", &R::Lines, visitLineFields()),
  };
  return table;
}

const core::FieldTable<PartyHistory>& partyHistoryFields() {
  using core::Field;
  using R = PartyHistory;
  // Sales and purchases add to spent and their returns subtract: a sale of 1000 and a sale return
  // of 300 give 700, and other types count as 0. The first and last dates pass over returns and
  // are "" when nothing else exists. The underscore is escaped because LIKE would take it for any
  // character.
  static const core::FieldTable<R> table{
      Field("visits", &R::Visits, partyVisitFields()),
      Field("count", &R::Count).column("count(*)"),
      Field("spent", &R::Spent)
          .column("exact_sum(CASE WHEN vtype IN ('sale', 'purchase') THEN total "
                  "  WHEN vtype IN ('sale_return', 'purchase_return') THEN -total ELSE 0 END)"),
      Field("first", &R::First)
          .column("COALESCE(min(CASE WHEN vtype NOT LIKE '%\\_return' ESCAPE '\\' THEN bill_date END), '')"),
      Field("last", &R::Last)
          .column("COALESCE(max(CASE WHEN vtype NOT LIKE '%\\_return' ESCAPE '\\' THEN bill_date END), '')"),
  };
  return table;
}

}  // namespace

// Balance is written as it stands in p. Only scanParty works it out; NormalizeParty and WriteParty
// leave it alone, so a party just saved should be read again before its balance is shown.
core::Json PartyJson(const Party& p) {
  core::Json out;
  partyFields().Write(p, out);
  return out;
}

core::Json PartySumsJson(const PartyTotals& t) {
  core::Json out;
  partySumsFields().Write(t, out);
  return out;
}

core::Json PartyHistoryJson(const PartyHistory& h) {
  core::Json out;
  partyHistoryFields().Write(h, out);
  return out;
}

}  // namespace zlm::accounts
