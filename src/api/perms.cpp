#include "api/perms.h"

#include <string>
#include <unordered_map>

#include "http/respond.h"
#include "users/users.h"
#include "api/http_names.h"

namespace zlm::api {
namespace {

using users::Perms;

bool holds(const Perms& p, std::string_view v) { return p.Can(v); }
bool wantsFile(const RuleRequest& r) { return r.format == "xlsx" || r.format == "portal"; }

bool anyone(const Perms&, const RuleRequest&) { return true; }
bool reportOut(const Perms& p, const RuleRequest&) { return p.exportData; }
bool taker(const Perms& p, const RuleRequest&) { return holds(p, "sale") || p.job == "waiter"; }
bool cook(const Perms& p, const RuleRequest&) {
  return holds(p, "sale") || p.job == "waiter" || p.job == "kitchen";
}
bool buyer(const Perms& p, const RuleRequest&) {
  return holds(p, "purchase") || holds(p, "purchase_challan") || holds(p, "purchase_order");
}
bool importRule(const Perms& p, const RuleRequest& r) {
  if (r.path.find("/parties") != std::string_view::npos) return p.parties;
  if (r.path.find("/accounts") != std::string_view::npos) return p.accounts;
  return p.editItems;
}
bool ledgerRule(const Perms& p, const RuleRequest& r) {
  if (r.id.size() >= 2 && r.id.substr(0, 2) == "p:") return p.parties;
  return p.accounts;
}
bool itemsRight(const Perms& p, const RuleRequest&) { return p.items; }
bool stockValue(const Perms& p, const RuleRequest&) { return p.items && p.seeCost; }
bool billsRight(const Perms& p, const RuleRequest&) { return p.bills; }
bool billsOrSale(const Perms& p, const RuleRequest&) { return p.bills || holds(p, "sale"); }
bool billEdits(const Perms& p, const RuleRequest&) { return p.editBills; }
bool itemEdits(const Perms& p, const RuleRequest&) { return p.editItems; }
bool newItems(const Perms& p, const RuleRequest&) { return p.editItems || p.newItems; }
bool dishOff(const Perms& p, const RuleRequest&) {
  return holds(p, "sale") || p.editItems || p.job == "kitchen";
}
bool partiesRight(const Perms& p, const RuleRequest&) { return p.parties; }
bool partyList(const Perms& p, const RuleRequest& r) { return r.format == "xlsx" ? p.parties : true; }
bool accountsRight(const Perms& p, const RuleRequest&) { return p.accounts; }
bool lensOrders(const Perms& p, const RuleRequest&) { return holds(p, "purchase_order"); }
bool dues(const Perms& p, const RuleRequest&) { return holds(p, "receipt") || holds(p, "payment"); }
bool todayRight(const Perms& p, const RuleRequest&) { return p.today; }
bool dayVouchers(const Perms& p, const RuleRequest&) { return p.today && p.bills; }

struct Group {
  RuleTest test;
  std::initializer_list<const char*> plain;
  std::initializer_list<const char*> exportable;
};

std::unordered_map<std::string_view, Rule> build() {
  const Group groups[] = {
      {anyone,
       {"GET /api/health", "GET /api/config", "POST /api/auth/login", "POST /api/auth/logout",
        "POST /api/auth/reset", "POST /api/update/local", "GET /api/backup/gdrive/done", "GET /api/items",
        "GET /api/item-code", "GET /api/items/{id}", "GET /api/items/{id}/lots", "GET /api/items/{id}/photo",
        "GET /api/item-groups", "GET /api/item-attrs", "GET /api/item-locations", "GET /api/tags/{field}",
        "GET /api/people/{kind}", "POST /api/people/{kind}", "POST /api/parties", "GET /api/parties/{id}",
        "GET /api/parties/lookup", "GET /api/parties/{id}/history", "GET /api/events", "GET /api/accounts",
        "POST /api/sales", "POST /api/exchanges", "GET /api/sales/{id}", "GET /api/sales/{id}/print",
        "POST /api/sales/{id}/print", "POST /api/entries", "GET /api/entries/{id}", "GET /api/printers",
        "GET /api/print/settings", "GET /api/lan", "POST /api/lan/ack", "GET /api/qr", "/api/",
        "GET /api/whatsapp", "GET /api/whatsapp/compose", "POST /api/whatsapp/send", "GET /api/whatsapp/messages"},
       {"GET /api/entries"}},
      {reportOut, {"POST /api/print/pages", "POST /api/print/pdf", "POST /api/export/table", "POST /api/whatsapp/doc"}, {}},
      {taker,
       {"GET /api/dine/floor", "POST /api/dine/kots", "GET /api/dine/orders/{id}", "PUT /api/dine/orders/{id}",
        "POST /api/dine/orders/{id}/shift", "POST /api/dine/orders/{id}/merge", "POST /api/dine/orders/{id}/billing",
        "GET /api/dine/kots/{id}/print", "POST /api/dine/kots/{id}/print", "POST /api/dine/kots/{id}/printed",
        "POST /api/dine/orders/{id}/served"},
       {}},
      {cook, {"GET /api/dine/menu", "GET /api/dine/kitchen", "POST /api/dine/kitchen/bump"}, {}},
      {buyer, {"GET /api/bills/template", "POST /api/bills/read", "POST /api/bills/match", "POST /api/bills/learn"}, {}},
      {importRule, {"GET /api/import/{kind}/template", "POST /api/import/{kind}"}, {}},
      {ledgerRule, {}, {"GET /api/ledger"}},
      {itemsRight,
       {"GET /api/reports/variants", "GET /api/lots/count", "GET /api/audits", "POST /api/audits/{id}/scan",
        "PUT /api/audits/{id}/items/{item}", "GET /api/audits/{id}/items/{item}/serials", "POST /api/audits/{id}/undo"},
       {"GET /api/reports/stock", "GET /api/reports/reorder", "GET /api/ledger/item", "GET /api/ledger/stock",
        "GET /api/lots/batches", "GET /api/lots/batch", "GET /api/lots/serials", "GET /api/lots/serial",
        "GET /api/lots/attrs", "GET /api/barcodes", "GET /api/barcodes/history", "GET /api/audits/{id}"}},
      {stockValue, {}, {"GET /api/reports/stock-value"}},
      {billsRight, {"PUT /api/sales/{id}/status"}, {"GET /api/sales"}},
      {billsOrSale,
       {"POST /api/whatsapp/messages/{id}/retry", "POST /api/whatsapp/messages/{id}/cancel", "GET /api/jobs",
        "PUT /api/jobs/{id}/status", "GET /api/reports/jobs"},
       {}},
      {billEdits,
       {"POST /api/dine/orders/{id}/cancel-items", "POST /api/dine/orders/{id}/cancel", "PUT /api/sales/{id}",
        "POST /api/sales/{id}/cancel", "POST /api/parties/{id}/dues/link", "PUT /api/entries/{id}",
        "DELETE /api/entries/{id}"},
       {}},
      {itemEdits,
       {"PUT /api/items/{id}", "POST /api/item-groups", "PUT /api/item-groups/{id}", "DELETE /api/item-groups/{id}",
        "POST /api/items/{id}/barcodes", "POST /api/items/{id}/variants", "DELETE /api/items/{id}/photo"},
       {}},
      {newItems, {"POST /api/items", "PUT /api/item-attrs", "PUT /api/items/{id}/photo"}, {}},
      {dishOff, {"POST /api/items/{id}/off"}, {}},
      {partiesRight, {"PUT /api/parties/{id}"}, {}},
      {partyList, {}, {"GET /api/parties"}},
      {accountsRight,
       {"GET /api/reports/financials", "GET /api/reports/tax", "POST /api/accounts", "PUT /api/accounts/{id}",
        "DELETE /api/accounts/{id}", "POST /api/account-groups", "PUT /api/account-groups/{id}"},
       {"GET /api/ledger/group", "GET /api/reports/cash", "GET /api/reports/profit", "GET /api/reports/profit/lines",
        "GET /api/reports/gstr1", "GET /api/reports/gstr3b", "GET /api/reports/purchase-register",
        "GET /api/reports/vat-return"}},
      {lensOrders, {"GET /api/lens-orders"}, {}},
      {dues, {"GET /api/parties/{id}/dues"}, {}},
      {todayRight, {"GET /api/sales/day"}, {"GET /api/reports/day"}},
      {dayVouchers, {"GET /api/reports/day/vouchers"}, {}},
  };
  std::unordered_map<std::string_view, Rule> table;
  for (const auto& g : groups) {
    for (const char* p : g.plain) table.emplace(p, Rule{g.test, false});
    for (const char* p : g.exportable) table.emplace(p, Rule{g.test, true});
  }
  return table;
}

const std::unordered_map<std::string_view, Rule>& table() {
  static const auto t = build();
  return t;
}

}  // namespace

bool Rule::allows(const users::Perms& p, const RuleRequest& r) const {
  if (!test(p, r)) return false;
  if (exportable && wantsFile(r)) return p.exportData;
  return true;
}

const Rule* findRule(std::string_view pattern) {
  const auto& t = table();
  auto it = t.find(pattern);
  return it == t.end() ? nullptr : &it->second;
}

std::size_t ruleCount() { return table().size(); }

bool staffMayCall(std::string_view pattern, const users::Perms& p, const RuleRequest& r) {
  const Rule* rule = findRule(pattern);
  return rule && rule->allows(p, r);
}

void notAllowed(ResponseWriter& w) {
  writeDenied(w, 403, "not_allowed", "You are not allowed to do this. Ask the owner.");
}

}  // namespace zlm::api
