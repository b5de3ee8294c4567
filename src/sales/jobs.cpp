// Jobs: sale bills and orders that carry a job detail among their extra
// fields, read as a work list, a period's report and a status change. The
// keys come from the caller, so each is checked against a fixed pattern and
// its JSON path is bound as a parameter, never written into the SQL.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "accounts/period.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/utf8.h"
#include "sales/jobs.h"
#include "sales/pricing.h"
#include "sales/work_rows.h"

namespace zlm::sales {

using core::Json;
using sqlite::Conn;

namespace {

constexpr int64_t kMaxJobs = 500;

// The JSON path of a key; an empty key reads a member no voucher uses.
std::string pathOf(std::string_view key) { return key.empty() ? "$.none_" : "$." + std::string(key); }

// The value at the path bound as parameter n, as text ("" when absent);
// valid JSON is made sure of before the path is read.
std::string valueText(int n) {
  const std::string p = "?" + std::to_string(n);
  return "COALESCE(CASE WHEN json_valid(s.attrs) THEN CAST(json_extract(s.attrs, " + p + ") AS TEXT) END, '')";
}

// Whether `s` is a job for the detail path bound as parameter n: a standing
// sale bill or order whose detail is present and is neither "" nor [].
std::string isJob(int n) {
  const std::string p = "?" + std::to_string(n);
  return "s.vtype IN ('sale', 'sale_order') AND s.standing AND "
         "(CASE WHEN json_valid(s.attrs) THEN CASE json_type(s.attrs, " +
         p + ") WHEN 'text' THEN json_extract(s.attrs, " + p + ") <> '' WHEN 'array' THEN json_array_length(s.attrs, " +
         p + ") > 0 WHEN 'null' THEN 0 ELSE json_type(s.attrs, " + p + ") IS NOT NULL END ELSE 0 END)";
}

// A job's answer and the columns of `s` (a voucher of the `vouchers` view)
// it is read from; its due is what is still owed once its returns are off.
const core::FieldTable<Job>& jobFields() {
  using core::Field;
  static const core::FieldTable<Job> table{
      Field("id", &Job::ID).column("s.id"),
      Field("vtype", &Job::VType).column("s.vtype"),
      Field("series", &Job::Series).column("s.series"),
      Field("billNo", &Job::BillNo).column("s.bill_no"),
      Field("billDate", &Job::BillDate).column("s.bill_date"),
      Field("partyName", &Job::PartyName).column("s.party_name"),
      Field("partyMobile", &Job::PartyMobile).column("s.party_mobile"),
      Field("status", &Job::Status).column("s.status"),
      Field(
          "attrs", &Job::Attrs, [](const Json& v, std::string& out) { out = v.dump(); },
          [](const std::string& v, Json& out) { out = ObjectOf(v); })
          .column("s.attrs"),
      Field("items", &Job::Items).column(ItemsTextOf("s.id")),
      Field("total", &Job::Total).column("s.total"),
      Field("due", &Job::Due)
          .column("MAX(0, s.due - COALESCE((SELECT SUM(r.due) FROM standing_vouchers r WHERE r.return_of = s.id), 0))"),
      Field("createdAt", &Job::CreatedAt).column("s.created_at"),
  };
  return table;
}

// Counts of named groups (workers, kinds of work), each under the first
// written form of its name, matched without regard to letter case.
class Tally {
 public:
  JobCount& of(const std::string& name) {
    auto [at, fresh] = index_.try_emplace(core::ToLower(name), counts_.size());
    if (fresh) {
      JobCount c;
      c.Name = name;
      counts_.push_back(std::move(c));
    }
    return counts_[at->second];
  }
  // Largest first; equal counts keep the order their names were first met.
  std::vector<JobCount> sorted() && {
    std::stable_sort(counts_.begin(), counts_.end(),
                     [](const JobCount& a, const JobCount& b) { return a.Jobs > b.Jobs; });
    return std::move(counts_);
  }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<JobCount> counts_;
};

enum class JobState { kDone, kReady, kOpen };

void countIn(JobCount& c, JobState state, bool late) {
  ++c.Jobs;
  if (state == JobState::kDone) ++c.Done;
  if (state == JobState::kReady) ++c.Ready;
  if (state == JobState::kOpen) ++c.Open;
  if (late) ++c.Late;
}

// The kinds of work of a job: a JSON array of texts, or else the whole
// value as one text.
std::vector<std::string> worksOf(const std::string& value, const std::string& type) {
  if (type == "array") {
    Json arr = Json::parse(value, nullptr, false);
    if (arr.is_array() && std::all_of(arr.begin(), arr.end(), [](const Json& e) { return e.is_string(); })) {
      std::vector<std::string> out;
      for (const auto& e : arr) out.push_back(e.get<std::string>());
      return out;
    }
  }
  return {value};
}

}  // namespace

core::Json JobJson(const Job& j) {
  Json o;
  jobFields().Write(j, o);
  return o;
}

namespace {

const core::FieldTable<JobCount>& jobCountFields() {
  using core::Field;
  static const core::FieldTable<JobCount> table{
      Field("name", &JobCount::Name),   Field("jobs", &JobCount::Jobs), Field("done", &JobCount::Done),
      Field("ready", &JobCount::Ready), Field("open", &JobCount::Open), Field("late", &JobCount::Late),
  };
  return table;
}

const core::FieldTable<JobReport>& jobReportFields() {
  using core::Field;
  using R = JobReport;
  static const core::FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("jobs", &R::Jobs),
      Field("done", &R::Done),
      Field("ready", &R::Ready),
      Field("open", &R::Open),
      Field("late", &R::Late),
      Field("earned", &R::Earned),
      Field("tailors", &R::Tailors, jobCountFields()),
      Field("works", &R::Works, jobCountFields()),
      Field("list", &R::List, jobFields()),
  };
  return table;
}

// What the report reads of a job's row besides the job itself: the values
// at the due, worker and detail paths (parameters 2, 3 and 1), the detail's
// JSON type, and the job's service lines.
struct JobReportRow {
  std::string DueOn, Worker, Work, WorkType;
  Money Earned = 0;
};

const core::FieldTable<JobReportRow>& jobReportRowFields() {
  using core::Field;
  using R = JobReportRow;
  static const core::FieldTable<R> table{
      Field("dueOn", &R::DueOn).column(valueText(2)),
      Field("worker", &R::Worker).column(valueText(3)),
      Field("work", &R::Work).column(valueText(1)),
      Field("workType", &R::WorkType)
          .column("COALESCE(CASE WHEN json_valid(s.attrs) THEN json_type(s.attrs, ?1) END, '')"),
      Field("earned", &R::Earned)
          .column("COALESCE((SELECT SUM(l.amount) FROM sale_lines l JOIN items i ON i.id = l.item_id "
                  "WHERE l.sale_id = s.id AND i.stockable = 0), 0)"),
  };
  return table;
}

}  // namespace

