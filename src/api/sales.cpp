// The voucher routes: saving a bill, reading one, and the learnt tag values.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/handlers.h"
#include "api/sale_context.h"
#include "api/server.h"
#include "billing/billing.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "masks/masks.h"
#include "sales/sale.h"

namespace zlm::api {
namespace {

using core::DeniedError;
using sqlite::Conn;

constexpr const char* kNotAllowed = "You are not allowed to do this. Ask the owner.";

bool seesCost(const UserRef& u) { return u && (u->Admin() || u->perms.seeCost); }

// The rate a line is expected to carry: its code's own price when above 0,
// else its item's; nothing when the item is gone.
std::optional<billing::Money> listedPrice(Conn& q, const sales::SaleLineInput& l) {
  std::optional<billing::Money> item = q.oneInt("SELECT price FROM items WHERE id = ?", l.ItemID);
  if (!item || l.Barcode.empty()) return item;
  if (auto p = q.oneInt("SELECT price FROM item_barcodes WHERE item_id = ? AND code = ? AND price > 0 LIMIT 1",
                        l.ItemID, l.Barcode))
    return *p;
  return item;
}

// Whether the line brings a code its (existing) item does not have yet.
bool codeIsNew(Conn& q, const sales::SaleLineInput& l) {
  if (l.NewBarcode) return true;
  if (l.Barcode.empty()) return false;
  std::optional<int64_t> known = q.oneInt(
      "SELECT (barcode = ?2) OR EXISTS (SELECT 1 FROM item_barcodes WHERE item_id = ?1 AND code = ?2) "
      "FROM items WHERE id = ?1",
      l.ItemID, l.Barcode);
  return known && *known == 0;
}

// What a user may do on a new voucher of the type; stamps the user's name.
// Runs inside the save's transaction so the prices it compares are the ones
// the save reads.
void checkSale(Conn& q, const UserRef& u, sales::SaleInput& in, std::string_view vtype) {
  if (!u) throw DeniedError("not_allowed", kNotAllowed);
  in.UserName = u->name;
  if (u->Admin()) return;
  const users::Perms& p = u->perms;
  if (!p.Can(vtype)) throw DeniedError("not_allowed", kNotAllowed);
  // Rates a line would write back to the item are kept only for a user who
  // may edit items, or who may add them and brings a new code.
  if (!p.editItems) {
    for (auto& l : in.Lines) {
      if ((!l.SalePrice && !l.MRP) || (p.newItems && codeIsNew(q, l))) continue;
      l.SalePrice.reset();
      l.MRP.reset();
    }
  }
  std::string today = core::localDate(core::clock().now());
  if (!p.backdate && !in.BillDate.empty() && in.BillDate < today)
    throw DeniedError("no_backdate", "You can make entries only with today's date. Ask the owner to allow older dates.");
  if (vtype == "sale" || vtype == "sale_order" || vtype == "sale_challan") {
    billing::Money discounts = in.BillDisc, value = 0;
    for (const auto& l : in.Lines) {
      discounts += l.Disc;
      value += billing::Value(l.Price, l.Qty);
    }
    if (discounts > 0 && !p.discount) throw DeniedError("no_discount", "You cannot give a discount. Ask the owner.");
    if (discounts > 0 && p.maxDiscount > 0 && discounts * 100 > p.maxDiscount * value + 100)
      throw DeniedError("discount_limit", core::format("The discount can be at most %d%% of the bill.", p.maxDiscount))
          .with("max", p.maxDiscount);
    if (!p.editPrice) {
      for (const auto& l : in.Lines) {
        if (!l.Src.empty()) continue;
        std::optional<billing::Money> want = listedPrice(q, l);
        if (want && *want != 0 && l.Price != *want)
          throw DeniedError("price_locked", "You cannot change an item's rate on the bill. Ask the owner.");
      }
    }
  }
}

std::vector<std::string> tagFieldsOf(const masks::Mask* mask) {
  std::vector<std::string> out;
  if (!mask) return out;
  for (const auto& f : mask->Fields)
    if (f.Type == "tags") out.push_back(f.Key);
  return out;
}

}  // namespace

void saveSale(Server& s, Request& r, ResponseWriter& w) {
  sales::SaleInput in;
  readJSON(r, in);
  UserRef u = userOf(r);
  std::string id = s.write([&](Conn& tx) {
    const masks::Mask* mask = nullptr;
    company::SaleContext ctx = saleContext(s, tx, in.VType, &mask);
    checkSale(tx, u, in, ctx.VType);
    sales::Saved saved = sales::saveSale(tx, ctx, in);
    // Counted in the save's own transaction: two quick saves never lose a count.
    if (saved.Fresh) sales::learnTags(tx, ctx.Sector, tagFieldsOf(mask), core::dumpJson(in.Attrs));
    return saved.ID;
  });
  sales::Sale sale = s.read([&](Conn& q) { return sales::GetSale(q, id); });
  // A write answers what a read would show this user.
  if (!seesCost(u)) sales::hideCost(sale);
  writeJSON(w, 200, sales::saleJson(sale));
}

void saveExchange(Server& s, Request& r, ResponseWriter& w) {
  sales::ExchangeInput in;
  readJSON(r, in);
  UserRef u = userOf(r);
  std::string id = s.write([&](Conn& tx) {
    const masks::Mask* mask = nullptr;
    company::SaleContext saleCtx = saleContext(s, tx, "sale", &mask);
    company::SaleContext retCtx = saleContext(s, tx, "sale_return");
    sales::SaleInput ret = in.ReturnInput();
    checkSale(tx, u, ret, "sale_return");
    checkSale(tx, u, in.Sale, "sale");
    ret.UserName = in.Sale.UserName;
    sales::Saved saved = sales::saveExchange(tx, saleCtx, retCtx, in.Sale, ret);
    if (saved.Fresh) sales::learnTags(tx, saleCtx.Sector, tagFieldsOf(mask), core::dumpJson(in.Sale.Attrs));
    return saved.ID;
  });
  sales::Exchange pair = s.read([&](Conn& q) { return sales::getExchange(q, id); });
  if (!seesCost(u)) {
    sales::hideCost(pair.Return);
    sales::hideCost(pair.Sale);
  }
  writeJSON(w, 200, sales::exchangeJson(pair));
}

void getSale(Server& s, Request& r, ResponseWriter& w) {
  sales::Sale sale = s.read([&](Conn& q) { return sales::GetSale(q, r.pathValue("id")); });
  UserRef u = userOf(r);
  if (!seesCost(u)) {
    if (sales::purchaseSide(sale.VType)) throw DeniedError("not_allowed", kNotAllowed);
    sales::hideCost(sale);
  }
  writeJSON(w, 200, sales::saleJson(sale));
}

void tags(Server& s, Request& r, ResponseWriter& w) {
  std::string field(r.pathValue("field"));
  // The field names a settings key; only plain keys are looked up.
  if (!sales::tagFieldOK(field)) {
    writeJSON(w, 200, core::Json::object());
    return;
  }
  core::Json out = s.read([&](Conn& q) {
    company::Company c = company::LoadCompany(q);
    return sales::Tags(q, c.Sector, field);
  });
  writeJSON(w, 200, out);
}

}  // namespace zlm::api
