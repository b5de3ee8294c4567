#include "items/search.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "items/groups.h"
#include "items/internal.h"
#include "sqlite/db.h"

namespace zlm::items {

namespace {

// Every word adds a clause and four parameters; past a few dozen distinct
// words a query is no longer typed by a person, and thousands would pass
// SQLite's limits on parameters and expression depth. Longer LIKE patterns
// than SQLite allows would fail the statement as well.
constexpr std::size_t kMaxWords = 32;
constexpr std::size_t kMaxWordBytes = 4096;
// A shop has at most 30 attributes; more filters than this come from no
// screen and would pass SQLite's expression depth.
constexpr std::size_t kMaxAttrFilters = 64;

// The first n bytes of s, not cutting a character in two.
std::string cutBytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

std::vector<std::string> wordsOf(std::string_view q) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::string spaced = core::CollapseSpaces(q);
  std::size_t at = 0;
  while (at < spaced.size() && out.size() < kMaxWords) {
    std::size_t end = spaced.find(' ', at);
    if (end == std::string::npos) end = spaced.size();
    std::string w = cutBytes(std::string_view(spaced).substr(at, end - at), kMaxWordBytes);
    at = end + 1;
    // A repeated word asks nothing more of a row.
    if (!w.empty() && seen.insert(w).second) out.push_back(std::move(w));
  }
  return out;
}

// The trigram index finds a word of three letters or more; a shorter one
// holds no trigram. A word that is not valid UTF-8 or that holds a control
// character (a NUL would end the index's reading of the query) is left to
// the tests themselves.
constexpr std::size_t kIndexLetters = 3;
// A row holding a word holds every piece of it, so looking up the first
// letters of a long word, and only some of many words, still finds every
// row the tests would pass; the tests then do the rest.
constexpr std::size_t kIndexWordLetters = 32;
constexpr std::size_t kIndexWords = 8;
constexpr int64_t kUnordered = detail::kUnorderedText;
// A word of two letters whose trigrams are at most this many is looked up
// in the index at once.
constexpr std::size_t kFewTerms = 8;

bool plainText(std::string_view s) {
  return core::ValidUtf8(s) &&
         std::none_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
}

// The index query for q: every trigram of each word that the index can
// find, all of them together; empty when no word can be looked up. The
// index keeps no positions, so a row holding a word's trigrams apart also
// comes back; the tests then sort it out.
std::string indexQuery(std::string_view q) {
  std::string out;
  std::set<std::string> seen;
  std::size_t used = 0;
  for (const auto& w : wordsOf(q)) {
    if (used == kIndexWords) break;
    if (!plainText(w) || core::LetterCount(w) < kIndexLetters) continue;
    ++used;
    std::string head = core::FirstLetters(w, kIndexWordLetters);
    std::vector<std::size_t> starts;  // where each letter begins; the text is valid UTF-8
    for (std::size_t k = 0; k < head.size(); ++k)
      if ((static_cast<unsigned char>(head[k]) & 0xC0) != 0x80) starts.push_back(k);
    starts.push_back(head.size());
    for (std::size_t k = 0; k + kIndexLetters < starts.size(); ++k) {
      std::string tri = head.substr(starts[k], starts[k + kIndexLetters] - starts[k]);
      if (!seen.insert(tri).second) continue;
      if (!out.empty()) out += ' ';
      sqlite::AppendFtsString(out, tri);
    }
  }
  return out;
}

// Letters A to Z made small, the only ones that NOCASE and LIKE fold.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

void append(SqlWhere& into, const SqlWhere& part) {
  into.sql += part.sql;
  into.args.insert(into.args.end(), part.args.begin(), part.args.end());
}

std::vector<std::string> groupAndBelow(sqlite::Conn& c, std::string_view sector, const std::string& top) {
  GroupTree tree = LoadGroups(c, sector, false);
  std::multimap<std::string, std::string> children;
  for (const auto& [id, g] : tree) children.emplace(g.ParentID, id);
  std::vector<std::string> ids{top};
  std::set<std::string> seen{top};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto [from, to] = children.equal_range(ids[i]);
    for (auto k = from; k != to; ++k)
      if (seen.insert(k->second).second) ids.push_back(k->second);  // a loop in stored data ends here
  }
  return ids;
}

}  // namespace

std::string EscapeLike(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out;
}

void BindArgs(sqlite::Stmt& st, const std::vector<std::string>& args) {
  int i = 0;
  for (const auto& a : args) st.bind(++i, std::string_view(a));
}

