// Jobs held in a voucher's extra fields: which vouchers are jobs, the work
// list, the report of a period and a job's status change, over vouchers
// stored through the real save. Links that only later writes make
// (cancellation, delivery) are set on the stored rows.
#include "sales/jobs.h"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "sales_fixture.h"
#include "support/fake_time.h"
#include "support/invalid.h"

namespace zlm::sales {
namespace {

using core::Json;
using testing::bill;
using testing::contextFor;
using testing::line;

// Noon UTC of 2026-05-11: the same calendar day in every shop's time zone.
constexpr int64_t kJobsNow = 1778500800;

// FakeTime stands first in the base list, so the clock is set before SalesDb is built. Hemming is
// marked as not stockable, which makes it the service line beside goods such as soap and rice.
struct JobsDb : testing::FakeTime, testing::SalesDb {
  JobsDb() : FakeTime(core::Time(std::chrono::seconds(kJobsNow))) {
    addItem("hem", "Hemming", 15000, 0);
    set("UPDATE items SET stockable = 0 WHERE id = 'hem'");
  }

  // Saves a voucher for a customer one second after the last one.
  std::string add(const std::string& id, Json attrs, const std::string& date = "2026-05-01",
                  const std::string& vtype = "sale", std::vector<SaleLineInput> lines = {}) {
    // The step gives each voucher its own creation time, so those sharing a bill date have a
    // settled order.
    clock.advance(std::chrono::seconds(1));
    // Without lines the voucher gets one soap at 50.00, enough for tests that look only at the
    // extra fields.
    SaleInput in = bill(id, lines.empty() ? std::vector<SaleLineInput>{line("soap", 1, 5000)} : std::move(lines));
    in.BillDate = date;
    in.Party.Mobile = "9800000001";
    in.Party.Name = "Asha";
    in.Attrs = std::move(attrs);
    save(contextFor(vtype), in);
    return id;
  }
  // Changes stored rows directly, past the checks of a save or of SetJobStatus, to reach states
  // such as cancelled or delivered.
  void set(const std::string& sql) {
    testing::writeOn(st, [&](sqlite::WriteTx& tx) { tx.exec(sql); });
  }
  // detail names the extra field that makes a voucher a job, and due the field holding its due
  // date. An empty due means there is no such field to read.
  std::vector<Job> open(const std::string& detail = "alter", const std::string& due = "alterDue") {
    return testing::readOn(st, [&](sqlite::Conn& q) { return OpenJobs(q, detail, due); });
  }
  std::vector<std::string> openIDs(const std::string& detail = "alter", const std::string& due = "alterDue") {
    std::vector<std::string> out;
    for (const Job& j : open(detail, due)) out.push_back(j.ID);
    return out;
  }
  // today is handed in rather than left to the clock, so a test can choose the day that lateness
  // is measured against. who names the field that holds the worker.
  JobReport report(const std::string& from, const std::string& to, const std::string& today = "2026-05-11",
                   const std::string& due = "alterDue", const std::string& who = "tailor") {
    return testing::readOn(st, [&](sqlite::Conn& q) { return JobReportOf(q, "alter", due, who, from, to, today); });
  }
  // The four statuses are the ones a change may choose; an empty status passes too and clears the
  // old one. check runs inside the write transaction, before the new status is stored.
  Sale setStatus(const std::string& id, const std::string& status, const std::string& detail = "alter",
                 const std::function<void(const Sale&)>& check = {}) {
    return testing::writeOn(st, [&](sqlite::WriteTx& tx) {
      return SetJobStatus(tx, id, detail, status, {"pending", "ready", "delayed", "delivered"}, check);
    });
  }
};

TEST(Jobs, AVoucherIsAJobWhenItsDetailHoldsWork) {
  JobsDb db;
  struct Case {
    const char* id;
    const char* vtype;
    const char* attrs;
    bool job;
  };
  // Work is a list with an element or a text that is not empty; an empty list, an empty text, null
  // or another field alone is none. Sales and sale orders can be jobs, a challan cannot, even with
  // work in the field.
  const Case cases[] = {
      {"job-list-0000001", "sale", R"({"alter":["Hemming"]})", true},
      {"job-text-0000001", "sale_order", R"({"alter":"Fitting"})", true},
      {"job-empty-list01", "sale", R"({"alter":[]})", false},
      {"job-empty-text01", "sale", R"({"alter":""})", false},
      {"job-null-0000001", "sale", R"({"alter":null})", false},
      {"job-other-000001", "sale", R"({"note":"x"})", false},
      {"job-challan-0001", "sale_challan", R"({"alter":["Hemming"]})", false},
  };
  // Kept in the order of saving: the bill dates are equal and no due date is set, so the older job
  // comes first.
  std::vector<std::string> want;
  for (const Case& c : cases) {
    db.add(c.id, Json::parse(c.attrs), "2026-05-01", c.vtype);
    if (c.job) want.push_back(c.id);
  }
  EXPECT_EQ(db.openIDs(), want);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.job) {
      EXPECT_EQ(db.setStatus(c.id, "ready").Status, "ready");
    } else {
      // A voucher that is no job is answered as not found, and its status stays empty.
      EXPECT_THROW(db.setStatus(c.id, "ready"), core::NotFoundError);
      EXPECT_EQ(db.get(c.id).Status, "");
    }
  }
  // Stored text that is no JSON makes no job and no failed query.
  db.set("UPDATE sales SET attrs = '{\"alter\": [' WHERE id = 'job-list-0000001'");
  // This job was set to ready above and is still listed, so ready work stays on the work list.
  EXPECT_EQ(db.openIDs(), std::vector<std::string>{"job-text-0000001"});
  EXPECT_EQ(db.report("", "").Jobs, 1);
}

