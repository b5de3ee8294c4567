// Parties: the list, one party, saving one, its history, and the party of a
// mobile number typed on a bill.
#include <nlohmann/json.hpp>

#include "accounts/parties.h"
#include "api/accounts/handlers_parties.h"
#include "api/accounts/handlers_accounts.h"
#include "api/export/handlers_export.h"
#include "company/company.h"
#include "api/server.h"
#include "sqlite/db.h"

namespace zlm::api {

void lookupParty(Server& s, Request& r, ResponseWriter& w) {
  std::string mobile = accounts::NormalizeMobile(r.queryValue("mobile"));
  // Too short or too long to be anyone's number: nothing is looked up.
  if (mobile.size() < 6 || mobile.size() > 15) {
    WriteJson(w, 200, nullptr);
    return;
  }
  std::optional<accounts::Party> p = s.read([&](sqlite::Conn& q) { return accounts::PartyByMobile(q, mobile); });
  WriteJson(w, 200, p ? accounts::PartyJson(*p) : core::Json(nullptr));
}

namespace {

// Digits only: a sign, a letter or a number of twelve digits or more reads
// as 0. Named apart from the sales lists' number(): in one unity batch the
// two would overload each other, and a call with a std::string would take
// this one.
int64_t listNumber(const std::string& s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || v > 1'000'000'000) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void listParties(Server& s, Request& r, ResponseWriter& w) {
  accounts::PartyQuery f;
  f.Q = r.queryValue("q");
  f.Kind = r.queryValue("kind");
  f.Limit = listNumber(r.queryValue("limit"));
  f.Offset = listNumber(r.queryValue("offset"));
  const bool paged = r.queryValue("paged") == "1";
  if (r.queryValue("format") == "xlsx") {
    // A workbook holds the selected list without a row limit; a given offset
    // still skips its first rows.
    f.All = true;
    // The balances' scan of every voucher stays out of the shared page cache.
    std::vector<accounts::Party> all = s.read([&](sqlite::Conn& q) {
      sqlite::BulkReading bulk(q);
      return accounts::ListParties(q, f);
    });
    exportParties(s, w, r, all);
    return;
  }
  core::Json rows = core::Json::array();
  core::Json out;
  s.read([&](sqlite::Conn& q) {
    if (paged && f.Offset == 0) {
      // The first page and its totals come from one reading of the parties.
      accounts::PartyPage page = accounts::FirstPageOfParties(q, f);
      for (const auto& p : page.Rows) rows.push_back(accounts::PartyJson(p));
      out = {{"rows", core::Json()}, {"total", page.Totals.Count}, {"sums", accounts::PartySumsJson(page.Totals)}};
      return;
    }
    for (const auto& p : accounts::ListParties(q, f)) rows.push_back(accounts::PartyJson(p));
    if (paged) out = {{"rows", core::Json()}, {"total", -1}};
  });
  if (!paged) {
    WriteJson(w, 200, rows);
    return;
  }
  out["rows"] = std::move(rows);
  WriteJson(w, 200, out);
}

void getParty(Server& s, Request& r, ResponseWriter& w) {
  accounts::Party p = s.read([&](sqlite::Conn& q) { return accounts::GetParty(q, r.pathValue("id")); });
  WriteJson(w, 200, accounts::PartyJson(p));
}

void saveParty(Server& s, Request& r, ResponseWriter& w) {
  const core::Json body = ReadJsonValue(r);
  if (!body.is_object() && !body.is_null()) core::JsonIn::fail();
  core::JsonIn in(body);
  accounts::Party p;
  in.get("name", p.Name);
  in.get("mobile", p.Mobile);
  in.get("groupId", p.GroupID);
  in.get("opening", p.Opening);
  in.get("openingDate", p.OpeningDate);
  p.Attrs = "{}";
  if (const core::Json* a = in.find("attrs")) p.Attrs = a->is_string() ? a->get<std::string>() : a->dump();
  p.ID = r.pathValue("id");  // empty on POST: always a new party
  const std::string currency = s.read([&](sqlite::Conn& q) { return company::LoadCompany(q).Currency; });
  // The Indian rule: the party's country, else the shop's currency.
  core::Json attrs = core::Json::parse(p.Attrs, nullptr, false);
  const core::Json* country = attrs.is_object() && attrs.contains("country") ? &attrs["country"] : nullptr;
  const bool indian = country ? (*country == "IN") : currency == "INR";
  accounts::NormalizeParty(p, indian);
  const std::string id = s.write([&](sqlite::WriteTx& tx) { return accounts::WriteParty(tx, p); });
  accounts::Party saved = s.read([&](sqlite::Conn& q) { return accounts::GetParty(q, id); });
  WriteJson(w, 200, accounts::PartyJson(saved));
}

void partyHistory(Server& s, Request& r, ResponseWriter& w) {
  accounts::PartyHistory h = s.read([&](sqlite::Conn& q) { return accounts::PartyHistoryOf(q, r.pathValue("id")); });
  WriteJson(w, 200, accounts::PartyHistoryJson(h));
}

}  // namespace zlm::api