SqlWhere ItemFilter(std::string_view q, std::string_view prefix) {
  std::string p(prefix);
  SqlWhere out;
  out.args.emplace_back(q);
  out.args.emplace_back(q);
  std::string clauses;
  for (const auto& w : wordsOf(q)) {
    if (!clauses.empty()) clauses += " AND ";
    // The attribute test runs last, and opening the attributes with
    // json_each is the dearest step of a search: a word that the stored
    // JSON text writes as it is must first occur in that text.
    bool plain = std::all_of(w.begin(), w.end(), [](char ch) {
      auto b = static_cast<unsigned char>(ch);
      return b >= 0x20 && b < 0x7F && ch != '"' && ch != '\\' && ch != '<' && ch != '>' && ch != '&';
    });
    // A LIKE whose pattern is a bound value makes SQLite prepare the
    // statement again after every bind. For a word of valid text, finding it
    // in the text with the letters A to Z made small (what lower() and LIKE
    // fold, and no more) is the same test without that cost. Other bytes are
    // left to LIKE, which reads the text as LIKE always has.
    bool text = plainText(w);
    auto has = [&](const std::string& col) {
      return text ? "instr(lower(" + col + "), ?) > 0" : col + " LIKE ? ESCAPE '\\'";
    };
    clauses += "(" + has(p + "name") + " OR " + has(p + "grp") + " OR " + has(p + "hsn") + "\nOR (" + p +
               "attrs <> '{}' AND " + (plain ? has(p + "attrs") + " AND " : "") +
               "EXISTS (SELECT 1 FROM json_each(" + p + "attrs) a WHERE " + has("a.value") + ")))";
    std::string arg = text ? asciiLower(w) : "%" + EscapeLike(w) + "%";
    for (int k = 0; k < (plain ? 5 : 4); ++k) out.args.push_back(arg);
  }
  if (clauses.empty()) clauses = "0";
  // The extra-code test is not tied to the row: SQLite reads the few items
  // holding the code once per statement instead of probing for every row.
  out.sql = "(" + p + "barcode = ? OR " + p + "id IN (SELECT b.item_id FROM item_barcodes b WHERE b.code = ?) OR (" +
            clauses + "))";
  return out;
}

namespace {

// Whether the row "i" has no active variant. The word index's rows of
// variants are asked first, once per statement: in a shop without variants
// that spares looking each row up among the items' parents.
// ("> ''" besides "<> ''" reads that index from its first row on instead
// of walking it whole.)
constexpr const char* kLeaf =
    "(NOT EXISTS (SELECT 1 FROM item_texts WHERE parent_id <> '' AND parent_id > '')"
    " OR NOT EXISTS (SELECT 1 FROM items kid WHERE kid.parent_id = i.id AND kid.active = 1))";

// The WHERE text of an item list without the index lookup.
SqlWhere plainWhere(sqlite::Conn& c, std::string_view sector, const ItemQuery& query) {
  std::string q = core::TrimSpace(query.Q);
  SqlWhere out;
  bool leavesOnly = false;
  // "+" keeps the planner off the sector index: nearly every item is of the
  // shop's sector, and a scan reads the table in order instead of looking
  // each row up through the index.
  out.sql = "+i.sector = ? AND i.active = 1";
  out.args.emplace_back(sector);
  if (!query.ParentID.empty()) {
    out.sql += " AND i.parent_id = ?";
    out.args.push_back(query.ParentID);
  } else if (!query.Fold) {
    leavesOnly = true;  // tested after the text: most rows fail that first
  } else if (q.empty()) {
    out.sql += " AND i.parent_id = ''";
  } else {
    out.sql +=
        " AND (i.parent_id = '' OR i.barcode = ? OR i.id IN (SELECT b.item_id FROM item_barcodes b WHERE b.code = ?))";
    out.args.push_back(q);
    out.args.push_back(q);
  }
  if (!q.empty()) {
    out.sql += " AND ";
    SqlWhere own = ItemFilter(q, "i.");
    if (query.Fold) {
      out.sql += "(";
      append(out, own);
      out.sql += " OR EXISTS (SELECT 1 FROM items c WHERE c.parent_id = i.id AND c.active = 1 AND ";
      append(out, ItemFilter(q, "c."));
      out.sql += "))";
    } else {
      append(out, own);
    }
  }
  if (leavesOnly && q.empty()) {
    // Every row is tested: the parents of active variants are read once
    // (through the parent index, as no parent id is '') instead of a look
    // for children under each row.
    out.sql += " AND i.id NOT IN (SELECT kid.parent_id FROM items kid WHERE kid.parent_id > '' AND kid.active = 1)";
  } else if (leavesOnly) {
    out.sql += std::string(" AND ") + kLeaf;
  }
  if (!query.GroupID.empty()) {
    std::vector<std::string> ids = groupAndBelow(c, sector, query.GroupID);
    out.sql += " AND i.group_id IN (?";
    for (std::size_t k = 1; k < ids.size(); ++k) out.sql += ", ?";
    out.sql += ")";
    for (auto& id : ids) out.args.push_back(std::move(id));
  }
  std::size_t filters = 0;
  for (const auto& [id, value] : query.Attrs) {
    if (value.empty()) continue;
    if (++filters > kMaxAttrFilters) break;
    // The attribute's name is bound as a plain value, never written into
    // a JSON path: a name with quotes or dots matches only itself.
    out.sql += " AND EXISTS (SELECT 1 FROM json_each(i.attrs) a WHERE a.key = ? AND a.value = ?)";
    out.args.push_back(id);
    out.args.push_back(value);
  }
  return out;
}

// The rows the text test can pass, as a further condition: those the
// trigram index gives for the words, and those holding the whole query as a
// code; with Fold also the parents of either. The text test still decides
// each row. Empty when no word can be looked up.
SqlWhere indexedRows(std::string_view q, bool fold) {
  SqlWhere out;
  std::string match = indexQuery(q);
  if (match.empty()) return out;
  std::string rows =
      "SELECT t.item_id FROM item_words w JOIN item_texts t ON t.n = w.rowid WHERE item_words MATCH ?"
      " UNION ALL SELECT k.id FROM items k WHERE k.barcode = ?"
      " UNION ALL SELECT b.item_id FROM item_barcodes b WHERE b.code = ?";
  if (fold)
    rows = "WITH m(id) AS (" + rows +
           ") SELECT id FROM m UNION ALL SELECT k.parent_id FROM items k WHERE k.id IN (SELECT id FROM m)"
           " AND k.parent_id <> ''";
  out.sql = " AND i.id IN (" + rows + ")";
  out.args = {match, std::string(q), std::string(q)};
  return out;
}

}  // namespace