TEST(Jobs, TheWorkListLeavesOutDoneWorkAndSortsByDueDate) {
  JobsDb db;
  const Json work = {{"alter", {"Hemming"}}};
  // Due dates and bill dates run in different orders, so the two sorts below give different lists.
  // A blank or absent due date falls back on the bill date: both such jobs sort as 05-05, between
  // the due dates 05-03 and 05-20.
  Json dueLate = work, dueEarly = work, dueBlank = work;
  dueLate["alterDue"] = "2026-05-20";
  dueEarly["alterDue"] = "2026-05-03";
  dueBlank["alterDue"] = "";
  db.add("job-due-late-001", dueLate, "2026-05-01");
  db.add("job-no-due-00001", work, "2026-05-05");
  db.add("job-due-early-01", dueEarly, "2026-05-09");
  db.add("job-blank-due-01", dueBlank, "2026-05-05");  // the same day as the one before: older first
  db.add("job-delivered-01", work, "2026-05-02");
  db.add("job-cancelled-01", work, "2026-05-02");
  db.add("job-order-000001", work, "2026-05-02", "sale_order");
  db.set("UPDATE sales SET status = 'delivered' WHERE id = 'job-delivered-01'");
  db.set("UPDATE sales SET cancelled = '2026-05-02' WHERE id = 'job-cancelled-01'");
  // The order made into a bill leaves the list; the bill, without the detail, is no job.
  SaleInput into = bill("bill-of-order-01", {line("soap", 1, 5000)});
  into.BillDate = "2026-05-06";
  into.Party.Mobile = "9800000001";
  // Naming the order as a source is what links it to this bill; the link shows as ConvertedToID on
  // the order.
  into.Sources = {"job-order-000001"};
  db.save(contextFor("sale"), into);
  ASSERT_EQ(db.get("job-order-000001").ConvertedToID, "bill-of-order-01");

  EXPECT_EQ(db.openIDs(),
            (std::vector<std::string>{"job-due-early-01", "job-no-due-00001", "job-blank-due-01", "job-due-late-001"}));
  // Without a due-date key every job goes by its bill date.
  EXPECT_EQ(db.openIDs("alter", ""),
            (std::vector<std::string>{"job-due-late-001", "job-no-due-00001", "job-blank-due-01", "job-due-early-01"}));
  // A delivered job still counts in the report, as done.
  const JobReport r = db.report("2026-05-01", "2026-05-31");
  // Eight vouchers are stored. The cancelled job, the converted order and the bill without work
  // are left out, which leaves the four open jobs and the delivered one.
  EXPECT_EQ(r.Jobs, 5);
  EXPECT_EQ(r.Done, 1);
  // A converted job still takes a status.
  EXPECT_EQ(db.setStatus("job-order-000001", "ready").Status, "ready");
}

