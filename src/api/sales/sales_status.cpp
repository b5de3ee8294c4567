// A voucher's status: set or cleared with one of the company's status ids.
#include "api/whatsapp/auto_messages.h"
#include "api/sales/handlers_sales.h"
#include "api/server.h"
#include "api/voucher_rights.h"
#include "company/company.h"
#include "sales/sale.h"

namespace zlm::api {
namespace {

struct StatusBody {
  std::string status;
  void read(const JsonIn& in) { in.get("status", status); }
};

}  // namespace

void setSaleStatus(Server& s, Request& r, ResponseWriter& w) {
  StatusBody body;
  ReadJson(r, body);
  UserRef u = userOf(r);
  const std::string id(r.pathValue("id"));
  std::string before = s.write([&](sqlite::WriteTx& tx) {
    // The voucher's type and status are read where the change is made, so
    // the rights are judged on what is changed.
    sales::Sale stored = sales::GetSale(tx, id);
    checkVoucherType(u, stored.VType);
    sales::SetSaleStatus(tx, id, body.status, company::LoadCompany(tx).StatusIDs());
    return stored.Status;
  });
  sales::Sale sale = s.read([&](sqlite::Conn& q) { return sales::GetSale(q, id); });
  statusWA(s, sale, before, u ? u->name : "");
  writeSale(w, u, std::move(sale));
}

}  // namespace zlm::api
