// Composing WhatsApp messages and the routes that draft and send them.
#include "api/whatsapp/wa_compose.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

#include "accounts/entries.h"
#include "accounts/parties.h"
#include "api/whatsapp/auto_messages.h"
#include "api/whatsapp/handlers_whatsapp.h"
#include "api/print/print.h"
#include "api/server.h"
#include "api/whatsapp/wa_lens.h"
#include "company/company.h"
#include "core/fields.h"
#include "core/log.h"
#include "core/utf8.h"
#include "masks/masks.h"
#include "print/document.h"
#include "print/money.h"
#include "print/pdf.h"
#include "sales/sale.h"
#include "users/users.h"
#include "whatsapp/outbox.h"
#include "whatsapp/settings.h"
#include "whatsapp/templates.h"
#include "whatsapp/whatsapp.h"

namespace zlm::api {

namespace {

using Values = std::map<std::string, std::string>;

constexpr std::string_view kNotSent = "This voucher is not sent to customers.";
// The largest send body: page images of a long bill.
constexpr std::size_t kSendBodyLimit = 64u << 20;

bool billKind(std::string_view kind) {
  return kind == "sale" || kind == "sale_order" || kind == "sale_challan" || kind == "sale_return";
}

// The message kind of a voucher type sent to customers.
std::string customerKind(std::string_view vtype) {
  if (vtype == "sale_challan_return") return "sale_return";
  if (billKind(vtype)) return std::string(vtype);
  throw core::InvalidError(std::string(kNotSent));
}

// Runs of characters a file name may not hold become one blank.
std::string docFileName(std::string_view name) {
  auto unsafe = [](unsigned char c) {
    return c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
           c == '|';
  };
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    if (unsafe(static_cast<unsigned char>(name[i]))) {
      out.push_back(' ');
      while (i < name.size() && unsafe(static_cast<unsigned char>(name[i]))) ++i;
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

std::string positiveMoney(std::string_view currency, int64_t amount) {
  return amount > 0 ? print::MoneyText(currency, amount) : std::string();
}

// The party of an id, or nothing when it cannot be read.
std::optional<accounts::Party> partyOf(sqlite::Conn& q, const std::string& id) {
  if (id.empty()) return std::nullopt;
  try {
    return accounts::GetParty(q, id);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

WADraft composeIn(sqlite::Conn& q, const masks::Registry* masks, std::string kind, std::string_view ref, bool linked) {
  WADraft d;
  d.Ref = std::string(ref);
  d.Linked = linked;
  if (kind == "bill") kind = customerKind(sales::GetSale(q, ref).VType);
  d.Kind = kind;

  const company::Company co = company::LoadCompany(q);
  const whatsapp::WASettings settings = whatsapp::ReadWASettings(q);
  const std::string lang = whatsapp::MessageLang(settings.Lang, co.Lang);
  const std::string shop = co.PrintName.empty() ? co.Name : co.PrintName;
  Values values{{"shop", shop}, {"phone", co.Phone}};
  d.Auto = kind != "due" && settings.AutoOn(kind);

  // A status message names a status of the company; "ready" stands even
  // where the shop has none by that id.
  std::optional<company::StatusDef> status;
  if (kind.rfind("status:", 0) == 0 || kind == "ready") {
    const std::string id = kind == "ready" ? "ready" : kind.substr(7);
    for (const company::StatusDef& s : co.Statuses.value_or(company::DefaultStatuses())) {
      if (s.ID == id) status = s;
    }
    if (!status) {
      if (id != "ready") throw core::InvalidError("This status is not there any more.");
      status = company::StatusDef{};
      status->ID = "ready";
    }
    d.Auto = !status->Quiet && (status->ID != "ready" || settings.AutoOn("ready"));
  }

  if (status || billKind(kind)) {
    const sales::Sale sale = sales::GetSale(q, ref);
    if (!sale.Cancelled.empty()) throw core::InvalidError("This bill is cancelled.");
    const std::string asKind = customerKind(sale.VType);
    if (!status && asKind != kind) throw core::InvalidError(std::string(kNotSent));
    d.RefNo = sale.Series + "-" + std::to_string(sale.BillNo);
    d.Mobile = sale.PartyMobile;
    d.Name = sale.PartyName;
    const std::string currency = sale.Currency.empty() ? co.Currency : sale.Currency;
    values["no"] = d.RefNo;
    values["date"] = whatsapp::WADate(sale.BillDate);
    values["amount"] = print::MoneyText(currency, sale.Total);
    values["paid"] = positiveMoney(currency, sale.Paid + sale.Adjusted);
    values["due"] = positiveMoney(currency, sale.Due);
    if (auto party = partyOf(q, sale.PartyID)) {
      values["balance"] = positiveMoney(currency, party->Balance);
      if (d.Mobile.empty()) d.Mobile = party->Mobile;
    }
    if (!status) d.DocName = docFileName(d.RefNo + " " + shop) + ".pdf";
  } else if (kind == "receipt") {
    const accounts::Entry e = accounts::GetEntry(q, ref);
    if (e.Kind != "receipt") throw core::InvalidError("This is not a receipt.");
    d.RefNo = e.Series + "-" + std::to_string(e.No);
    d.Name = e.PartyName;
    values["no"] = d.RefNo;
    values["date"] = whatsapp::WADate(e.Date);
    values["amount"] = print::MoneyText(co.Currency, e.Total);
    if (auto party = partyOf(q, e.PartyID)) {
      d.Mobile = party->Mobile;
      values["balance"] = positiveMoney(co.Currency, party->Balance);
    }
  } else if (kind == "lens_order") {
    const sales::Sale order = sales::GetSale(q, ref);
    if (order.VType != "purchase_order") throw core::InvalidError("This is not a lens order.");
    if (!order.Cancelled.empty()) throw core::InvalidError("This order is cancelled.");
    d.RefNo = order.Series + "-" + std::to_string(order.BillNo);
    d.Mobile = order.PartyMobile;
    d.Name = order.PartyName;
    if (auto party = partyOf(q, order.PartyID); party && d.Mobile.empty()) d.Mobile = party->Mobile;
    const std::string currency = order.Currency.empty() ? co.Currency : order.Currency;
    values["no"] = d.RefNo;
    values["date"] = whatsapp::WADate(order.BillDate);
    values["amount"] = print::MoneyText(currency, order.Total);
    const masks::Mask* mask = masks ? masks->Get(co.Sector) : nullptr;
    values["lens"] = lensText(print::FromSale(co, order, nullptr, mask, lang, ""), lang);
    d.DocName = docFileName(d.RefNo + " " + shop) + ".pdf";
  } else if (kind == "due") {
    if (ref.empty()) throw core::NotFoundError();
    std::optional<accounts::Party> party = partyOf(q, std::string(ref));
    if (!party) throw core::NotFoundError();
    if (party->Balance <= 0) throw core::InvalidError("Nothing is due from this party.");
    d.Mobile = party->Mobile;
    d.Name = party->Name;
    values["balance"] = print::MoneyText(co.Currency, party->Balance);
    values["date"] = whatsapp::WADate(core::LocalDate(core::ProgramClock().now()));
  } else {
    throw core::InvalidError("Unknown message.");
  }

  const std::string name = core::TrimSpace(d.Name);
  values["name"] = name.empty() ? whatsapp::WACustomerWord(lang) : name;

  std::string tmpl;
  if (auto it = settings.Templates.find(kind); it != settings.Templates.end()) tmpl = it->second;
  if (status) {
    values["status"] = status->Name.empty() ? whatsapp::WAStatusWord(status->ID, lang) : status->Name;
    if (!status->Msg.empty() || status->ID != "ready") tmpl = status->Msg;
    if (tmpl.empty()) tmpl = whatsapp::WAStatusDefault(status->ID, co.Sector, lang);
  }
  if (tmpl.empty()) tmpl = whatsapp::DefaultWATemplate(kind, co.Sector, lang);
  d.Text = whatsapp::RenderWA(tmpl, values);
  if (!d.Mobile.empty()) d.Phone = whatsapp::WAPhone(d.Mobile, co.Country);
  return d;
}

std::string countryOf(Server& s) {
  return s.read([](sqlite::Conn& q) { return company::LoadCompany(q).Country; });
}

struct SendRequest {
  std::string kind, ref, mobile, text, layout;
  bool automatic = false, landscape = false;
  std::vector<std::string> pages;
  void read(const JsonIn& in) {
    in.get("kind", kind);
    in.get("ref", ref);
    in.get("auto", automatic);
    in.get("mobile", mobile);
    in.get("text", text);
    in.get("layout", layout);
    in.get("landscape", landscape);
    in.get("pages", pages);
  }
};

// The outbox message of a draft, without its document.
whatsapp::WAMessage messageOf(const WADraft& d, std::string_view user) {
  whatsapp::WAMessage m;
  m.Kind = d.Kind;
  m.Ref = d.Ref;
  m.RefNo = d.RefNo;
  m.Phone = d.Phone;
  m.Name = d.Name;
  m.Body = d.Text;
  m.UserName = std::string(user);
  return m;
}

void answerSend(ResponseWriter& w, std::string_view skipped, const whatsapp::WAMessage* msg,
                const whatsapp::Status& status) {
  core::Json out = core::Json::object();
  if (!skipped.empty()) out["skipped"] = skipped;
  if (msg) out["message"] = waMessageJson(*msg);
  out["status"] = waStatusJson(status);
  WriteJson(w, 200, out);
}

void refuseReminder(std::string_view kind, const Request& r) {
  if (kind == "due" && !canRemind(userOf(r)))
    throw core::DeniedError("not_allowed", "You are not allowed to do this. Ask the owner.");
}

}  // namespace

namespace {

const core::FieldTable<WADraft>& waDraftFields() {
  using core::Field;
  using R = WADraft;
  static const core::FieldTable<R> table{
      Field("kind", &R::Kind),     Field("ref", &R::Ref),   Field("refNo", &R::RefNo),
      Field("phone", &R::Phone),   Field("mobile", &R::Mobile), Field("name", &R::Name),
      Field("text", &R::Text),     Field("docName", &R::DocName).omitEmpty(),
      Field("linked", &R::Linked), Field("auto", &R::Auto),
  };
  return table;
}

}  // namespace

core::Json waDraftJson(const WADraft& d) {
  core::Json o;
  waDraftFields().Write(d, o);
  return o;
}

WADraft compose(Server& s, std::string_view kind, std::string_view ref) {
  const bool linked = waLinked(s);
  return s.read([&](sqlite::Conn& q) { return composeIn(q, s.masks(), std::string(kind), ref, linked); });
}

bool canRemind(const UserRef& u) { return u && (u->Admin() || u->perms.parties || u->perms.bills); }

void waCompose(Server& s, Request& r, ResponseWriter& w) {
  const std::string kind = r.queryValue("kind");
  refuseReminder(kind, r);
  WADraft d = compose(s, kind, r.queryValue("ref"));
  const std::string mobile = core::TrimSpace(r.queryValue("mobile"));
  if (!mobile.empty()) {
    d.Mobile = mobile;
    d.Phone = whatsapp::WAPhone(mobile, countryOf(s));
  }
  WriteJson(w, 200, waDraftJson(d));
}

void waSend(Server& s, Request& r, ResponseWriter& w) {
  SendRequest in;
  try {
    ReadJson(r, in, kSendBodyLimit);
  } catch (const core::InvalidError&) {
    throw core::InvalidError("The message could not be read. Please try again.");
  }
  refuseReminder(in.kind, r);
  const whatsapp::Status status = waStatus(s);
  if (!waLinked(s)) {
    if (in.automatic) return answerSend(w, "not_linked", nullptr, status);
    throw core::StatusError(400, "not_linked", "Link WhatsApp first.");
  }
  WADraft d = compose(s, in.kind, in.ref);
  if (!in.automatic) {
    if (std::string text = core::TrimSpace(in.text); !text.empty()) d.Text = in.text;
    if (std::string mobile = core::TrimSpace(in.mobile); !mobile.empty())
      d.Phone = whatsapp::WAPhone(mobile, countryOf(s));
  } else if (!d.Auto) {
    return answerSend(w, "off", nullptr, status);
  }
  if (d.Phone.empty()) {
    if (in.automatic) return answerSend(w, "no_mobile", nullptr, status);
    throw core::StatusError(400, "no_mobile", "There is no mobile number to send this to.");
  }
  std::string pdf;
  if (!in.pages.empty() && !d.DocName.empty()) {
    decodePages(in.pages, "The bill pages could not be read. Please try again.");
    try {
      pdf = print::PagesPDF(in.pages, in.layout, in.landscape);
    } catch (const std::exception& e) {
      core::Logf("whatsapp pdf %s: %v", d.RefNo, e.what());
      pdf.clear();
    }
  }
  const UserRef u = userOf(r);
  whatsapp::WAMessage m = messageOf(d, u ? u->name : "");
  if (!pdf.empty()) m.DocName = d.DocName;
  const core::Time now = core::ProgramClock().now();
  whatsapp::Queued q = s.write([&](sqlite::WriteTx& tx) { return whatsapp::QueueWA(tx, pdf, in.automatic, m, now); });
  s.WakeWhatsApp();
  answerSend(w, q.Added ? "" : "sent_before", &q.Msg, status);
}

void autoWA(Server& s, std::string_view kind, std::string_view ref, std::string_view user) {
  if (!waLinked(s)) return;
  WADraft d;
  try {
    d = compose(s, kind, ref);
  } catch (const core::InvalidError&) {
    return;  // a record that makes no message is no fault of the change that asked
  } catch (const core::NotFoundError&) {
    return;
  } catch (const std::exception& e) {
    core::Logf("whatsapp %s %s: %v", kind, ref, e.what());
    return;
  }
  if (!d.Auto || d.Phone.empty()) return;
  // The change that asked for the message has been stored; a message that
  // cannot be queued must not undo or fail it.
  try {
    const whatsapp::WAMessage m = messageOf(d, user);
    const core::Time now = core::ProgramClock().now();
    s.write([&](sqlite::WriteTx& tx) { whatsapp::QueueWA(tx, "", true, m, now); });
  } catch (const std::exception& e) {
    core::Logf("whatsapp %s %s: %v", kind, ref, e.what());
    return;
  }
  s.hub().publish("whatsapp");
  s.WakeWhatsApp();
}

}  // namespace zlm::api
