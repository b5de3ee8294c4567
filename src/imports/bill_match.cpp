// Matching supplier-bill lines to items, and learning confirmed names.
#include "imports/bill_match.h"

#include <utf8proc.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/clock.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "imports/text.h"

namespace zlm::imports {

void BillName::read(const core::JsonIn& in) {
  in.get("name", Name);
  in.get("code", Code);
}

void BillPair::read(const core::JsonIn& in) {
  in.get("name", Name);
  in.get("itemId", ItemID);
}

namespace {

// One spelling for each unit.
const std::map<std::string, std::string, std::less<>>& unitSynonyms() {
  // Keys are lower case and hold no digits, because BillWords looks a word up only after lowering
  // the text and splitting digits from letters: "500GMS" arrives as "500" and "gms", and becomes
  // "500" and "g".
  static const std::map<std::string, std::string, std::less<>> m = {
      {"gm", "g"},    {"gms", "g"},  {"gram", "g"}, {"grams", "g"}, {"grm", "g"},   {"kgs", "kg"},
      {"kilo", "kg"}, {"ltr", "l"},  {"ltrs", "l"}, {"litre", "l"}, {"liter", "l"}, {"lt", "l"},
      {"mls", "ml"},  {"pcs", "pc"}, {"pce", "pc"}, {"nos", "pc"},
  };
  return m;
}

// Units say how much, not what: the likeness passes over them.
bool isUnitWord(std::string_view w) {
  // Holds only the spellings that unitSynonyms maps to, so words have to pass through BillWords
  // first; a raw "gms" would count as a plain word.
  static constexpr std::string_view kUnits[] = {"g", "kg", "l", "ml", "pc", "mg", "m", "cm", "mm"};
  return std::find(std::begin(kUnits), std::end(kUnits), w) != std::end(kUnits);
}

// Combining marks count along with letters, since many scripts write vowels as marks and a word
// would otherwise break apart in the middle.
bool letterOrMark(int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

// A word list cut into what the likeness compares.
struct WordSplit {
  std::vector<std::string> plain;    // in order
  std::vector<std::string> numbers;  // sorted as texts
};

// Looking at the first byte is enough, because BillWords writes digits as ASCII and never leaves
// digits and letters in one word. Sorting the numbers lets "2 x 500" equal "500 x 2"; repeated
// numbers are kept and have to match too.
WordSplit splitWords(const std::vector<std::string>& words) {
  WordSplit s;
  for (const auto& w : words) {
    if (!w.empty() && w[0] >= '0' && w[0] <= '9')
      s.numbers.push_back(w);
    else if (!isUnitWord(w))
      s.plain.push_back(w);
  }
  std::sort(s.numbers.begin(), s.numbers.end());
  return s;
}

// Scores from 0 to 1: twice the paired words over the plain words of both sides. "basmati rice"
// against "basmati rice gold" pairs 2 words, giving 2 * 2 / (2 + 3) = 0.8.
double likenessOf(const WordSplit& bill, const WordSplit& item) {
  if (bill.plain.empty() || item.plain.empty()) return 0;
  // "Oil 1 l" is never "Oil 5 l"; a side with no number at all is not refused for it.
  if (!bill.numbers.empty() && !item.numbers.empty() && bill.numbers != item.numbers) return 0;
  // Each item word can be paired once, so "rice rice" scores a single hit against "rice bran".
  std::vector<bool> used(item.plain.size(), false);
  int hits = 0;
  bool longHit = false;
  for (const auto& b : bill.plain) {
    for (std::size_t j = 0; j < item.plain.size(); ++j) {
      if (used[j]) continue;
      const std::string& w = item.plain[j];
      // Beginnings count only when both words have at least 4 bytes: "choc" pairs with
      // "chocolate", but "oil" does not pair with "oils". Candidates::match looks words up by the
      // same limit, so change both together.
      const bool pairs = w == b || (w.size() >= 4 && b.size() >= 4 && (w.starts_with(b) || b.starts_with(w)));
      if (!pairs) continue;
      used[j] = true;
      ++hits;
      if (core::LetterCount(b) >= 3) longHit = true;
      break;
    }
  }
  const bool single = bill.plain.size() == 1 && item.plain.size() == 1;
  // One shared word is too little unless it is all that either side has. "sunflower oil" and
  // "olive oil" share only "oil" and get 0 instead of 0.5. At least one paired bill word also
  // needs three letters.
  if (!longHit || (hits < 2 && !single)) return 0;
  return 2.0 * hits / static_cast<double>(bill.plain.size() + item.plain.size());
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

// Active items of the business type ?1 that are no active item's parent.
constexpr std::string_view kMatchable =
    "i.sector = ?1 AND i.active = 1 AND NOT EXISTS (SELECT 1 FROM items c WHERE c.parent_id = i.id AND c.active = 1)";

// An item that can be matched by name, with its words worked out once.
struct Cand {
  std::string ID, Name, Size;
  std::string key;
  WordSplit split;
};

const core::FieldTable<Cand>& candFields() {
  using core::Field;
  static const core::FieldTable<Cand> table{
      Field("id", &Cand::ID).column("i.id"),
      Field("name", &Cand::Name).column("i.name"),
      Field("size", &Cand::Size).column("i.size"),
  };
  return table;
}

// Every item that can be matched, in one fixed order, with an index from
// each plain word to the items that hold it: a line is scored only against
// the items that share a word with it (or a word's first four or more
// letters), since no other item can score above 0.
class Candidates {
 public:
  Candidates(sqlite::Conn& q, std::string_view sector) {
    sqlite::Stmt st = q.query(std::string("SELECT ") + candFields().Columns() + " FROM items i WHERE " +
                                  std::string(kMatchable) + " ORDER BY i.name, i.size, i.id",
                              sector);
    while (st.next()) {
      Cand& c = list_.emplace_back();
      candFields().ReadColumns(sqlite::StmtRow(st), c);
      // The size joins the name, so a bill line "Oil 1 l" equals an item named "Oil" with the size
      // "1 l".
      std::vector<std::string> words = BillWords(core::TrimSpace(c.Name + " " + c.Size));
      c.key = joinWords(words);
      c.split = splitWords(words);
    }
    for (std::size_t i = 0; i < list_.size(); ++i) {
      byKey_.emplace(list_[i].key, i);  // the first in order keeps the key
      for (const auto& w : list_[i].split.plain) byWord_.emplace_back(w, i);
    }
    // The binary searches in match and addEqual rely on this order. Index 0 in their search pair
    // sorts before or level with every entry of the same word, so no item is passed over.
    std::sort(byWord_.begin(), byWord_.end());
  }

  // An equal key wins at once, without scoring. Otherwise the index collects the items worth
  // scoring, and the best one is returned only if it stands clear of the runner-up; an empty
  // result means no match. The key has to be the joined form of the same words.
  BillMatch match(std::string_view key, const std::vector<std::string>& words) const {
    if (auto it = byKey_.find(std::string(key)); it != byKey_.end()) return {list_[it->second].ID, "name"};
    const WordSplit line = splitWords(words);
    std::vector<std::size_t> scored;
    for (const auto& w : line.plain) {
      if (core::LetterCount(w) < 3) continue;  // no long hit can come from it
      addEqual(w, scored);
      if (w.size() < 4) continue;
      // Words that begin with w lie next to each other in the sorted index, so the walk can stop
      // at the first that does not.
      for (auto it = std::lower_bound(byWord_.begin(), byWord_.end(), std::pair<std::string, std::size_t>(w, 0));
           it != byWord_.end() && it->first.starts_with(w); ++it)
        scored.push_back(it->second);
      // Finds item words that are a shorter beginning of w: "chocolate" looks up "choc", "choco"
      // and so on up to "chocolat". A cut inside a multi-byte character simply equals no item
      // word.
      for (std::size_t n = 4; n < w.size(); ++n) addEqual(w.substr(0, n), scored);
    }
    // An item is collected once for each way it was found. Left in twice, the best item would also
    // become its own runner-up, and the gap of 0 would spoil the match. Sorting also brings back
    // the fixed item order.
    std::sort(scored.begin(), scored.end());
    scored.erase(std::unique(scored.begin(), scored.end()), scored.end());
    double best = 0, second = 0;
    const Cand* winner = nullptr;
    for (std::size_t i : scored) {
      const double s = likenessOf(line, list_[i].split);
      // A tie for first place lands in second: scores 0.8, 0.5, 0.8 end with best and second both
      // 0.8, a gap of 0.
      if (s > best) {
        second = best;
        best = s;
        winner = &list_[i];
      } else if (s > second) {
        second = s;
      }
    }
    if (winner && best >= kLikeFloor && best - second >= kLikeMargin) return {winner->ID, "like"};
    return {};
  }

 private:
  void addEqual(const std::string& w, std::vector<std::size_t>& out) const {
    for (auto it = std::lower_bound(byWord_.begin(), byWord_.end(), std::pair<std::string, std::size_t>(w, 0));
         it != byWord_.end() && it->first == w; ++it)
      out.push_back(it->second);
  }

  std::vector<Cand> list_;
  std::unordered_map<std::string, std::size_t> byKey_;
  std::vector<std::pair<std::string, std::size_t>> byWord_;
};

}  // namespace

// Takes the strongest identity at hand: tax id, then party id, then the name. The lower-case
// prefixes keep the last two apart from each other and from upper-cased tax ids. An empty result
// means the supplier is unknown, and LearnBillNames stores nothing for it.
std::string SupplierKey(std::string_view taxID, std::string_view partyID, std::string_view name) {
  std::string tax = core::ToUpper(core::TrimSpace(taxID));
  if (!tax.empty()) return tax;
  if (!partyID.empty()) return "p:" + std::string(partyID);
  std::string key = BillKey(name);
  if (!key.empty()) return "n:" + key;
  return "";
}

// Turns a name into comparable words: "Oil 1.50Ltr" becomes "oil", "1.5", "l". The first loop
// builds spaced text, the second cuts it and evens out numbers and units. Learnt names are stored
// under keys made from these words, so a change to the rules leaves stored rows unfound.
std::vector<std::string> BillWords(std::string_view name) {
  const std::string lower = LowerText(name);
  enum class Kind { kNone, kDigit, kLetter, kOther };
  Kind prev = Kind::kNone;
  std::string text;
  for (std::size_t i = 0; i < lower.size();) {
    int32_t cp = 0;
    std::size_t n = core::DecodeRune(lower, i, cp);
    // The step of one byte is what moves the loop past bad input; with n left at 0 it would never
    // end.
    if (n == 0) {  // a byte that starts no character
      cp = -1;
      n = 1;
    }
    const std::string_view bytes(lower.data() + i, n);
    i += n;
    if (int d = cp >= 0 ? core::DecimalDigit(cp) : -1; d >= 0) {
      if (prev == Kind::kLetter) text.push_back(' ');
      // Writes the digit's value instead of its own bytes, so digits of other scripts compare
      // equal to ASCII ones.
      text.push_back(static_cast<char>('0' + d));
      prev = Kind::kDigit;
    } else if (cp == '.' && prev == Kind::kDigit) {
      text.push_back('.');  // "1.5" stays one number
    } else if (cp >= 0 && letterOrMark(cp)) {
      if (prev == Kind::kDigit) text.push_back(' ');
      text.append(bytes);
      prev = Kind::kLetter;
    } else {
      text.push_back(' ');
      prev = Kind::kOther;
    }
  }
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string w = text.substr(at, end - at);
    at = end + 1;
    if (w.empty()) continue;
    // A point is kept after any digit, so "5." at the end of a sentence still carries it here.
    // Zeros are trimmed below only if a point remains: "2.0" becomes "2", while "500" keeps its
    // zeros.
    if (w.back() == '.') w.pop_back();
    if (w.find('.') != std::string::npos) {
      while (!w.empty() && w.back() == '0') w.pop_back();
      while (!w.empty() && w.back() == '.') w.pop_back();
    }
    if (auto it = unitSynonyms().find(w); it != unitSynonyms().end()) w = it->second;
    if (!w.empty()) words.push_back(std::move(w));
  }
  return words;
}

std::string BillKey(std::string_view name) { return joinWords(BillWords(name)); }

// Both lists should come from BillWords; raw words would miss the unit and number handling.
double Likeness(const std::vector<std::string>& billWords, const std::vector<std::string>& itemWords) {
  return likenessOf(splitWords(billWords), splitWords(itemWords));
}

// Returns one entry for each line, in the same order, left as default where nothing fits. Each
// line tries its code, then a learnt name, then the item names, and stops at the first that
// answers. An unknown code does not end the search.
std::vector<BillMatch> MatchBill(sqlite::Conn& q, std::string_view sector, std::string_view supplierKey,
                                 const std::vector<BillName>& lines) {
  std::vector<BillMatch> out(lines.size());
  // Loading all matchable items is put off until a line gets past both code and learnt name, then
  // the list serves the remaining lines.
  std::optional<Candidates> cands;
  const std::string byCode = std::string("SELECT i.id FROM items i WHERE ") + std::string(kMatchable) +
                             " AND ((i.barcode = ?2 AND i.barcode <> '') OR i.id IN "
                             "(SELECT item_id FROM item_barcodes WHERE code = ?2))"
                             " ORDER BY i.barcode <> ?2, i.name, i.size, i.id LIMIT 1";
  // This supplier's pair first, then the latest learnt of any supplier.
  const std::string learnt = std::string("SELECT b.item_id FROM bill_names b JOIN items i ON i.id = b.item_id") +
                             " WHERE b.bill_name = ?2 AND " + std::string(kMatchable) +
                             " ORDER BY b.supplier = ?3 DESC, b.used_at DESC, b.supplier LIMIT 1";
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string code = core::TrimSpace(lines[n].Code);
    if (!code.empty()) {
      if (auto id = q.oneText(byCode, sector, code)) {
        out[n] = {*id, "code"};
        continue;
      }
    }
    const std::vector<std::string> words = BillWords(lines[n].Name);
    const std::string key = joinWords(words);
    // A name without letters or digits, such as "---", has no words and stays unmatched.
    if (key.empty()) continue;
    if (auto id = q.oneText(learnt, sector, key, supplierKey)) {
      out[n] = {*id, "learnt"};
      continue;
    }
    if (!cands) cands.emplace(q, sector);
    out[n] = cands->match(key, words);
  }
  return out;
}

// Remembers confirmed pairs under the same BillKey form that MatchBill looks up. If a name occurs
// twice in the list, the later pair replaces the earlier one. Pairs without a usable key or item
// id are passed over without stopping the rest.
void LearnBillNames(sqlite::WriteTx& tx, std::string_view supplierKey, const std::vector<BillPair>& pairs) {
  if (supplierKey.empty() || pairs.empty()) return;
  const std::string now = core::Timestamp();
  for (const auto& p : pairs) {
    core::CheckName(p.Name);
    const std::string key = BillKey(p.Name);
    if (key.empty() || p.ItemID.empty() || key.size() > kMaxBillNameKey) continue;
    // Stored only when the item exists; a name learnt again moves to the new item.
    tx.exec(
        "INSERT INTO bill_names(supplier, bill_name, item_id, used_at) SELECT ?1, ?2, id, ?4 FROM items WHERE id = ?3"
        " ON CONFLICT(supplier, bill_name) DO UPDATE SET item_id = excluded.item_id, used_at = excluded.used_at",
        supplierKey, key, p.ItemID, now);
  }
}

// Looks by tax id first and falls back to the name when the id is blank or belongs to no party.
std::optional<accounts::Party> FindSupplier(sqlite::Conn& q, std::string_view taxID, std::string_view name) {
  // A comparison is 1 or 0 in SQLite, so DESC puts parties of the creditors group first, then the
  // latest updated; id settles ties.
  constexpr std::string_view kOrder = " ORDER BY group_id = 'creditors' DESC, updated_at DESC, id LIMIT 1";
  // Upper-cased to meet upper() in the query. The json_valid test there keeps json_extract from
  // failing the whole query on malformed attrs; such a row yields NULL and matches nothing.
  const std::string tax = core::ToUpper(core::TrimSpace(taxID));
  std::optional<std::string> id;
  if (!tax.empty())
    id = q.oneText(std::string("SELECT id FROM parties WHERE upper(CASE WHEN json_valid(attrs) THEN "
                               "json_extract(attrs, '$.taxId') END) = ?1") +
                       std::string(kOrder),
                   tax);
  if (!id) {
    // NOCASE folds ASCII letters only, so names in other scripts have to agree in case.
    const std::string typed = core::CollapseSpaces(name);
    if (typed.empty()) return std::nullopt;
    id = q.oneText(std::string("SELECT id FROM parties WHERE name = ?1 COLLATE NOCASE") + std::string(kOrder), typed);
  }
  if (!id) return std::nullopt;
  return accounts::GetParty(q, *id);
}

}  // namespace zlm::imports
