// Sending a bill or report document over WhatsApp: the pages become a PDF
// that is queued in the outbox for the send worker.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/whatsapp/auto_messages.h"
#include "api/whatsapp/handlers_whatsapp.h"
#include "api/print/print.h"
#include "api/server.h"
#include "company/company.h"
#include "core/utf8.h"
#include "print/pdf.h"
#include "users/users.h"
#include "whatsapp/outbox.h"
#include "whatsapp/whatsapp.h"

namespace zlm::api {

namespace {

// The most pages one document holds, as for printed reports.
constexpr std::size_t kWADocPages = 300;

struct WADocRequest {
  std::string mobile, name, text, title;
  std::vector<std::string> pages;
  void read(const JsonIn& in) {
    in.get("mobile", mobile);
    in.get("name", name);
    in.get("text", text);
    in.get("title", title);
    in.get("pages", pages);
  }
};

}  // namespace

void waSendDoc(Server& s, Request& r, ResponseWriter& w) {
  WADocRequest in;
  try {
    ReadJson(r, in, kPagesBodyLimit);
  } catch (const core::InvalidError&) {
    throw core::InvalidError(kPagesUnreadable);
  }
  // The link comes first: an unlinked shop is told so whatever it sent.
  whatsapp::Status status = waStatus(s);
  if (!waLinked(s)) throw core::StatusError(400, "not_linked", "Link WhatsApp first.");
  company::Company co = s.read([](sqlite::Conn& c) { return company::LoadCompany(c); });
  std::string phone = core::TrimSpace(in.mobile);
  if (!phone.empty()) phone = whatsapp::WAPhone(phone, co.Country);
  if (phone.empty()) throw core::StatusError(400, "no_mobile", "There is no mobile number to send this to.");
  std::string pdf;
  try {
    if (in.pages.empty() || in.pages.size() > kWADocPages) throw core::InvalidError(kPagesUnreadable);
    decodePages(in.pages, kPagesUnreadable);
    pdf = print::PagesPDF(in.pages, "a4", false);
  } catch (const core::InvalidError&) {
    throw core::InvalidError(kPagesUnreadable);
  }
  whatsapp::WAMessage m;
  m.Kind = "doc";
  m.RefNo = docTitle(in.title, nullptr);
  m.Phone = phone;
  m.Name = core::TrimSpace(in.name);
  m.Body = in.text;
  m.DocName = docTitle(in.title, &co) + ".pdf";
  if (UserRef u = userOf(r)) m.UserName = u->name;
  const core::Time now = core::ProgramClock().now();
  whatsapp::Queued q = s.write([&](sqlite::WriteTx& tx) { return whatsapp::QueueWA(tx, pdf, false, m, now); });
  s.hub().publish("whatsapp");
  s.WakeWhatsApp();
  WriteJson(w, 200, {{"message", waMessageJson(q.Msg)}, {"status", waStatusJson(status)}});
}

}  // namespace zlm::api