SqlWhere ItemWhere(sqlite::Conn& c, std::string_view sector, const ItemQuery& query) {
  SqlWhere out = plainWhere(c, sector, query);
  append(out, indexedRows(core::TrimSpace(query.Q), query.Fold));
  return out;
}

namespace {

// A statement being built, with its arguments in placeholder order.
struct Sql {
  std::string text;
  std::vector<std::variant<std::string, int64_t>> args;

  Sql& add(std::string_view sql) {
    text += sql;
    return *this;
  }
  Sql& add(const SqlWhere& w) {
    text += w.sql;
    args.insert(args.end(), w.args.begin(), w.args.end());
    return *this;
  }
  template <class T>
  Sql& arg(T v) {
    args.emplace_back(std::move(v));
    return *this;
  }
  void bind(sqlite::Stmt& st) const {
    int i = 0;
    for (const auto& a : args) std::visit([&](const auto& v) { st.bind(++i, v); }, a);
  }
};

// The first text above every text that begins with p without regard to
// the case of A to Z, as NOCASE compares: p in small letters with its last
// byte one higher. p is valid UTF-8, so its last byte is below 0xFF.
std::string pastPrefix(std::string_view p) {
  std::string out = asciiLower(p);
  out.back() = static_cast<char>(static_cast<unsigned char>(out.back()) + 1);
  return out;
}

// Whether a comes before b as NOCASE orders them: bytes compared with the
// letters A to Z made small, a text before the longer texts it begins.
bool nocaseLess(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    auto x = static_cast<unsigned char>(a[k] >= 'A' && a[k] <= 'Z' ? a[k] - 'A' + 'a' : a[k]);
    auto y = static_cast<unsigned char>(b[k] >= 'A' && b[k] <= 'Z' ? b[k] - 'A' + 'a' : b[k]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// A row that can pass, with what ranks it: an exact name, a name that
// begins with the query, then the name.
struct Ranked {
  bool Exact = false, Begins = false;
  std::string Name, ID;
};

// The columns of a ranked row read from the word index's row "%1" (the
// alias is put in by the caller); the exact and begin-with tests take the
// query and its LIKE pattern.
const core::FieldTable<Ranked>& rankedFields() {
  using core::Field;
  static const core::FieldTable<Ranked> table{
      Field("exact", &Ranked::Exact).column("(%1.name = ? COLLATE NOCASE)"),
      Field("begins", &Ranked::Begins).column("%1.name LIKE ? ESCAPE '\\'"),
      Field("name", &Ranked::Name).column("%1.name"),
      Field("id", &Ranked::ID).column("%1.item_id"),
  };
  return table;
}

// The same without the begin-with test, for rows read from the range of
// names that begin with the query.
const core::FieldTable<Ranked>& beginningFields() {
  using core::Field;
  static const core::FieldTable<Ranked> table{
      Field("exact", &Ranked::Exact).column("%1.name = ? COLLATE NOCASE"),
      Field("name", &Ranked::Name).column("%1.name"),
      Field("id", &Ranked::ID).column("%1.item_id"),
  };
  return table;
}

// Only the name and id, for rows that neither equal nor begin with the query.
const core::FieldTable<Ranked>& otherFields() {
  using core::Field;
  static const core::FieldTable<Ranked> table{
      Field("name", &Ranked::Name).column("%1.name"),
      Field("id", &Ranked::ID).column("%1.item_id"),
  };
  return table;
}

// A term of the word index and how many rows hold it.
struct IndexTerm {
  std::string Term;
  int64_t Docs = 0;
};

const core::FieldTable<IndexTerm>& indexTermFields() {
  using core::Field;
  static const core::FieldTable<IndexTerm> table{
      Field("term", &IndexTerm::Term).column("term"),
      Field("docs", &IndexTerm::Docs).column("doc"),
  };
  return table;
}

// text with every "%1" made alias.
std::string withAlias(std::string text, const char* alias) {
  for (std::size_t at; (at = text.find("%1")) != std::string::npos;) text.replace(at, 2, alias);
  return text;
}

// The index keeps how many digits each item's text holds in a row when that
// is at least this many (see the schema of item_texts).
constexpr std::size_t kIndexedDigits = 6;
constexpr std::size_t kLongestCode = 64;

// Whether q can be a scanned code looked up on its own: one word of digits,
// as many as the index counts in a row or more.
bool codeLike(std::string_view q) {
  return q.size() >= kIndexedDigits && q.size() <= kLongestCode &&
         std::all_of(q.begin(), q.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Whether the query filters by nothing but its text: no parent, group or
// attribute value.
bool textOnly(const ItemQuery& query) {
  return query.ParentID.empty() && query.GroupID.empty() &&
         std::all_of(query.Attrs.begin(), query.Attrs.end(), [](const auto& a) { return a.second.empty(); });
}

std::vector<Item> readItems(sqlite::Stmt& st) {
  std::vector<Item> out;
  std::string today;
  while (st.next()) {
    detail::scanItem(st, out.emplace_back(), today);
    out.back().Opening.reset();
  }
  return out;
}

// A scanned code: the items holding q as a code, read on the code indexes,
// are the whole answer when no item's text holds as many digits in a row as
// q: then no text holds q as a word. They come as the full search orders
// them: those holding the code, then (in a folded list) their parents, each
// by name, as none of their names can equal or begin with q (none, when no
// item holds the code). Otherwise nothing: the full search decides. where
// gives the WHERE text of the list, built only when it is needed.
std::optional<std::vector<Item>> scannedCode(sqlite::Conn& c, std::string_view sector, const ItemQuery& query,
                                             const std::string& q, const std::function<SqlWhere()>& where,
                                             int64_t limit) {
  if (!codeLike(q)) return std::nullopt;
  const bool fold = query.Fold;
  // Whether some item's text holds as many digits in a row as q: the
  // longest run of all is the last entry of the index of the rows that have
  // one, a single lookup however many rows have runs shorter than q.
  auto runsOfDigits = [&] {
    return c.oneInt("SELECT max(digits) FROM item_texts WHERE digits > 0").value_or(0) >=
           static_cast<int64_t>(q.size());
  };
  if (!fold && textOnly(query)) {
    // The counter's scan: one statement, as each one more costs as much as
    // the lookup itself, and one that needs no temporary table: the items
    // holding the code as their own, then those holding it as an extra code,
    // each branch on its code index, with no ORDER BY. The branches give
    // row numbers, the items' own code index holding them, so the item row
    // is read once, by number, with its extra codes. The few rows are put in
    // name order here, and an item holding the code twice is kept once. A
    // row holding the code passes every text test, so only its standing is
    // asked; rows with no active variant read none. The test for long runs
    // of digits rides along, read once for the statement as the longest run
    // of all: only an empty answer must ask it apart.
    static const std::string sql =
        "SELECT " + std::string(LeafItemColumns()) +
        " FROM (SELECT rowid AS n FROM items WHERE barcode = ?1 UNION ALL SELECT k.rowid FROM item_barcodes b"
        " CROSS JOIN items k ON k.id = b.item_id WHERE b.code = ?1) h CROSS JOIN items i ON i.rowid = h.n"
        " WHERE +i.sector = ?2 AND i.active = 1 AND " +
        kLeaf + " AND IFNULL((SELECT max(digits) FROM item_texts WHERE digits > 0), 0) < ?3";
    auto st = c.prepare(sql);
    st.bindAll(q, sector, static_cast<int64_t>(q.size()));
    std::vector<Item> out = readItems(st);
    if (out.empty()) {
      if (!runsOfDigits()) return out;
      return std::nullopt;
    }
    if (out.size() > 1) {
      std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) { return nocaseLess(a.Name, b.Name); });
      std::set<std::string> seen;
      std::erase_if(out, [&](const Item& it) { return !seen.insert(it.ID).second; });
    }
    if (static_cast<int64_t>(out.size()) > limit) out.resize(static_cast<std::size_t>(limit));
    return out;
  }
  if (runsOfDigits()) return std::nullopt;
  const std::string coded =
      "SELECT k.id FROM items k WHERE k.barcode = ?1 UNION SELECT b.item_id FROM item_barcodes b WHERE b.code = ?1";
  // The parents are looked up by id: as a join, the planner may build a
  // Bloom filter over every item to test the few rows holding the code.
  const std::string rows =
      fold ? "WITH hit(id) AS (" + coded +
                 ") SELECT id FROM hit UNION SELECT p.parent_id FROM items p WHERE p.id IN (SELECT id FROM hit)"
                 " AND p.parent_id <> ''"
           : coded;
  const SqlWhere w = where();
  auto st =
      c.prepare("SELECT " + std::string(ItemColumns()) + " FROM items i WHERE i.id IN (" + rows + ") AND " + w.sql +
                " ORDER BY (i.barcode = ?1 OR i.id IN (SELECT b.item_id FROM item_barcodes b WHERE b.code = ?1))"
                " DESC, i.name COLLATE NOCASE LIMIT ?");
  st.bind(1, q);
  int i = 1;
  for (const auto& a : w.args) st.bind(++i, std::string_view(a));
  st.bind(++i, limit);
  return readItems(st);
}

// The rank keys of a row "i", each 1 or 0: it holds the query as a code
// (arguments q, q), its name equals the query (q), its name begins with it
// (the LIKE pattern). Rows are chosen and ordered on these cheap keys first;
// only the chosen few then read the item columns, whose subqueries
// (variants, codes, prices) would otherwise run for every matching row.
const std::string kCodeRank = "(i.barcode = ? OR i.id IN (SELECT b.item_id FROM item_barcodes b WHERE b.code = ?))";
const std::string kNameRank = "(i.name = ? COLLATE NOCASE)";
const std::string kBeginRank = "(i.name LIKE ? ESCAPE '\\')";
const std::string kRankOrder = " ORDER BY k1 DESC, k2 DESC, k3 DESC, name COLLATE NOCASE";
// The items holding the query as a code, their own or an extra one.
// Arguments: q, q.
const std::string kCodedRows =
    "SELECT k.id FROM items k WHERE k.barcode = ? UNION SELECT b.item_id FROM item_barcodes b WHERE b.code = ?";
// The rank keys of rows read from the word index as "%1" (see rankedFields),
// in rank order as far as a window. Arguments: the window.
const std::string kIndexRankOrder = " ORDER BY 1 DESC, 2 DESC, %1.name COLLATE NOCASE LIMIT ?";

// The rows that can pass: those the index query m gives (a superset of the
// rows whose words match) and those whose codes equal the query; in a
// folded list also the parents of either, as "r". A row may stand twice,
// which only takes a place of the window. Arguments: m, q, q.
std::string candidateRows(bool fold) {
  return "WITH h(item_id, name, parent_id) AS (SELECT t.item_id, t.name, t.parent_id FROM item_words w"
         " JOIN item_texts t ON t.n = w.rowid WHERE item_words MATCH ? UNION ALL SELECT t.item_id, t.name, t.parent_id"
         " FROM item_texts t WHERE t.item_id IN (" +
         kCodedRows + ")), r(item_id, name) AS (SELECT item_id, name FROM h" +
         (fold ? " UNION ALL SELECT p.item_id, p.name FROM h JOIN item_texts p ON p.item_id = h.parent_id"
                 " WHERE h.parent_id <> ''"
               : "") +
         ")";
}

// Whether a ranks before b: an exact name, a name that begins with the
// query, then the name as NOCASE orders it.
bool rankedBefore(const Ranked& a, const Ranked& b) {
  if (a.Exact != b.Exact) return a.Exact;
  if (a.Begins != b.Begins) return a.Begins;
  return nocaseLess(a.Name, b.Name);
}

// The words of q the index can look up: those whose folding by Unicode, as
// the index folds, changes nothing but the letters A to Z; in small letters.
std::vector<std::string> lookupWords(std::string_view q) {
  std::vector<std::string> lookups;
  for (const auto& w : wordsOf(q)) {
    std::string f = asciiLower(w);
    if (core::FoldCase(f) == f) lookups.push_back(std::move(f));
  }
  return lookups;
}

// An index query of any of terms.
std::string anyTerm(const std::vector<std::string>& terms) {
  std::string any;
  for (const auto& term : terms) {
    if (!any.empty()) any += " OR ";
    sqlite::AppendFtsString(any, term);
  }
  return any;
}

// A search that is not a scanned code: the query, the list's WHERE text and
// the rank of a row, shared by the ways of reading the rows below. answer()
// picks the way by what the index can look up of the query's words.
class RankedSearch {
 public:
  RankedSearch(sqlite::Conn& c, std::string_view sector, const ItemQuery& query, std::string q, int64_t limit)
      : c_(c),
        sector_(sector),
        query_(query),
        q_(std::move(q)),
        limit_(limit),
        where_(plainWhere(c, sector, query)),
        head_(cutBytes(q_, kMaxWordBytes)),
        prefix_(EscapeLike(head_) + "%"),
        leaves_(query.ParentID.empty() && !query.Fold) {}

  std::vector<Item> answer() {
    if (q_.empty()) return mostUsed();
    // Input that is no plain text is left to the tests alone.
    if (!plainText(q_)) return testedAlone();
    const std::string match = indexQuery(q_);
    if (!match.empty()) return byIndex(match);
    return shortWords();
  }

 private:
  // The first rows of hits (rows "hid", "name" and keys "k1" to "k3") in
  // rank order, with their item columns.
  std::vector<Item> run(const Sql& hits) {
    Sql sql;
    sql.add("SELECT " + std::string(leaves_ ? LeafItemColumns() : ItemColumns()) + " FROM (SELECT * FROM (")
        .add(hits.text)
        .add(")" + kRankOrder +
             " LIMIT ?) h JOIN items i ON i.id = h.hid ORDER BY h.k1 DESC, h.k2 DESC, h.k3 DESC,"
             " h.name COLLATE NOCASE");
    sql.args = hits.args;
    sql.arg(limit_);
    auto st = c_.prepare(sql.text);
    sql.bind(st);
    return readItems(st);
  }

  // The rows of the list that also pass the condition also, with their
  // rank keys, as far as the limit; the limit is the last argument, so a
  // caller puts the arguments of also before it.
  Sql ranked(const std::string& also) {
    Sql hits;
    hits.add("SELECT i.id AS hid, i.name AS name, " + kCodeRank + " AS k1, " + kNameRank + " AS k2, " + kBeginRank +
             " AS k3 FROM items i WHERE ");
    hits.arg(q_).arg(q_).arg(q_).arg(prefix_);
    hits.add(where_).add(also + kRankOrder + " LIMIT ?").arg(limit_);
    return hits;
  }

  // Without a query: the items on most voucher lines first.
  std::vector<Item> mostUsed() {
    Sql hits;
    hits.add(
            "SELECT i.id AS hid, i.name AS name, (SELECT COUNT(*) FROM sale_lines sl WHERE sl.item_id = i.id) AS k1,"
            " 0 AS k2, 0 AS k3 FROM items i WHERE ")
        .add(where_)
        .add(kRankOrder + " LIMIT ?")
        .arg(limit_);
    return run(hits);
  }

  // Every row the index or the codes can give, each tested.
  std::vector<Item> testedAlone() {
    SqlWhere rows = indexedRows(q_, query_.Fold);
    Sql hits = ranked(rows.sql);
    hits.args.insert(hits.args.end() - 1, rows.args.begin(), rows.args.end());
    return run(hits);
  }

  // The rows holding the query as a code, the only ones that can pass when
  // no row holds a word.
  std::vector<Item> codesOnly() {
    Sql codes =
        ranked(" AND i.id IN (" + kCodedRows +
               (query_.Fold ? " UNION SELECT k.parent_id FROM items k WHERE k.id IN (" + kCodedRows + ")" : "") + ")");
    codes.args.insert(codes.args.end() - 1, {q_, q_});
    if (query_.Fold) codes.args.insert(codes.args.end() - 1, {q_, q_});
    return run(codes);
  }

  // The rows the index query m gives, put in rank order from their stored
  // names alone, and only the first of them tested: when enough of those
  // pass, no later row can come before them. Then a wider window, then every
  // such row. The coded rows (and their parents) are few and rank first: all
  // of them join the window. The rows the index gives, and in a folded list
  // their parents, are each read in rank order as far as the window and
  // merged; sorting them apart spares carrying every row through one
  // compound statement.
  std::vector<Item> byIndex(const std::string& m) {
    // Parents are read through every row holding the words; a shop without
    // variants has none to read.
    const bool hasVariants =
        query_.Fold && c_.oneInt("SELECT EXISTS (SELECT 1 FROM item_texts WHERE parent_id <> '')").value_or(0) != 0;
    for (int64_t window : {2 * limit_ + 16, 16 * (2 * limit_ + 16)}) {
      bool more = false;
      core::Json ids = windowIDs(m, window, hasVariants, more);
      Sql first = ranked(" AND i.id IN (SELECT value FROM json_each(?))");
      first.args.insert(first.args.end() - 1, core::DumpJson(ids));  // the limit stays last
      std::vector<Item> out = run(first);
      // Enough rows passed, or the window held every row that can pass.
      if (static_cast<int64_t>(out.size()) == limit_ || !more) return out;
    }
    Sql all = ranked(" AND i.id IN (" + candidateRows(query_.Fold) + " SELECT item_id FROM r)");
    all.args.insert(all.args.end() - 1, {m, q_, q_});
    return run(all);
  }

  // The ids of one window of the rows that can pass: the coded rows (and in
  // a folded list their parents), then as far as the window the rows the
  // index query m gives in rank order, with their parents when
  // withParents. more: the window may have left out rows that can pass.
  core::Json windowIDs(const std::string& m, int64_t window, bool withParents, bool& more) {
    core::Json ids = core::Json::array();
    {
      // Parents by id, not by a join: see scannedCode.
      auto st = c_.prepare(query_.Fold ? "WITH k(id) AS (" + kCodedRows +
                                             ") SELECT id FROM k UNION ALL SELECT i.parent_id FROM items i"
                                             " WHERE i.id IN (SELECT id FROM k) AND i.parent_id <> ''"
                                       : kCodedRows);
      st.bindAll(q_, q_);
      while (st.next()) ids.push_back(st.text(0));
    }
    const std::string keyed = rankedFields().Columns();
    bool moreParents = false;
    std::vector<Ranked> found = head_ == q_ ? byName(m, window, more)
                                            : readRanked("SELECT " + withAlias(keyed, "t") +
                                                             " FROM item_words w JOIN item_texts t ON t.n = w.rowid"
                                                             " WHERE item_words MATCH ?" +
                                                             withAlias(kIndexRankOrder, "t"),
                                                         m, window, more);
    if (query_.Fold && withParents) {
      std::vector<Ranked> parents =
          readRanked("SELECT " + withAlias(keyed, "p") +
                         " FROM item_texts p WHERE p.item_id IN (SELECT t.parent_id FROM item_words w JOIN item_texts t"
                         " ON t.n = w.rowid WHERE item_words MATCH ? AND t.parent_id <> '')" +
                         withAlias(kIndexRankOrder, "p"),
                     m, window, moreParents);
      std::vector<Ranked> both;
      std::merge(found.begin(), found.end(), parents.begin(), parents.end(), std::back_inserter(both), rankedBefore);
      if (static_cast<int64_t>(both.size()) > window) {
        both.resize(static_cast<std::size_t>(window));
        more = true;
      }
      found = std::move(both);
    }
    more = more || moreParents;
    for (auto& r : found) ids.push_back(std::move(r.ID));
    return ids;
  }

  // The rows of a statement of the word index's ranked columns, read as far
  // as the window. Arguments: q, the LIKE pattern, m, the window.
  std::vector<Ranked> readRanked(const std::string& sql, const std::string& m, int64_t window, bool& more) {
    auto st = c_.prepare(sql);
    st.bindAll(q_, prefix_, m, window);
    std::vector<Ranked> out;
    while (st.next()) rankedFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
    more = static_cast<int64_t>(out.size()) == window;
    return out;
  }

  // The rows of a window when the whole query is the head the begin-with
  // rank reads, from the order of names the word index keeps (kUnordered
  // and above: rows placed when no number was left between their
  // neighbours, in no order). The rows that begin with the query, exact
  // names first, are read from the name index in name order; the other rows
  // holding the words from the index in its own order, which is theirs, and
  // the unordered ones whole. Each read stops at the window. When the rows
  // that begin with the query fill the window, no later row can come before
  // them; else every such row is among them, and the others follow in name
  // order.
  std::vector<Ranked> byName(const std::string& m, int64_t window, bool& more) {
    std::vector<Ranked> out;
    {
      // A name equal to the query is the first of the names that begin with it.
      auto st = c_.prepare("SELECT " + withAlias(beginningFields().Columns(), "t") +
                           " FROM item_texts t WHERE t.name COLLATE NOCASE >= ? AND t.name COLLATE NOCASE < ?"
                           " ORDER BY t.name COLLATE NOCASE LIMIT ?");
      st.bindAll(q_, asciiLower(head_), pastPrefix(head_), window);
      while (st.next()) {
        Ranked& r = out.emplace_back();
        beginningFields().ReadColumns(sqlite::StmtRow(st), r);
        r.Begins = true;
      }
    }
    if (static_cast<int64_t>(out.size()) == window) {
      more = true;
      return out;
    }
    const std::string otherColumns = "SELECT " + withAlias(otherFields().Columns(), "t");
    bool fullOrdered = false, fullUnordered = false;
    std::vector<Ranked> ordered =
        otherRows(otherColumns +
                      " FROM item_words w JOIN item_texts t ON t.n = w.rowid WHERE item_words MATCH ?"
                      " AND w.rowid < ? ORDER BY w.rowid LIMIT ?",
                  m, window, fullOrdered);
    // The index looks every word up again for the unordered rows, so only
    // when there are some.
    std::vector<Ranked> unordered;
    if (c_.oneInt("SELECT EXISTS (SELECT 1 FROM item_texts WHERE n >= ?)", kUnordered).value_or(0) != 0)
      unordered = otherRows(otherColumns +
                                " FROM item_words w JOIN item_texts t ON t.n = w.rowid WHERE item_words MATCH ?"
                                " AND w.rowid >= ? ORDER BY t.name COLLATE NOCASE LIMIT ?",
                            m, window, fullUnordered);
    std::vector<Ranked> rest;
    std::merge(ordered.begin(), ordered.end(), unordered.begin(), unordered.end(), std::back_inserter(rest),
               rankedBefore);
    more = fullOrdered || fullUnordered;
    for (auto& r : rest) {
      if (static_cast<int64_t>(out.size()) == window) {
        more = true;
        break;
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  // The rows of sql (the word index's rows holding m, in a stretch of its
  // numbers) that do not begin with the query, as far as the window. full:
  // the window was filled. Arguments: m, kUnordered, the window.
  std::vector<Ranked> otherRows(const std::string& sql, const std::string& m, int64_t window, bool& full) {
    const std::string lowHead = asciiLower(head_);
    auto st = c_.prepare(sql);
    st.bindAll(m, kUnordered, window);
    std::vector<Ranked> rows;
    int64_t read = 0;
    while (st.next()) {
      ++read;
      Ranked r;
      otherFields().ReadColumns(sqlite::StmtRow(st), r);
      if (asciiLower(r.Name).starts_with(lowHead)) continue;  // among the rows read by name
      rows.push_back(std::move(r));
    }
    full = read == window;
    return rows;
  }

  // Words the index cannot look up whole (each too short for a trigram).
  std::vector<Item> shortWords() {
    const std::vector<std::string> lookups = lookupWords(q_);
    // One word of two letters, the usual short query: its trigrams are
    // listed first, each by one seek to its first place in the index,
    // without counting their rows; when there is none, no row holds the
    // word. (A word of one letter begins far more trigrams; a choice between
    // words needs their rows counted, below.)
    std::optional<std::string> listed;
    if (lookups.size() == 1 && core::LetterCount(lookups[0]) == 2) {
      std::vector<std::string> terms = trigramsBeginning(lookups[0]);
      if (terms.empty()) return codesOnly();
      listed = anyTerm(terms);
      // The index query of a few trigrams reads its rows in name order and
      // stops at its window, dearer than the name window below only when
      // many trigrams are merged.
      if (terms.size() <= kFewTerms) return byIndex(*listed);
    }
    std::optional<std::string> bound;
    std::vector<Item> out = firstInNameOrder(bound);
    if (!bound || static_cast<int64_t>(out.size()) == limit_) return out;

    // Few rows hold the words. The word with the fewest such rows is looked
    // up.
    if (lookups.empty()) return run(ranked(""));
    if (listed) return byIndex(*listed);
    const std::string terms = fewestRowsTerms(lookups);
    if (terms.empty()) return codesOnly();  // no row holds the word: only codes can match
    return byIndex(terms);
  }

  // The trigrams of the word index that begin with f, in order.
  std::vector<std::string> trigramsBeginning(const std::string& f) {
    const std::string past = pastPrefix(f);
    std::vector<std::string> terms;
    std::string from = f;
    while (auto term =
               c_.oneText("SELECT term FROM item_word_places WHERE term >= ? AND term < ? LIMIT 1", from, past)) {
      // Each term must come after the last, or the walk would not end.
      if (!terms.empty() && *term <= terms.back())
        throw core::InternalError("item search: the word index listed a trigram out of order");
      // The next text after a term is the term with a NUL byte added.
      from = *term + '\0';
      terms.push_back(std::move(*term));
    }
    return terms;
  }

  // Often nearly every row passes. The three ranks are read apart, each in
  // name order from the index on (sector, name) and only as far as the
  // limit: the coded rows, the names that begin with the query (an exact
  // name sorts first among them), then the other rows, these only among the
  // first rows in name order, up to bound. When that fills the limit, no
  // later row can come before them; bound is none when the sector holds no
  // more rows than those.
  std::vector<Item> firstInNameOrder(std::optional<std::string>& bound) {
    constexpr int64_t kFirstNames = 400;
    bound = c_.oneText("SELECT name FROM items WHERE sector = ? ORDER BY name COLLATE NOCASE LIMIT 1 OFFSET ?", sector_,
                       kFirstNames);
    Sql hits;
    hits.add("SELECT * FROM (SELECT i.id AS hid, i.name AS name, 1 AS k1, " + kNameRank + " AS k2, " + kBeginRank +
             " AS k3 FROM items i WHERE i.id IN (" + kCodedRows + ") AND ")
        .arg(q_)
        .arg(prefix_)
        .arg(q_)
        .arg(q_)
        .add(where_)
        .add(" ORDER BY k2 DESC, k3 DESC, name COLLATE NOCASE LIMIT ?)")
        .arg(limit_);
    // The begin-with test as a condition: a LIKE there would be prepared
    // again after every bind. The query is valid text here, so its first
    // place in the name folded as LIKE folds is the same test.
    const std::string begins = "(instr(lower(i.name), ?) = 1)";
    hits.add(" UNION ALL SELECT * FROM (SELECT i.id, i.name, 0, " + kNameRank +
             ", 1 FROM items i WHERE i.sector = ? AND i.name COLLATE NOCASE >= ? AND i.name COLLATE NOCASE < ? AND " +
             begins + " AND NOT " + kCodeRank + " AND ")
        .arg(q_)
        .arg(std::string(sector_))
        .arg(asciiLower(head_))
        .arg(pastPrefix(head_))
        .arg(asciiLower(head_))
        .arg(q_)
        .arg(q_)
        .add(where_)
        .add(" ORDER BY i.name COLLATE NOCASE LIMIT ?)")
        .arg(limit_);
    hits.add(" UNION ALL SELECT * FROM (SELECT i.id, i.name, 0, 0, 0 FROM items i WHERE i.sector = ? AND " +
             std::string(bound ? "i.name COLLATE NOCASE <= ? AND " : "") + "NOT " + kCodeRank + " AND NOT " +
             kNameRank + " AND NOT " + begins + " AND ")
        .arg(std::string(sector_));
    if (bound) hits.arg(*bound);
    hits.arg(q_).arg(q_).arg(q_).arg(asciiLower(head_));
    hits.add(where_).add(" ORDER BY i.name COLLATE NOCASE LIMIT ?)").arg(limit_);
    return run(hits);
  }

  // The index query of the trigrams beginning the word of lookups held by
  // the fewest rows; empty when that word begins none.
  std::string fewestRowsTerms(const std::vector<std::string>& lookups) {
    std::string terms;
    int64_t fewest = -1;
    for (const auto& f : lookups) {
      std::vector<std::string> found;
      int64_t docs = 0;
      auto st =
          c_.prepare("SELECT " + indexTermFields().Columns() + " FROM item_word_terms WHERE term >= ? AND term < ?");
      st.bind(1, f).bind(2, pastPrefix(f));
      while (st.next()) {
        IndexTerm t;
        indexTermFields().ReadColumns(sqlite::StmtRow(st), t);
        found.push_back(std::move(t.Term));
        docs += t.Docs;
      }
      if (fewest < 0 || docs < fewest) {
        fewest = docs;
        terms = anyTerm(found);
      }
    }
    return terms;
  }

  sqlite::Conn& c_;
  std::string_view sector_;
  const ItemQuery& query_;
  const std::string q_;
  const int64_t limit_;
  const SqlWhere where_;
  // The begin-with rank looks at no more of the query than a word may hold.
  const std::string head_, prefix_;
  // Every row of a list of leaves has no active variant to read.
  const bool leaves_;
};

}  // namespace

std::vector<Item> SearchItems(sqlite::Conn& c, std::string_view sector, const ItemQuery& query) {
  int64_t limit = query.Limit < 1 || query.Limit > 200 ? 20 : query.Limit;
  std::string q = core::TrimSpace(query.Q);
  // A scanned code is answered before anything else of the search is built.
  if (auto scanned = scannedCode(
          c, sector, query, q, [&] { return plainWhere(c, sector, query); }, limit))
    return std::move(*scanned);
  return RankedSearch(c, sector, query, std::move(q), limit).answer();
}

}  // namespace zlm::items