core::Json JobCountJson(const JobCount& c) {
  Json o;
  jobCountFields().Write(c, o);
  return o;
}

core::Json JobReportJson(const JobReport& r) {
  Json o;
  jobReportFields().Write(r, o);
  return o;
}

void CheckDetailKey(std::string_view key) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto rest = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; };
  if (key.empty() || key.size() > 40 || !letter(key[0]) || !std::all_of(key.begin() + 1, key.end(), rest))
    throw core::InvalidError("Unknown detail");
}

std::vector<Job> OpenJobs(Conn& q, std::string_view detail, std::string_view due) {
  CheckDetailKey(detail);
  if (!due.empty()) CheckDetailKey(due);
  sqlite::Stmt st = q.query("SELECT " + jobFields().Columns() + " FROM vouchers s WHERE " + isJob(1) +
                                " AND s.live AND s.status <> 'delivered' "
                                "ORDER BY COALESCE(NULLIF(" +
                                valueText(2) + ", ''), s.bill_date), s.created_at, s.rowid LIMIT ?3",
                            pathOf(detail), pathOf(due), kMaxJobs);
  std::vector<Job> out;
  while (st.next()) jobFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  return out;
}

JobReport JobReportOf(Conn& q, std::string_view detail, std::string_view due, std::string_view worker,
                      std::string_view from, std::string_view to, std::string_view today) {
  if (!due.empty()) CheckDetailKey(due);
  if (!worker.empty()) CheckDetailKey(worker);
  CheckDetailKey(detail);
  const accounts::Period period = accounts::SettlePeriod(from, to);

  JobReport r;
  r.From = period.From;
  r.To = period.To;
  sqlite::Stmt st = q.query("SELECT " + jobFields().Columns() + ", " + jobReportRowFields().Columns() +
                                " FROM vouchers s WHERE " + isJob(1) +
                                " AND s.live AND s.bill_date >= ?4 AND s.bill_date <= ?5 "
                                "ORDER BY s.bill_date DESC, s.created_at DESC, s.rowid DESC",
                            pathOf(detail), pathOf(due), pathOf(worker), period.From, period.To);
  Tally tailors, works;
  while (st.next()) {
    const sqlite::StmtRow row(st);
    Job job;
    jobFields().ReadColumns(row, job);
    JobReportRow more;
    jobReportRowFields().ReadColumns(row, more, jobFields().ColumnCount());
    const std::string& dueOn = more.DueOn;
    const std::string who = core::TrimSpace(more.Worker);
    const std::string& work = more.Work;
    const std::string& workType = more.WorkType;
    const Money earned = more.Earned;

    const JobState state = job.Status == "delivered" ? JobState::kDone
                           : job.Status == "ready"   ? JobState::kReady
                                                     : JobState::kOpen;
    const bool late = state == JobState::kOpen && !dueOn.empty() && dueOn < today;
    ++r.Jobs;
    if (state == JobState::kDone) ++r.Done;
    if (state == JobState::kReady) ++r.Ready;
    if (state == JobState::kOpen) ++r.Open;
    if (late) ++r.Late;
    r.Earned += earned;
    countIn(tailors.of(who), state, late);
    for (const std::string& w : worksOf(work, workType)) {
      const std::string name = core::TrimSpace(w);
      if (!name.empty()) countIn(works.of(name), state, late);
    }
    if (static_cast<int64_t>(r.List.size()) < kMaxJobs) r.List.push_back(std::move(job));
  }
  r.Tailors = std::move(tailors).sorted();
  r.Works = std::move(works).sorted();
  return r;
}

Sale SetJobStatus(sqlite::WriteTx& tx, std::string_view id, std::string_view detail, std::string_view status,
                  const std::set<std::string>& allowed, const std::function<void(const Sale&)>& check) {
  CheckDetailKey(detail);
  if (!tx.oneInt("SELECT 1 FROM vouchers s WHERE s.id = ?2 AND " + isJob(1), pathOf(detail), id))
    throw core::NotFoundError("job " + std::string(id));
  if (check) check(GetSale(tx, id));
  SetSaleStatus(tx, id, status, allowed);
  return GetSale(tx, id);
}

}  // namespace zlm::sales
