// Jobs (the work list, the report of a period and a job's status) and the
// list of lens orders.
#include <nlohmann/json.hpp>

#include "api/auth.h"
#include "api/whatsapp/auto_messages.h"
#include "api/sales/handlers_jobs.h"
#include "api/server.h"
#include "api/voucher_rights.h"
#include "company/company.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/fmt.h"
#include "core/utf8.h"
#include "sales/jobs.h"

namespace zlm::api {
namespace {

using sqlite::Conn;

struct JobStatusBody {
  std::string field, status;
  void read(const JsonIn& in) {
    in.get("field", field);
    in.get("status", status);
  }
};

std::string today() { return core::LocalDate(core::ProgramClock().now()); }

}  // namespace

// Either right is enough, so a user with only the sale voucher type gets in too; jobReport blanks
// the money for such a user.
bool jobsRight(const users::Perms& p, const RuleRequest&) { return p.bills || p.Can("sale"); }
bool lensRight(const users::Perms& p, const RuleRequest&) { return p.Can("purchase_order"); }

void listJobs(Server& s, Request& r, ResponseWriter& w) {
  const std::string field = r.queryValue("field"), due = r.queryValue("due");
  const auto jobs = s.read([&](Conn& q) { return sales::OpenJobs(q, field, due); });
  core::Json list = core::Json::array();
  for (const auto& j : jobs) list.push_back(sales::JobJson(j));
  WriteJson(w, 200, list);
}

void jobReport(Server& s, Request& r, ResponseWriter& w) {
  std::string asOf = r.queryValue("today");
  // Text that IsDate refuses is replaced by the program clock's local date, so the report is not
  // refused over it. The period bounds are passed on as they came.
  if (!core::IsDate(asOf)) asOf = today();
  sales::JobReport report = s.read([&](Conn& q) {
    return sales::JobReportOf(q, r.queryValue("field"), r.queryValue("due"), r.queryValue("who"), r.queryValue("from"),
                              r.queryValue("to"), asOf);
  });
  // Money is for users with the bills right (the owner has every right).
  const UserRef u = userOf(r);
  // The route also admits users who only make sale vouchers, so they get the same jobs with the
  // amounts set to zero instead of a refusal. A request without a user is treated the same way.
  if (!u || !(u->Admin() || u->perms.bills)) {
    report.Earned = 0;
    for (auto& j : report.List) j.Total = j.Due = 0;
  }
  WriteJson(w, 200, sales::JobReportJson(report));
}

void setJobStatus(Server& s, Request& r, ResponseWriter& w) {
  JobStatusBody body;
  ReadJson(r, body);
  // The field name comes from the request body, so it is checked before a write transaction is
  // opened.
  sales::CheckDetailKey(body.field);
  const UserRef u = userOf(r);
  const std::string id(r.pathValue("id"));
  // Filled by the callback inside the transaction from the job as stored, and needed after the
  // commit, when statusWA is given the old status beside the changed voucher.
  std::string before;
  sales::Sale sale = s.write([&](sqlite::WriteTx& tx) {
    // A user changes only jobs on vouchers of the types they make, judged
    // on the voucher as stored where the change is made.
    return sales::SetJobStatus(tx, id, body.field, body.status, company::LoadCompany(tx).StatusIDs(),
                               [&](const sales::Sale& job) {
                                 checkVoucherType(u, job.VType);
                                 before = job.Status;
                               });
  });
  // Must come before writeSale, which takes the voucher by move.
  statusWA(s, sale, before, u ? u->name : "");
  writeSale(w, u, std::move(sale));
}

void lensOrders(Server& s, Request& r, ResponseWriter& w) {
  sales::LensQuery query;
  const std::string forText = r.queryValue("for");
  // Splits the list at commas, trims each id and skips blanks: "a, ,b" gives a and b.
  std::string_view rest = forText;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string id = core::TrimSpace(rest.substr(0, comma));
    if (!id.empty()) query.For.push_back(std::move(id));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A list such as "," names no id. Passing it on would leave For empty, just as when nothing was
  // asked for, so the answer is an empty list at once.
  if (!forText.empty() && query.For.empty()) {
    WriteJson(w, 200, core::Json::array());
    return;
  }
  // A value that is not a number or lies outside 1 to 366 becomes 30; it is not moved to the
  // nearest bound, so 400 gives 30 and not 366. The range also keeps the cast to int below exact.
  int64_t days = core::ParseInt(r.queryValue("days")).value_or(30);
  if (days < 1 || days > 366) days = 30;
  query.Since = core::AddDays(today(), -static_cast<int>(days));
  query.From = r.queryValue("from");
  query.To = r.queryValue("to");
  // Either end may be left empty; only an end that was given has to be a date.
  if ((!query.From.empty() && !core::IsDate(query.From)) || (!query.To.empty() && !core::IsDate(query.To)))
    throw core::InvalidError("Please pick proper dates.");
  const auto orders = s.read([&](Conn& q) { return sales::LensOrders(q, query); });
  core::Json list = core::Json::array();
  for (const auto& o : orders) list.push_back(sales::LensOrderJson(o));
  WriteJson(w, 200, list);
}

}  // namespace zlm::api
