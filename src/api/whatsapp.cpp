// The WhatsApp routes of the settings screen and the outbox.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/handlers_whatsapp.h"
#include "api/server.h"
#include "core/log.h"
#include "core/utf8.h"
#include "company/company.h"
#include "qr/qr.h"
#include "store/store.h"
#include "users/users.h"
#include "whatsapp/outbox.h"
#include "whatsapp/whatsapp.h"

namespace zlm::api {

namespace {

// Local midnight of now, as the outbox's daily counts start.
core::Time waDayStart(core::Time t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

struct LinkBody {
  std::string phone;
  void read(const JsonIn& in) { in.get("phone", phone); }
};

}  // namespace

whatsapp::Status waStatus(const Server& s) {
  const whatsapp::Service* wa = s.whatsApp();
  return wa ? wa->status() : whatsapp::Status{};
}

core::Json waStatusJSON(const whatsapp::Status& st) {
  core::Json v = {{"state", st.State}};
  if (!st.Phone.empty()) v["phone"] = st.Phone;
  if (!st.Name.empty()) v["name"] = st.Name;
  v["hasQr"] = st.HasQR;
  if (!st.Code.empty()) v["code"] = st.Code;
  if (!st.Error.empty()) v["error"] = st.Error;
  if (!st.Since.empty()) v["since"] = st.Since;
  return v;
}

core::Json waMessageJSON(const whatsapp::WAMessage& m) {
  return {{"id", m.ID},       {"kind", m.Kind},        {"ref", m.Ref},         {"refNo", m.RefNo},
          {"phone", m.Phone}, {"name", m.Name},        {"body", m.Body},       {"docName", m.DocName},
          {"hasDoc", m.HasDoc}, {"state", m.State},    {"tries", m.Tries},     {"error", m.Error},
          {"nextAt", m.NextAt}, {"createdAt", m.CreatedAt}, {"sentAt", m.SentAt}, {"userName", m.UserName}};
}

bool waOutboxRule(const users::Perms& p, const RuleRequest&) {
  return p.bills || std::find(p.vouchers.begin(), p.vouchers.end(), "sale") != p.vouchers.end();
}

void waInfo(Server& s, Request&, ResponseWriter& w) {
  whatsapp::WACount n = s.read([](sqlite::Conn& c) { return whatsapp::WACounts(c, waDayStart(core::clock().now())); });
  writeJSON(w, 200,
            {{"status", waStatusJSON(waStatus(s))},
             {"kinds", {"sale", "sale_order", "sale_challan", "sale_return", "receipt", "due", "ready"}},
             {"queued", n.Queued},
             {"failed", n.Failed},
             {"sentToday", n.Sent},
             {"cap", whatsapp::kDailyLimit}});
}

void waLink(Server& s, Request& r, ResponseWriter& w) {
  LinkBody in;
  readJSON(r, in);
  whatsapp::Service* wa = s.whatsApp();
  if (!wa) throw core::StatusError(503, "unavailable", "WhatsApp cannot be linked on this computer.");
  std::string phone = core::trimSpace(in.phone);
  if (!phone.empty()) {
    company::Company co = s.read([](sqlite::Conn& c) { return company::LoadCompany(c); });
    phone = whatsapp::WAPhone(phone, co.Country);
  }
  try {
    wa->Link(phone);
  } catch (const whatsapp::LinkError& e) {
    throw core::StatusError(400, e.code(), "WhatsApp could not be linked.");
  } catch (const std::exception& e) {
    core::logf("whatsapp link: %v", e.what());
    throw core::StatusError(503, "network", "WhatsApp could not be reached. Check the internet and try again.");
  }
  writeJSON(w, 200, waStatusJSON(waStatus(s)));
}

void waCancelLink(Server& s, Request&, ResponseWriter& w) {
  if (whatsapp::Service* wa = s.whatsApp()) wa->CancelLink();
  writeJSON(w, 200, waStatusJSON(waStatus(s)));
}

void waUnlink(Server& s, Request&, ResponseWriter& w) {
  if (whatsapp::Service* wa = s.whatsApp()) wa->Unlink();
  writeJSON(w, 200, waStatusJSON(waStatus(s)));
}

void waQR(Server& s, Request&, ResponseWriter& w) {
  const whatsapp::Service* wa = s.whatsApp();
  std::string text = wa ? wa->QR() : "";
  if (text.empty()) throw core::NotFoundError();
  std::string png = qr::PNG(text);
  w.header().set("Content-Type", "image/png");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(png);
}

void waMessages(Server& s, Request& r, ResponseWriter& w) {
  std::string ref = r.queryValue("ref");
  if (ref.empty()) {
    UserRef u = userOf(r);
    if (!u || !(u->Admin() || u->perms.bills))
      throw core::DeniedError("not_allowed", "You are not allowed to do this. Ask the owner.");
  }
  int limit = static_cast<int>(core::parseInt(r.queryValue("limit")).value_or(0));
  auto list = s.read([&](sqlite::Conn& c) { return whatsapp::WAMessages(c, ref, limit); });
  core::Json out = core::Json::array();
  for (const auto& m : list) out.push_back(waMessageJSON(m));
  writeJSON(w, 200, out);
}

void waRetry(Server& s, Request& r, ResponseWriter& w) {
  std::string id = r.pathValue("id");
  s.write([&](sqlite::WriteTx& tx) { whatsapp::RetryWA(tx, id, core::clock().now()); });
  s.WakeWhatsApp();
  writeJSON(w, 200, {{"ok", true}});
}

void waCancel(Server& s, Request& r, ResponseWriter& w) {
  std::string id = r.pathValue("id");
  s.write([&](sqlite::WriteTx& tx) { whatsapp::CancelWA(tx, id); });
  writeJSON(w, 200, {{"ok", true}});
}

}  // namespace zlm::api
