// The WhatsApp routes of the settings screen and the outbox.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/whatsapp/auto_messages.h"
#include "api/whatsapp/handlers_whatsapp.h"
#include "api/server.h"
#include "core/fields.h"
#include "core/log.h"
#include "core/utf8.h"
#include "company/company.h"
#include "qr/qr.h"
#include "store/store.h"
#include "users/users.h"
#include "whatsapp/outbox.h"
#include "whatsapp/settings.h"
#include "whatsapp/templates.h"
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

namespace {

const core::FieldTable<whatsapp::Status>& waStatusFields() {
  using core::Field;
  using R = whatsapp::Status;
  static const core::FieldTable<R> table{
      Field("state", &R::State),
      Field("phone", &R::Phone).omitEmpty(),
      Field("name", &R::Name).omitEmpty(),
      Field("hasQr", &R::HasQR),
      Field("code", &R::Code).omitEmpty(),
      Field("error", &R::Error).omitEmpty(),
      Field("since", &R::Since).omitEmpty(),
  };
  return table;
}

const core::FieldTable<whatsapp::WAMessage>& waMessageFields() {
  using core::Field;
  using R = whatsapp::WAMessage;
  static const core::FieldTable<R> table{
      Field("id", &R::ID),         Field("kind", &R::Kind),
      Field("ref", &R::Ref),       Field("refNo", &R::RefNo),
      Field("phone", &R::Phone),   Field("name", &R::Name),
      Field("body", &R::Body),     Field("docName", &R::DocName),
      Field("hasDoc", &R::HasDoc), Field("state", &R::State),
      Field("tries", &R::Tries),   Field("error", &R::Error),
      Field("nextAt", &R::NextAt), Field("createdAt", &R::CreatedAt),
      Field("sentAt", &R::SentAt), Field("userName", &R::UserName),
  };
  return table;
}

}  // namespace

core::Json waStatusJson(const whatsapp::Status& st) {
  core::Json out;
  waStatusFields().Write(st, out);
  return out;
}

core::Json waMessageJson(const whatsapp::WAMessage& m) {
  core::Json out;
  waMessageFields().Write(m, out);
  return out;
}

bool waOutboxRule(const users::Perms& p, const RuleRequest&) {
  return p.bills || std::find(p.vouchers.begin(), p.vouchers.end(), "sale") != p.vouchers.end();
}

void waInfo(Server& s, Request&, ResponseWriter& w) {
  const core::Time dayStart = waDayStart(core::ProgramClock().now());
  core::Json out = s.read([&](sqlite::Conn& c) {
    const company::Company co = company::LoadCompany(c);
    const whatsapp::WASettings settings = whatsapp::ReadWASettings(c);
    const std::string lang = whatsapp::MessageLang(settings.Lang, co.Lang);
    core::Json defaults = core::Json::object();
    for (const std::string& kind : whatsapp::SettingKinds())
      defaults[kind] = whatsapp::DefaultWATemplate(kind, co.Sector, lang);
    defaults["status:"] = whatsapp::DefaultWATemplate("status:", co.Sector, lang);
    for (const company::StatusDef& st : co.Statuses.value_or(company::DefaultStatuses()))
      defaults[st.ID == "ready" ? std::string("ready") : "status:" + st.ID] =
          whatsapp::WAStatusDefault(st.ID, co.Sector, lang);
    const whatsapp::WACount n = whatsapp::WACounts(c, dayStart);
    core::Json kinds = core::Json::array();
    for (const std::string& kind : whatsapp::SettingKinds()) kinds.push_back(kind);
    return core::Json{{"status", nullptr},
                      {"settings", whatsapp::WASettingsJson(settings)},
                      {"defaults", std::move(defaults)},
                      {"kinds", std::move(kinds)},
                      {"lang", lang},
                      {"queued", n.Queued},
                      {"failed", n.Failed},
                      {"sentToday", n.Sent},
                      {"cap", whatsapp::kDailyLimit}};
  });
  out["status"] = waStatusJson(waStatus(s));
  WriteJson(w, 200, out);
}

