// The supplier-bill routes: GET /api/bills/template gives a blank bill
// sheet for a supplier without one of its own; POST /api/bills/read turns a
// supplier's bill sheet into its head, item lines and text rows (it stores
// nothing); POST /api/bills/match ties the lines to the shop's items and
// names the supplier's party; POST /api/bills/learn remembers the pairs of
// bill name and item of a purchase made from a bill.
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "accounts/parties.h"
#include "api/config.h"
#include "api/export_labels.h"
#include "api/items/handlers_bills.h"
#include "api/items/handlers_imports.h"
#include "api/items/handlers_items.h"
#include "api/accounts/handlers_parties.h"
#include "api/menu_file.h"
#include "api/server.h"
#include "api/voucher_rights.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "core/json.h"
#include "imports/bill_match.h"
#include "imports/bill_sheet.h"
#include "imports/cells.h"
#include "imports/text.h"
#include "items/items.h"
#include "sheet/read.h"
#include "sheet/xlsx.h"
#include "stock/figures.h"
#include "users/users.h"

namespace zlm::api {

bool buyer(const users::Perms& p, const RuleRequest&) {
  return p.Can("purchase") || p.Can("purchase_challan") || p.Can("purchase_order");
}

namespace {

using core::Json;

constexpr std::size_t kBillFileLimit = 15u << 20;
// Lines matched or pairs learnt in one request; the rest are dropped.
constexpr std::size_t kMaxBillEntries = 500;

CompanyView billCompany(Server& s) {
  return s.read([&](sqlite::Conn& q) { return readCompanyView(s, q); });
}

// The supplier as the browser knows it.
struct BillSupplier {
  std::string ID;     // "id"
  std::string Name;   // "name"
  std::string TaxID;  // "taxId"
  void read(const JsonIn& in) {
    in.get("id", ID);
    in.get("name", Name);
    in.get("taxId", TaxID);
  }
};

struct MatchBody {
  BillSupplier supplier;
  std::vector<imports::BillName> lines;
  void read(const JsonIn& in) {
    in.get("supplier", supplier);
    in.get("lines", lines);
  }
};

struct LearnBody {
  BillSupplier supplier;
  std::vector<imports::BillPair> pairs;
  void read(const JsonIn& in) {
    in.get("supplier", supplier);
    in.get("pairs", pairs);
  }
};

// The party of an id the body names; none when no party has it.
std::optional<accounts::Party> partyOfID(sqlite::Conn& q, const std::string& id) {
  try {
    return accounts::GetParty(q, id);
  } catch (const core::NotFoundError&) {
    return std::nullopt;
  }
}

// The supplier key of a request: the body's tax id, else the party's; the
// body's party id, else the party's; the body's name.
std::string supplierKey(const BillSupplier& b, const std::optional<accounts::Party>& party) {
  std::string tax = b.TaxID;
  if (tax.empty() && party) {
    Json attrs = Json::parse(party->Attrs, nullptr, false);
    if (attrs.is_object()) {
      auto it = attrs.find("taxId");
      if (it != attrs.end() && it->is_string()) tax = it->get<std::string>();
    }
  }
  std::string id = b.ID;
  if (id.empty() && party) id = party->ID;
  return imports::SupplierKey(tax, id, b.Name);
}

}  // namespace

void billTemplate(Server& s, Request& r, ResponseWriter& w) {
  const std::string lang = imports::PickLang(r.queryValue("lang"), billCompany(s).company.Lang);
  sheet::Rows rows;
  for (const auto& f : imports::BillHeadFields()) rows.push_back({imports::BillText(f, lang), ""});
  rows.emplace_back();
  std::vector<std::string> header;
  for (const auto& f : imports::BillColumnFields()) header.push_back(imports::BillText(f, lang));
  rows.push_back(std::move(header));
  // The same name in every language.
  const std::string file = imports::SafeFile(s.product().Name() + "-" + imports::BillText("sheet", "en"));
  if (sendTemplateCSV(r, w, file, rows)) return;
  sheet::Sheet bill;
  bill.Name = imports::BillText("sheet", lang);
  bill.Rows = std::move(rows);
  bill.Widths = {34, 16, 12, 10, 10, 12, 10, 10, 12, 14};
  bill.TextCols = {0, 1, 2, 4};
  bill.RTL = lang == "ar";
  sheet::Sheet how;
  how.Name = imports::BillText("how", lang);
  how.Rows.push_back({imports::BillText("how", lang)});
  for (const char* key : {"how1", "how2", "how3", "how4"}) how.Rows.push_back({"• " + imports::BillText(key, lang)});
  how.Widths = {110};
  how.HeadRows = 1;
  how.RTL = bill.RTL;
  std::string book;
  sheet::WriteXLSX(
      [&book](std::string_view piece) {
        book.append(piece);
        return true;
      },
      {bill, how});
  w.header().set("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  w.header().set("Content-Disposition", core::Format("attachment; filename=\"%s.xlsx\"", file));
  w.write(book);
}

