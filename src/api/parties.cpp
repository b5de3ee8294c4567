// Parties as the counter finds them: by the mobile number typed on a bill.
#include <nlohmann/json.hpp>

#include "accounts/parties.h"
#include "api/handlers_parties.h"
#include "api/server.h"

namespace zlm::api {
namespace {

core::Json partyJson(const accounts::Party& p) {
  core::Json attrs = core::Json::parse(p.Attrs, nullptr, false);
  if (!attrs.is_object()) attrs = core::Json::object();
  return {{"id", p.ID},
          {"name", p.Name},
          {"mobile", p.Mobile},
          {"groupId", p.GroupID},
          {"opening", p.Opening},
          {"openingDate", p.OpeningDate},
          {"attrs", std::move(attrs)},
          {"balance", p.Balance}};
}

}  // namespace

void lookupParty(Server& s, Request& r, ResponseWriter& w) {
  std::string mobile = accounts::NormalizeMobile(r.queryValue("mobile"));
  // Too short or too long to be anyone's number: nothing is looked up.
  if (mobile.size() < 6 || mobile.size() > 15) {
    writeJSON(w, 200, nullptr);
    return;
  }
  std::optional<accounts::Party> p = s.read([&](sqlite::Conn& q) { return accounts::PartyByMobile(q, mobile); });
  writeJSON(w, 200, p ? partyJson(*p) : core::Json(nullptr));
}

}  // namespace zlm::api
