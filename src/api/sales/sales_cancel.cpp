// Cancelling a voucher: the edit-bills right for the route, and for each
// voucher it takes back the rights of its voucher type.
#include "api/sales/handlers_sales.h"
#include "api/server.h"
#include "api/voucher_rights.h"
#include "core/errors.h"
#include "sales/sale.h"

namespace zlm::api {

void cancelSale(Server& s, Request& r, ResponseWriter& w) {
  sales::CancelInput in;
  ReadJson(r, in);
  UserRef u = userOf(r);
  const std::string id(r.pathValue("id"));
  s.write([&](sqlite::WriteTx& tx) {
    // Judged on the stored vouchers inside the transaction that cancels them:
    // a user takes back only vouchers of types they may make, and an exchange
    // only when both of its halves are theirs to take back.
    std::optional<std::string> vtype = tx.oneText("SELECT vtype FROM sales WHERE id = ?", id);
    if (!vtype) throw core::NotFoundError("sale " + id);
    checkVoucherType(u, *vtype);
    std::string partner = tx.oneText("SELECT exchange FROM sales WHERE id = ?", id).value_or("");
    if (!partner.empty()) {
      if (auto other = tx.oneText("SELECT vtype FROM sales WHERE id = ?", partner)) checkVoucherType(u, *other);
    }
    sales::CancelSale(tx, id, in);
  });
  sales::Sale sale = s.read([&](sqlite::Conn& q) { return sales::GetSale(q, id); });
  // A write answers what a read would show this user.
  writeSale(w, u, std::move(sale));
}

}  // namespace zlm::api
