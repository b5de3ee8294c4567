#pragma once
// Item search for the picker, the item list and every scan box; it filters
// through one WHERE text (ItemWhere), which the stock report and the
// stock-control lists share so all item lists filter alike.
//
// Reads only, on a reader snapshot, except OrderItemTexts, which keeps the
// word index in name order inside the caller's write transaction. Errors:
// database errors unchanged.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "items/items.h"
#include "sqlite/db.h"

namespace zlm::items {

// The filters of one item list.
struct ItemQuery {
  std::string Q;        // typed or scanned; blanks at both ends ignored
  std::string GroupID;  // a group and all its sub-groups; "" for every group
  std::map<std::string, std::string> Attrs;  // attribute id to the value held; empty values ignored
  int Limit = 0;        // rows of a search; the stock report takes every row
  bool Fold = false;    // parents with their variants folded in, instead of leaves
  std::string ParentID; // only the variants of this item
};

// Text with every backslash, percent sign and underscore escaped by a
// backslash, for LIKE ... ESCAPE '\'.
std::string EscapeLike(std::string_view s);

struct SqlWhere {
  std::string sql;
  std::vector<std::string> args;  // in placeholder order
};

// The text test of one item row for q (already trimmed), the columns under
// prefix ("i." or "c.").
SqlWhere ItemFilter(std::string_view q, std::string_view prefix);
// The WHERE text of an item list of sector (items as "i"). When a word
// can be looked up in the item word index, the rows it gives bound the
// rows tested; the result is the same as testing every row.
SqlWhere ItemWhere(sqlite::Conn& c, std::string_view sector, const ItemQuery& q);
// Binds args to st from the first placeholder on.
void BindArgs(sqlite::Stmt& st, const std::vector<std::string>& args);

// At most Limit (1 to 200, else 20) items: exact code first, then an exact
// name, then names that begin with the query, each by name; without a query
// the items on most voucher lines first. Reads only as many rows, in rank
// order, as settle the answer.
std::vector<Item> SearchItems(sqlite::Conn& c, std::string_view sector, const ItemQuery& q);

// Gives every row of the word index that was written where no number was
// left between its neighbours a number in name order, spacing out the fewest
// rows around it; answers how many rows it placed. A search reads such rows
// whole, so the item writes call this after each item. Writes inside the
// caller's transaction.
int64_t OrderItemTexts(sqlite::WriteTx& tx);

}  // namespace zlm::items
