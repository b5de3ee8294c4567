// Puts the rows of the item word index that were given numbers in no order
// back into name order (see the schema of item_texts).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "items/internal.h"
#include "items/search.h"

namespace zlm::items {

namespace {

// A row placed by spacing out its neighbours leaves at least this much room
// on each side, so the next few dozen rows written at the same place find a
// number between theirs again. Numbers are spaced 2^40 apart to begin with.
constexpr int64_t kRoomAfterSpacing = int64_t{1} << 24;
// Rows are read on each side of the place first, twice as many at every try.
constexpr int64_t kFirstWindow = 4;
// A row added past the last one in name order lands this far after it.
constexpr int64_t kAppendStep = int64_t{1} << 40;

// Moves the row numbered from to the number to, in the table and in the
// word index; to must be free.
void moveText(sqlite::WriteTx& tx, int64_t from, int64_t to) {
  tx.exec("UPDATE item_texts SET n = ? WHERE n = ?", to, from);
  tx.exec("UPDATE item_words SET rowid = ? WHERE rowid = ?", to, from);
}

struct Move {
  int64_t from, to;
};

// Renumbers rows listed in name order (from: their numbers now) to numbers
// rising in that order. Rows moving up go first, the last of them first,
// then rows moving down, the first first: no row ever takes a number another
// row still holds.
void moveAll(sqlite::WriteTx& tx, const std::vector<Move>& moves) {
  for (auto k = moves.rbegin(); k != moves.rend(); ++k)
    if (k->to > k->from) moveText(tx, k->from, k->to);
  for (const Move& m : moves)
    if (m.to < m.from) moveText(tx, m.from, m.to);
}

// Places the unordered row numbered n, named name, among the ordered rows.
void placeText(sqlite::WriteTx& tx, int64_t n, const std::string& name) {
  const int64_t top = detail::kUnorderedText;
  // The last ordered row at or before the name (the row goes after every row
  // of the same name, as a new row does), and the first after it.
  const int64_t lo = tx.oneInt(
                           "SELECT n FROM item_texts WHERE name COLLATE NOCASE <= ? AND n < ?"
                           " ORDER BY name COLLATE NOCASE DESC, n DESC LIMIT 1",
                           name, top)
                         .value_or(0);
  const std::optional<int64_t> hi = tx.oneInt("SELECT min(n) FROM item_texts WHERE n > ? AND n < ?", lo, top);
  if (!hi && top - lo > kAppendStep) return moveText(tx, n, lo + kAppendStep);
  if (hi.value_or(top) - lo > 1) return moveText(tx, n, lo + (hi.value_or(top) - lo) / 2);

  // No number is left between the neighbours: the rows around the place are
  // spaced out evenly between the rows just outside them, in a window that
  // doubles until each row gets room enough or it holds every ordered row.
  for (int64_t side = kFirstWindow;; side *= 2) {
    std::vector<int64_t> before, after;  // nearest first; one more than side when there are
    {
      auto st = tx.query("SELECT n FROM item_texts WHERE n <= ? ORDER BY n DESC LIMIT ?", lo, side + 1);
      while (st.next()) before.push_back(st.int64(0));
    }
    if (hi) {
      auto st = tx.query("SELECT n FROM item_texts WHERE n >= ? AND n < ? ORDER BY n LIMIT ?", *hi, top, side + 1);
      while (st.next()) after.push_back(st.int64(0));
    }
    const bool allBefore = static_cast<int64_t>(before.size()) <= side;
    const bool allAfter = static_cast<int64_t>(after.size()) <= side;
    const int64_t low = allBefore ? 0 : before.back();
    const int64_t high = allAfter ? top : after.back();
    if (!allBefore) before.pop_back();
    if (!allAfter) after.pop_back();
    const auto rows = static_cast<int64_t>(before.size() + after.size()) + 1;
    const int64_t step = (high - low) / (rows + 1);
    const bool whole = allBefore && allAfter;
    if (step < kRoomAfterSpacing && !whole) continue;
    // Even every ordered row spaced out leaves no room: more rows than
    // numbers below the unordered range, which no shop comes near.
    if (step < 1) throw core::Error("The item search index has no room left to keep names in order");
    std::vector<Move> moves;
    int64_t at = low;
    for (auto k = before.rbegin(); k != before.rend(); ++k) moves.push_back({*k, at += step});
    moves.push_back({n, at += step});
    for (int64_t from : after) moves.push_back({from, at += step});
    moveAll(tx, moves);
    return;
  }
}

}  // namespace

namespace {

// A row of the word index: its number and the name it holds.
struct IndexedText {
  int64_t N = 0;
  std::string Name;
};

const core::FieldTable<IndexedText>& indexedTextFields() {
  using core::Field;
  static const core::FieldTable<IndexedText> table{
      Field("n", &IndexedText::N).column("n"),
      Field("name", &IndexedText::Name).column("name"),
  };
  return table;
}

}  // namespace

int64_t OrderItemTexts(sqlite::WriteTx& tx) {
  int64_t placed = 0;
  for (;;) {
    IndexedText t;
    {
      auto st = tx.query("SELECT " + indexedTextFields().Columns() + " FROM item_texts WHERE n >= ? ORDER BY n LIMIT 1",
                         detail::kUnorderedText);
      if (!st.next()) return placed;
      indexedTextFields().ReadColumns(sqlite::StmtRow(st), t);
    }
    placeText(tx, t.N, t.Name);
    ++placed;
  }
}

}  // namespace zlm::items