TEST(Jobs, AJobAnswersItsLinesDueAndStoredFields) {
  JobsDb db;
  const Json attrs = Json::parse(R"({"alter":["Hemming","Fitting"],"tailor":"Ravi","alterNote":"loose"})");
  db.add("job-answer-00001", attrs, "2026-05-01", "sale",
         {line("soap", 2, 5000), line("hem", 1, 15000), line("rice", 1.5, 10000)});
  // A standing return takes its due off the job's; a cancelled one does not.
  SaleInput back = bill("job-return-00001", {line("soap", 1, 5000)});
  back.BillDate = "2026-05-02";
  back.Party.Mobile = "9800000001";
  back.ReturnOf = "job-answer-00001";
  db.save(contextFor("sale_return"), back);
  SaleInput back2 = back;
  // A new id makes this a second voucher. Together the two returns take back both soaps sold.
  back2.ID = "job-return-00002";
  db.save(contextFor("sale_return"), back2);
  db.set("UPDATE sales SET cancelled = '2026-05-02' WHERE id = 'job-return-00002'");

  const Sale stored = db.get("job-answer-00001");
  const Sale ret = db.get("job-return-00001");
  const std::vector<Job> jobs = db.open();
  ASSERT_EQ(jobs.size(), 1u);
  const Job& j = jobs[0];
  // A quantity is written only when it is not 1, and a fraction is kept.
  EXPECT_EQ(j.Items, "Soap \u00d72, Hemming, Rice \u00d71.5");
  EXPECT_EQ(j.Total, stored.Total);
  // By the entered prices the job is 10000 + 15000 + 15000 = 40000, and the standing return takes
  // off 5000, leaving 35000. Counting the cancelled return as well would give 30000.
  EXPECT_EQ(j.Due, std::max<Money>(0, stored.Due - ret.Due));
  EXPECT_GT(j.Due, 0);

  const Json out = JobJson(j);
  // The keys are compared in sequence, so JobJson has to write them in this order and Json has to
  // keep it instead of sorting by name.
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "vtype", "series", "billNo", "billDate", "partyName", "partyMobile",
                                            "status", "attrs", "items", "total", "due", "createdAt"}));
  EXPECT_EQ(out["attrs"], attrs);
  EXPECT_EQ(out["partyName"], "Asha");
  EXPECT_EQ(out["billNo"], stored.BillNo);
  EXPECT_EQ(out["createdAt"], stored.CreatedAt);

  // The report's earned money is the service lines' amounts.
  const JobReport r = db.report("", "");
  ASSERT_EQ(r.List.size(), 1u);
  // Lines[1] is the hemming; the soap and rice around it add nothing to the earned money.
  EXPECT_EQ(r.Earned, stored.Lines[1].Amount);
  // The report and the work list must give the same job with equal fields.
  EXPECT_EQ(r.List[0], j);
}

TEST(Jobs, KeysOutsideThePatternAreRefusedBeforeAnyQuery) {
  JobsDb db;
  db.add("job-key-00000001", {{"alter", {"Hemming"}}});
  // A key is a letter followed by letters, digits or underscores, at most 40 characters in all.
  // The run of 41 breaks the length alone, and the last entry has a letter outside ASCII.
  const std::string bad[] = {
      "",        "alter x", "alter;",  std::string(41, 'a'), "1alter", "_alter", "al-ter", "alter')", "al'ter",
      "al\"ter", "$.alter", "alter.x", "alt\u00e9r"};
  for (const std::string& key : bad) {
    SCOPED_TRACE(key);
    // The detail is required, so an empty one is refused, while an empty due or worker key means
    // the field is not used and passes. The text "(no error)" is what invalidMessage gives when
    // nothing is thrown.
    EXPECT_EQ(testing::invalidMessage([&] { db.open(key, ""); }), "Unknown detail");
    EXPECT_EQ(testing::invalidMessage([&] { db.open("alter", key); }), key.empty() ? "(no error)" : "Unknown detail");
    EXPECT_EQ(testing::invalidMessage([&] {
                testing::readOn(
                    db.st, [&](sqlite::Conn& q) { return JobReportOf(q, "alter", "", key, "", "", "2026-05-11"); });
              }),
              key.empty() ? "(no error)" : "Unknown detail");
    EXPECT_EQ(testing::invalidMessage([&] { db.setStatus("job-key-00000001", "ready", key); }), "Unknown detail");
  }
  // The voucher is a real job, so a refused key that still changed the status would show here.
  EXPECT_EQ(db.get("job-key-00000001").Status, "");
  // 40 characters and digits or underscores after the first letter pass.
  EXPECT_EQ(testing::invalidMessage([&] { db.open(std::string(40, 'a'), "A_1"); }), "(no error)");
  // Nothing is compared: an exception from this call would itself fail the test.
  CheckDetailKey("alter");
}