void waSaveSettings(Server& s, Request& r, ResponseWriter& w) {
  const core::Json body = ReadJsonValue(r);
  // The body is read strictly: a member of the wrong type is refused, not
  // skipped as a stored value that does not read would be.
  auto refuse = [] { throw core::InvalidError(std::string(core::kUnreadable)); };
  if (!body.is_object()) refuse();
  whatsapp::WASettings in;
  if (const core::Json* a = core::FindKey(body, "auto"); a && !a->is_null()) {
    if (!a->is_object()) refuse();
    for (const auto& [kind, on] : a->items()) {
      if (!on.is_boolean()) refuse();
      in.Auto[kind] = on.get<bool>();
    }
  }
  if (const core::Json* t = core::FindKey(body, "templates"); t && !t->is_null()) {
    if (!t->is_object()) refuse();
    for (const auto& [kind, text] : t->items()) {
      if (!text.is_string()) refuse();
      in.Templates[kind] = text.get<std::string>();
    }
  }
  if (const core::Json* l = core::FindKey(body, "lang"); l && !l->is_null()) {
    if (!l->is_string()) refuse();
    in.Lang = l->get<std::string>();
  }
  whatsapp::WASettings saved = s.write([&](sqlite::WriteTx& tx) { return whatsapp::SaveWASettings(tx, in); });
  WriteJson(w, 200, whatsapp::WASettingsJson(saved));
}

void waTest(Server& s, Request& r, ResponseWriter& w) {
  const whatsapp::Status st = waStatus(s);
  if (st.Phone.empty() || !waLinked(s)) throw core::StatusError(400, "not_linked", "Link WhatsApp first.");
  whatsapp::WAMessage m = s.read([&](sqlite::Conn& c) {
    const company::Company co = company::LoadCompany(c);
    const std::string lang = whatsapp::MessageLang(whatsapp::ReadWASettings(c).Lang, co.Lang);
    whatsapp::WAMessage msg;
    msg.Kind = "test";
    msg.Phone = st.Phone;
    msg.Name = st.Name;
    msg.Body = whatsapp::RenderWA(whatsapp::DefaultWATemplate("test", co.Sector, lang),
                                  {{"shop", co.PrintName.empty() ? co.Name : co.PrintName}});
    return msg;
  });
  if (UserRef u = userOf(r)) m.UserName = u->name;
  const core::Time now = core::ProgramClock().now();
  whatsapp::Queued q = s.write([&](sqlite::WriteTx& tx) { return whatsapp::QueueWA(tx, "", false, m, now); });
  s.WakeWhatsApp();
  WriteJson(w, 200, waMessageJson(q.Msg));
}

void waLink(Server& s, Request& r, ResponseWriter& w) {
  LinkBody in;
  ReadJson(r, in);
  whatsapp::Service* wa = s.whatsApp();
  static constexpr const char* kUnavailable = "WhatsApp cannot be linked on this computer.";
  if (!wa) throw core::StatusError(503, "unavailable", kUnavailable);
  std::string phone = core::TrimSpace(in.phone);
  if (!phone.empty()) {
    company::Company co = s.read([](sqlite::Conn& c) { return company::LoadCompany(c); });
    phone = whatsapp::WAPhone(phone, co.Country);
  }
  try {
    wa->Link(phone);
  } catch (const whatsapp::LinkError& e) {
    if (e.code() == "unavailable") throw core::StatusError(503, "unavailable", kUnavailable);
    throw core::StatusError(400, e.code(), "WhatsApp could not be linked.");
  } catch (const std::exception& e) {
    core::Logf("whatsapp link: %v", e.what());
    throw core::StatusError(503, "network", "WhatsApp could not be reached. Check the internet and try again.");
  }
  WriteJson(w, 200, waStatusJson(waStatus(s)));
}

void waCancelLink(Server& s, Request&, ResponseWriter& w) {
  if (whatsapp::Service* wa = s.whatsApp()) wa->CancelLink();
  WriteJson(w, 200, waStatusJson(waStatus(s)));
}

void waUnlink(Server& s, Request&, ResponseWriter& w) {
  if (whatsapp::Service* wa = s.whatsApp()) wa->Unlink();
  WriteJson(w, 200, waStatusJson(waStatus(s)));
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
  int limit = static_cast<int>(core::ParseInt(r.queryValue("limit")).value_or(0));
  auto list = s.read([&](sqlite::Conn& c) { return whatsapp::WAMessages(c, ref, limit); });
  core::Json out = core::Json::array();
  for (const auto& m : list) out.push_back(waMessageJson(m));
  WriteJson(w, 200, out);
}

void waRetry(Server& s, Request& r, ResponseWriter& w) {
  std::string id = r.pathValue("id");
  s.write([&](sqlite::WriteTx& tx) { whatsapp::RetryWA(tx, id, core::ProgramClock().now()); });
  s.WakeWhatsApp();
  WriteJson(w, 200, {{"ok", true}});
}

void waCancel(Server& s, Request& r, ResponseWriter& w) {
  std::string id = r.pathValue("id");
  s.write([&](sqlite::WriteTx& tx) { whatsapp::CancelWA(tx, id); });
  WriteJson(w, 200, {{"ok", true}});
}

}  // namespace zlm::api