void readBillFile(Server& s, Request& r, ResponseWriter& w) {
  const std::string lang = imports::PickLang(r.queryValue("lang"), billCompany(s).company.Lang);
  std::string data;
  try {
    data = r.readBody(kBillFileLimit);
  } catch (const http::BodyError&) {
    throw core::InvalidError(labelOf(menuLabels(), "too_big", lang));
  }
  sheet::Rows rows;
  try {
    rows = sheet::Read(r.queryValue("file"), data);
  } catch (const sheet::TooBigError&) {
    throw core::InvalidError(labelOf(menuLabels(), "too_big", lang));
  } catch (const sheet::UnsupportedError&) {
    throw core::InvalidError(labelOf(menuLabels(), "bad_file", lang));
  }
  data.clear();
  data.shrink_to_fit();
  imports::BillFile bill = imports::ReadBillSheet(rows);
  if (bill.Lines.empty() && bill.Rows.empty()) throw core::InvalidError(imports::BillText("no_lines", lang));
  WriteJson(w, 200, imports::BillFileJson(bill));
}

void matchBill(Server& s, Request& r, ResponseWriter& w) {
  const UserRef u = userOf(r);
  const CompanyView v = billCompany(s);
  const std::string sector = v.mask ? v.mask->Sector : v.company.Sector;
  MatchBody body;
  ReadJson(r, body);
  if (body.lines.size() > kMaxBillEntries) body.lines.resize(kMaxBillEntries);
  Json out = s.read([&](sqlite::Conn& q) {
    std::optional<accounts::Party> party = body.supplier.ID.empty()
                                               ? imports::FindSupplier(q, body.supplier.TaxID, body.supplier.Name)
                                               : partyOfID(q, body.supplier.ID);
    std::vector<imports::BillMatch> found =
        imports::MatchBill(q, sector, supplierKey(body.supplier, party), body.lines);
    // Each matched item read once, however many lines name it.
    std::map<std::string, Json> records;
    Json list = Json::array();
    for (const auto& m : found) {
      Json item;  // null without a match
      if (!m.ItemID.empty()) {
        auto it = records.find(m.ItemID);
        if (it == records.end()) {
          items::Item rec = items::GetItem(q, m.ItemID);
          stock::FillSizeStock(q, rec);
          if (!seesCost(u)) hideCost(rec);
          it = records.emplace(m.ItemID, items::ItemJson(rec)).first;
        }
        item = it->second;
      }
      list.push_back(Json{{"item", std::move(item)}, {"how", m.How}});
    }
    return Json{{"party", party ? accounts::PartyJson(*party) : Json()}, {"items", std::move(list)}};
  });
  WriteJson(w, 200, out);
}

void learnBill(Server& s, Request& r, ResponseWriter& w) {
  LearnBody body;
  ReadJson(r, body);
  if (body.pairs.size() > kMaxBillEntries) body.pairs.resize(kMaxBillEntries);
  std::optional<accounts::Party> party;
  if (!body.supplier.ID.empty()) party = s.read([&](sqlite::Conn& q) { return partyOfID(q, body.supplier.ID); });
  const std::string key = supplierKey(body.supplier, party);
  if (!key.empty() && !body.pairs.empty())
    s.write([&](sqlite::WriteTx& tx) { imports::LearnBillNames(tx, key, body.pairs); });
  WriteJson(w, 200, Json{{"ok", true}});
}

}  // namespace zlm::api
