// The voucher routes: saving a bill, editing one, reading one, and the learnt
// tag values.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/whatsapp/auto_messages.h"
#include "api/sales/handlers_sales.h"
#include "api/voucher_rights.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "users/checks.h"
#include "masks/masks.h"
#include "sales/checks.h"
#include "sales/sale.h"

namespace zlm::api {
namespace {

using core::DeniedError;
using sqlite::Conn;

using users::kNotAllowed;

std::vector<std::string> tagFieldsOf(const masks::Mask* mask) {
  std::vector<std::string> out;
  if (!mask) return out;
  for (const auto& f : mask->Fields)
    if (f.Type == "tags") out.push_back(f.Key);
  return out;
}

}  // namespace

std::string saveNewSale(Server& s, sqlite::WriteTx& tx, const users::User* u, sales::SaleInput& in) {
  const masks::Mask* mask = nullptr;
  company::SaleContext ctx = saleContext(s, tx, in.VType, &mask);
  sales::CheckSale(tx, u, in, ctx.VType, nullptr, core::LocalDate(core::ProgramClock().now()), ctx.PriceMode);
  sales::Saved saved = sales::SaveSale(tx, ctx, in);
  // Counted in the save's own transaction: two quick saves never lose a count.
  if (saved.Fresh) sales::LearnTags(tx, ctx.Sector, tagFieldsOf(mask), core::DumpJson(in.Attrs));
  return saved.ID;
}

void saveSale(Server& s, Request& r, ResponseWriter& w) {
  sales::SaleInput in;
  ReadJson(r, in);
  UserRef u = userOf(r);
  std::string id = s.write([&](sqlite::WriteTx& tx) { return saveNewSale(s, tx, u.get(), in); });
  sales::Sale sale = s.read([&](Conn& q) { return sales::GetSale(q, id); });
  writeSale(w, u, std::move(sale));
}

bool editBillsRight(const users::Perms& p, const RuleRequest&) { return p.editBills; }

void updateSale(Server& s, Request& r, ResponseWriter& w) {
  sales::SaleInput in;
  ReadJson(r, in);
  in.ID = std::string(r.pathValue("id"));
  UserRef u = userOf(r);
  // The rights are judged on the stored voucher, read where it is changed.
  std::string before = s.write([&](sqlite::WriteTx& tx) {
    const masks::Mask* mask = nullptr;
    company::SaleContext ctx = saleContext(s, tx, in.VType, &mask);
    sales::Sale stored = sales::GetSale(tx, in.ID);
    checkVoucherType(u, stored.VType);
    // The vouchers made into it are its sources, whatever the body names: a
    // rate is let through only for a voucher the edit really takes over.
    in.Sources.clear();
    for (const auto& src : stored.Sources) in.Sources.push_back(src.ID);
    sales::CheckSale(tx, u.get(), in, stored.VType, &stored, core::LocalDate(core::ProgramClock().now()), ctx.PriceMode);
    sales::UpdateSale(tx, ctx, in);
    sales::LearnTags(tx, ctx.Sector, tagFieldsOf(mask), core::DumpJson(in.Attrs));
    return stored.Status;
  });
  sales::Sale sale = s.read([&](Conn& q) { return sales::GetSale(q, in.ID); });
  statusWA(s, sale, before, u ? u->name : "");
  writeSale(w, u, std::move(sale));
}

void saveExchange(Server& s, Request& r, ResponseWriter& w) {
  sales::ExchangeInput in;
  ReadJson(r, in);
  UserRef u = userOf(r);
  std::string id = s.write([&](sqlite::WriteTx& tx) {
    const masks::Mask* mask = nullptr;
    company::SaleContext saleCtx = saleContext(s, tx, "sale", &mask);
    company::SaleContext retCtx = saleContext(s, tx, "sale_return");
    sales::SaleInput ret = in.ReturnInput();
    const std::string today = core::LocalDate(core::ProgramClock().now());
    sales::CheckSale(tx, u.get(), ret, "sale_return", nullptr, today, retCtx.PriceMode);
    sales::CheckSale(tx, u.get(), in.Sale, "sale", nullptr, today, saleCtx.PriceMode);
    ret.UserName = in.Sale.UserName;
    sales::Saved saved = sales::SaveExchange(tx, saleCtx, retCtx, in.Sale, ret);
    if (saved.Fresh) sales::LearnTags(tx, saleCtx.Sector, tagFieldsOf(mask), core::DumpJson(in.Sale.Attrs));
    return saved.ID;
  });
  sales::Exchange pair = s.read([&](Conn& q) { return sales::GetExchange(q, id); });
  if (!seesCost(u)) {
    sales::HideCost(pair.Return);
    sales::HideCost(pair.Sale);
  }
  WriteJson(w, 200, sales::ExchangeJson(pair));
}

void getSale(Server& s, Request& r, ResponseWriter& w) {
  sales::Sale sale = s.read([&](Conn& q) { return sales::GetSale(q, r.pathValue("id")); });
  UserRef u = userOf(r);
  if (!seesCost(u)) {
    // Their line rates are costs, which the stock histories hide as well.
    if (sales::AtCost(sale.VType)) throw DeniedError("not_allowed", kNotAllowed);
    sales::HideCost(sale);
  }
  WriteJson(w, 200, sales::SaleJson(sale));
}

void tags(Server& s, Request& r, ResponseWriter& w) {
  std::string field(r.pathValue("field"));
  // The field names a settings key; only plain keys are looked up.
  if (!sales::TagFieldOK(field)) {
    WriteJson(w, 200, core::Json::object());
    return;
  }
  core::Json out = s.read([&](Conn& q) {
    company::Company c = company::LoadCompany(q);
    return sales::Tags(q, c.Sector, field);
  });
  WriteJson(w, 200, out);
}

}  // namespace zlm::api