TEST(Jobs, TheKeyIsReadAsDataNeverAsSQL) {
  JobsDb db;
  // A member whose name looks like SQL is only ever a member: asking for a
  // plain key reads that key's value, nothing else matches.
  db.add("job-quote-000001", Json::parse(R"j({"alter')":"x","alter":"Hemming"})j"));
  // Only the odd member is present here, so this voucher is no job. The raw strings need the
  // delimiter j because their text holds a closing bracket followed by a quote, which would end a
  // plain raw string.
  db.add("job-quote-000002", Json::parse(R"j({"alter')":"x"})j"));
  EXPECT_EQ(db.openIDs(), std::vector<std::string>{"job-quote-000001"});
  EXPECT_EQ(testing::invalidMessage([&] { db.open("alter')", ""); }), "Unknown detail");
  EXPECT_EQ(testing::invalidMessage([&] { db.open("alter' OR '1'='1", ""); }), "Unknown detail");
  EXPECT_EQ(db.count("SELECT count(*) FROM sales"), 2);
}

TEST(Jobs, TheReportCountsStatesLateJobsWorkersAndWorks) {
  JobsDb db;
  struct Case {
    const char* id;
    const char* date;
    const char* attrs;
    const char* status;
  };
  // The period asked for below starts on 05-01, so the seventh job, dated 04-30, stays out
  // although it is open and past due. Names and works differ in case and blanks to show which
  // spellings are counted together.
  const Case cases[] = {
      // newest last: the report lists them newest first
      {"job-rep-00000001", "2026-05-01",
       R"({"alter":["Hemming","hemming ","Fitting"],"tailor":"Ravi","alterDue":"2026-05-10"})", ""},
      {"job-rep-00000002", "2026-05-02", R"({"alter":["Fitting"],"tailor":" ravi ","alterDue":"2026-05-10"})", "ready"},
      {"job-rep-00000003", "2026-05-03", R"({"alter":"Darning","alterDue":"2026-05-10"})", "delivered"},
      {"job-rep-00000004", "2026-05-04", R"({"alter":["Hemming"],"tailor":"Mohan","alterDue":"2026-05-11"})",
       "delayed"},
      {"job-rep-00000005", "2026-05-05", R"({"alter":["Fitting"],"tailor":"MOHAN","alterDue":"2026-05-09"})",
       "delayed"},
      {"job-rep-00000006", "2026-05-06", R"({"alter":["Fitting"],"tailor":"Mohan"})", "pending"},
      {"job-rep-00000007", "2026-04-30", R"({"alter":["Hemming"],"tailor":"Ravi","alterDue":"2026-05-01"})", ""},
  };
  for (const Case& c : cases) {
    db.add(c.id, Json::parse(c.attrs), c.date, "sale", {line("hem", 1, 15000), line("soap", 1, 5000)});
    // The status is written straight to the row, so every state can be set up without a call to
    // SetJobStatus.
    db.set(std::string("UPDATE sales SET status = '") + c.status + "' WHERE id = '" + c.id + "'");
  }
  const int64_t hemAmount = db.get("job-rep-00000001").Lines[0].Amount;

  // JobCount reads name, jobs, done, ready, open, late. Mohan has jobs 4, 5 and 6, and only 5 is
  // late: 4 is due today and 6 has no due date. Job 1 names hemming twice, so Hemming counts 3
  // from two jobs, and 2 late from job 1 alone. Fitting is in jobs 1, 2, 5 and 6; job 2 is ready,
  // so it adds nothing to open or late.
  const JobReport r = db.report("2026-05-01", "2026-05-31");
  EXPECT_EQ(r.From, "2026-05-01");
  EXPECT_EQ(r.To, "2026-05-31");
  EXPECT_EQ(r.Jobs, 6);
  EXPECT_EQ(r.Done, 1);
  EXPECT_EQ(r.Ready, 1);
  // An empty status, pending and delayed all count as open: jobs 1, 4, 5 and 6.
  EXPECT_EQ(r.Open, 4);
  EXPECT_EQ(r.Late, 2);  // 1 (empty status, due yesterday) and 5 (delayed, due before today)
  // Each job in the period adds its hemming line whatever its status, and the soap line adds
  // nothing.
  EXPECT_EQ(r.Earned, 6 * hemAmount);
  std::vector<std::string> listed;
  for (const Job& j : r.List) listed.push_back(j.ID);
  EXPECT_EQ(listed, (std::vector<std::string>{"job-rep-00000006", "job-rep-00000005", "job-rep-00000004",
                                              "job-rep-00000003", "job-rep-00000002", "job-rep-00000001"}));
  // Workers under their first written form met (newest first), largest first.
  EXPECT_EQ(r.Tailors, (std::vector<JobCount>{{"Mohan", 3, 0, 0, 3, 1}, {"ravi", 2, 0, 1, 1, 1}, {"", 1, 1, 0, 0, 0}}));
  // Each element of the work counts once; "hemming " joins Hemming.
  EXPECT_EQ(r.Works, (std::vector<JobCount>{
                         {"Fitting", 4, 0, 1, 3, 2}, {"Hemming", 3, 0, 0, 3, 2}, {"Darning", 1, 1, 0, 0, 0}}));

  const Json out = JobReportJson(r);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "to", "jobs", "done", "ready", "open", "late", "earned", "tailors",
                                            "works", "list"}));
  EXPECT_EQ(out["tailors"][0], Json::parse(R"({"name":"Mohan","jobs":3,"done":0,"ready":0,"open":3,"late":1})"));
}

TEST(Jobs, LateIsAnOpenJobDueBeforeToday) {
  struct Case {
    const char* due;
    const char* status;
    const char* today;
    bool late;
  };
  const Case cases[] = {
      {"2025-05-10", "", "2025-05-11", true},           {"2025-05-10", "ready", "2025-05-11", false},
      {"2025-05-10", "delivered", "2025-05-11", false}, {"2025-05-10", "delayed", "2025-05-11", true},
      {"2025-05-11", "", "2025-05-11", false},          {"", "", "2025-05-11", false},
  };
  JobsDb db;
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "job-late-" + std::to_string(++n) + "0000000";
    Json attrs = {{"alter", {"Hemming"}}};
    // An empty due in the table means the field is not stored at all.
    if (*c.due) attrs["alterDue"] = c.due;
    db.add(id, attrs, "2025-05-01");
    db.set(std::string("UPDATE sales SET status = '") + c.status + "' WHERE id = '" + id + "'");
    const JobReport r = db.report("2025-05-01", "2025-05-01", c.today);
    EXPECT_EQ(r.Late, c.late ? 1 : 0) << c.due << " " << c.status << " " << c.today;
    // Moves the job out of the one-day period, so the next case's report holds its own job alone
    // and Late can only be 0 or 1.
    db.set("UPDATE sales SET bill_date = '2025-04-01' WHERE id = '" + id + "'");
  }
}

