#pragma once
// SQL pieces shared by the job list and the lens-order list.
#include <string>
#include <string_view>

namespace zlm::sales {

// The lines of the voucher whose id is the column idCol, in line order, as
// one text: each line's item name, then " ×" and the quantity as SQLite
// writes the number when it is not 1, joined with ", "; "" without lines.
inline std::string ItemsTextOf(std::string_view idCol) {
  return "COALESCE((SELECT group_concat(t, ', ') FROM (SELECT l.name || CASE WHEN l.qty = 1 THEN '' "
         "ELSE ' \u00d7' || l.qty END AS t FROM sale_lines l WHERE l.sale_id = " +
         std::string(idCol) + " ORDER BY l.ln)), '')";
}

}  // namespace zlm::sales
