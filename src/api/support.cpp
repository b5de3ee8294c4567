// Support tickets live at the account server; these routes forward each
// action there and hand its JSON answer back as it came.
#include <charconv>
#include <nlohmann/json.hpp>

#include "account/account.h"
#include "api/account_calls.h"
#include "api/handlers_support.h"
#include "api/server.h"

namespace zlm::api {

RequestSignal::RequestSignal(Request& r) : r_(r) {
  watch_ = r_.ctx.watch([s = sig_]() mutable { s.close(); });
}

RequestSignal::~RequestSignal() { r_.ctx.unwatch(watch_); }

std::optional<core::StatusError> licAnswer(const std::exception& e) {
  if (const auto* m = dynamic_cast<const account::ManagerError*>(&e)) {
    const int status = m->status() == 429 ? 429 : m->status() < 500 ? 400 : 502;
    return core::StatusError(status, m->code(), m->message());
  }
  if (dynamic_cast<const account::UnreachableError*>(&e))
    return core::StatusError(502, "offline",
                             "Could not reach the Zelmora server. Check the internet connection and try again.");
  return std::nullopt;
}

void writeLicErr(ResponseWriter& w, const std::exception& e) {
  if (auto answer = licAnswer(e)) return WriteErr(w, *answer);
  WriteErr(w, e);
}

namespace {

struct SupportBody {
  account::SupportInput in;
  void read(const JsonIn& j) {
    j.get("id", in.ID);
    j.get("topic", in.Topic);
    j.get("body", in.Body);
    j.get("phone", in.Phone);
  }
};

// The ticket number of the path: a positive base-10 number, else 404.
int64_t ticketOf(const Request& r) {
  const std::string text = r.pathValue("id");
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || id <= 0) throw core::NotFoundError();
  return id;
}

enum class Needs { kNothing, kBody, kTicket, kBodyAndTicket };

void forward(Server& s, Request& r, ResponseWriter& w, const char* action, Needs needs) {
  account::Service* acct = s.account();
  if (!acct) {
    WriteJson(w, 404, core::Json{{"error", "Support questions are not part of this build."}});
    return;
  }
  SupportBody b;
  if (needs == Needs::kBody || needs == Needs::kBodyAndTicket) ReadJson(r, b);
  if (needs == Needs::kTicket || needs == Needs::kBodyAndTicket) b.in.ID = ticketOf(r);
  std::string answer;
  try {
    RequestSignal call(r);
    answer = acct->Support(call.done(), action, b.in);
  } catch (const std::exception& e) {
    writeLicErr(w, e);
    return;
  }
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(answer);
}

}  // namespace

void supportList(Server& s, Request& r, ResponseWriter& w) { forward(s, r, w, "list", Needs::kNothing); }
void supportGet(Server& s, Request& r, ResponseWriter& w) { forward(s, r, w, "get", Needs::kTicket); }
void supportNew(Server& s, Request& r, ResponseWriter& w) { forward(s, r, w, "new", Needs::kBody); }
void supportReply(Server& s, Request& r, ResponseWriter& w) { forward(s, r, w, "reply", Needs::kBodyAndTicket); }
void supportClose(Server& s, Request& r, ResponseWriter& w) { forward(s, r, w, "close", Needs::kTicket); }
void supportCallback(Server& s, Request& r, ResponseWriter& w) {
  forward(s, r, w, "callback", Needs::kBodyAndTicket);
}

}  // namespace zlm::api