TEST(Jobs, TheReportPeriodIsSettledLikeEveryReports) {
  JobsDb db;
  db.add("job-period-00001", {{"alter", {"Hemming"}}}, "2026-05-11");
  // Dated one day after today. No start is given, so only the default end keeps it out.
  db.add("job-period-00002", {{"alter", {"Hemming"}}}, "2026-05-12");
  const JobReport r = db.report("", "");  // the end defaults to today
  EXPECT_EQ(r.From, "");
  EXPECT_EQ(r.To, "2026-05-11");
  EXPECT_EQ(r.Jobs, 1);
  EXPECT_EQ(testing::invalidMessage([&] { db.report("2025-13-01", ""); }), "Report date is not valid");
  // Dates in the wrong order are refused instead of giving an empty report.
  EXPECT_EQ(testing::invalidMessage([&] { db.report("2026-05-12", "2026-05-11"); }),
            "The start date is after the end date");
}

TEST(Jobs, SixHundredJobsCountWhileTheListsHoldFiveHundred) {
  JobsDb db;
  testing::writeOn(db.st, [&](sqlite::WriteTx& tx) {
    // Saved in one transaction and without the one-second step of add. Counting up from 1000000
    // keeps the ids equally long, so their text order is also the order of saving.
    for (int i = 1; i <= 600; ++i) {
      SaleInput in = bill("job-many-" + std::to_string(1000000 + i), {line("soap", 1, 5000)});
      in.BillDate = i <= 300 ? "2026-05-01" : "2026-05-02";
      in.Party.Mobile = "9800000001";
      in.Attrs = {{"alter", {"Hemming"}}};
      SaveSale(tx, contextFor("sale"), in);
    }
  });
  const JobReport r = db.report("", "");
  // The counts cover all 600 jobs although List stops at 500, so they must not be taken from the
  // list. Newest first, the cut drops 1000001 to 1000100, which makes 1000101 the last one listed.
  EXPECT_EQ(r.Jobs, 600);
  EXPECT_EQ(r.Open, 600);
  EXPECT_EQ(r.Works, (std::vector<JobCount>{{"Hemming", 600, 0, 0, 600, 0}}));
  ASSERT_EQ(r.List.size(), 500u);
  EXPECT_EQ(r.List.front().ID, "job-many-1000600");  // newest first
  EXPECT_EQ(r.List.back().ID, "job-many-1000101");

  const std::vector<Job> open = db.open();
  ASSERT_EQ(open.size(), 500u);
  // The work list is cut at the other end and keeps the oldest jobs.
  EXPECT_EQ(open.front().ID, "job-many-1000001");  // oldest first
}

