// A voucher's status: an order's or job's progress, one of the company's
// status ids, set or cleared without editing the voucher.
#include "core/errors.h"
#include "core/utf8.h"
#include "sales/sale.h"

namespace zlm::sales {

void SetSaleStatus(sqlite::WriteTx& tx, std::string_view id, std::string_view status,
                   const std::set<std::string>& allowed) {
  std::string s = core::TrimSpace(status);
  if (!s.empty() && !allowed.contains(s))
    throw core::InvalidError("This status was removed. Please choose another one.");
  if (tx.exec("UPDATE sales SET status = ? WHERE id = ?", s, id) == 0) throw core::NotFoundError();
}

}  // namespace zlm::sales