TEST(Jobs, SettingAStatusChecksTheJobFirst) {
  JobsDb db;
  db.add("job-status-00001", {{"alter", {"Hemming"}}});
  db.add("job-status-00002", {{"alter", {"Hemming"}}});
  db.set("UPDATE sales SET cancelled = '2026-05-02' WHERE id = 'job-status-00002'");

  // Blanks around the status are dropped before it is compared and stored.
  const Sale s = db.setStatus("job-status-00001", " ready ");
  EXPECT_EQ(s.Status, "ready");
  EXPECT_EQ(s.ID, "job-status-00001");
  // A cancelled job, an unknown id and a voucher without the named detail are all answered as not
  // found. In the third call the voucher is a job under alter but has no tailor field.
  EXPECT_THROW(db.setStatus("job-status-00002", "ready"), core::NotFoundError);
  EXPECT_THROW(db.setStatus("no-such-voucher1", "ready"), core::NotFoundError);
  EXPECT_THROW(db.setStatus("job-status-00001", "ready", "tailor"), core::NotFoundError);
  // The job exists, so the refusal comes from the status, which is not among the four that may be
  // chosen.
  EXPECT_EQ(testing::invalidMessage([&] { db.setStatus("job-status-00001", "lost"); }),
            "This status was removed. Please choose another one.");
  // The caller's check sees the job as stored and may refuse the change.
  std::string seen;
  EXPECT_THROW(db.setStatus("job-status-00001", "delivered", "alter",
                            [&](const Sale& job) {
                              seen = job.Status;
                              throw core::DeniedError("not_allowed", "no");
                            }),
               core::DeniedError);
  // The check was given the old status, not the one asked for, and its exception reached the
  // caller with the stored status unchanged.
  EXPECT_EQ(seen, "ready");
  EXPECT_EQ(db.get("job-status-00001").Status, "ready");
  // Empty is not among the four statuses either, yet it is accepted and takes the job back to
  // having no status, which the report counts as open.
  EXPECT_EQ(db.setStatus("job-status-00001", "").Status, "");
}

}  // namespace
}  // namespace zlm::sales
