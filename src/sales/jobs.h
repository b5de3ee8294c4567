#pragma once
// Jobs and lens orders: work the shop promises along with a voucher, read
// from the voucher's extra fields.
//
// A job is a standing sale bill or sale order whose extra fields hold a job
// detail (a garments shop's alteration works); its due date and its worker
// are two more extra fields, its progress the voucher's status. Which keys
// they are comes with every request. A lens order is a purchase order whose
// extra fields name the customer's voucher it is for ("lensFor").
//
// Thread safety: every function runs on the caller's connection only.
// Errors: InvalidError for a refused key or period, NotFoundError for a
// voucher that is no job, database errors unchanged.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sales/sale.h"
#include "sqlite/db.h"

namespace zlm::sales {

// ---- Jobs -------------------------------------------------------------------

// One job as answered.
struct Job {
  std::string ID;            // "id"
  std::string VType;         // "vtype": "sale" or "sale_order"
  std::string Series;        // "series"
  int64_t BillNo = 0;        // "billNo"
  std::string BillDate;      // "billDate"
  std::string PartyName;     // "partyName"
  std::string PartyMobile;   // "partyMobile"
  std::string Status;        // "status"
  std::string Attrs = "{}";  // "attrs": the stored object, answered as an object
  std::string Items;         // "items": "Shirt ×2, Hemming"
  Money Total = 0;           // "total"
  Money Due = 0;             // "due": what is still owed, returns taken off
  std::string CreatedAt;     // "createdAt"
  bool operator==(const Job&) const = default;
};
core::Json JobJson(const Job& j);

// The jobs of one worker or one kind of work in a report.
struct JobCount {
  std::string Name;  // "name": as first met
  int64_t Jobs = 0, Done = 0, Ready = 0, Open = 0, Late = 0;
  bool operator==(const JobCount&) const = default;
};
core::Json JobCountJson(const JobCount& c);

// The report of a period.
struct JobReport {
  std::string From, To;  // the period as settled
  int64_t Jobs = 0, Done = 0, Ready = 0, Open = 0, Late = 0;
  Money Earned = 0;               // the service lines of the period's jobs
  std::vector<JobCount> Tailors;  // "tailors": by worker
  std::vector<JobCount> Works;    // "works": by kind of work
  std::vector<Job> List;          // "list": the newest 500
};
core::Json JobReportJson(const JobReport& r);

// Refuses a detail key that is not a Latin letter followed by up to 39
// letters, digits or underscores: InvalidError "Unknown detail".
void CheckDetailKey(std::string_view key);

// The open work list: jobs for the detail key neither made into another
// voucher nor delivered, by their due date (else their bill date), then
// oldest saved first; at most 500. due may be empty.
std::vector<Job> OpenJobs(sqlite::Conn& q, std::string_view detail, std::string_view due);

// The report of the jobs dated in the period [from, to] (settled as every
// report's period is), counted as of today (a YYYY-MM-DD date). due and
// worker may be empty.
JobReport JobReportOf(sqlite::Conn& q, std::string_view detail, std::string_view due, std::string_view worker,
                      std::string_view from, std::string_view to, std::string_view today);

// Sets the status of a job for the detail key inside tx, with the company's
// status ids as the allowed set (SetSaleStatus). A voucher that is no job
// for the key (of another type, cancelled, without the detail) is
// NotFoundError, even when it exists; a converted one still is a job. check,
// when given, sees the job as stored before the change and may refuse it by
// throwing. Answers the voucher read back.
Sale SetJobStatus(sqlite::WriteTx& tx, std::string_view id, std::string_view detail, std::string_view status,
                  const std::set<std::string>& allowed, const std::function<void(const Sale&)>& check = {});

// ---- Lens orders --------------------------------------------------------------

// What the lens-order list is asked for.
struct LensQuery {
  std::vector<std::string> For;  // customer voucher ids; only the first 200 are used
  std::string From, To;          // purchase order dates, either may be empty
  std::string Since;             // arrivals on or after it stay in the pending list
};

// One lens order as answered.
struct LensOrder {
  std::string ID;              // "id"
  std::string Series;          // "series"
  int64_t BillNo = 0;          // "billNo"
  std::string BillDate;        // "billDate"
  std::string SupplierID;      // "supplierId"
  std::string Supplier;        // "supplier"
  std::string SupplierMobile;  // "supplierMobile"
  std::string Attrs = "{}";    // "attrs"
  std::string Items;           // "items"
  Money Total = 0;             // "total"
  std::string Note;            // "note"
  std::string NeedBy;          // "needBy": the "deliveryDate" field
  std::string ForID;           // "forId"
  std::string ForNo;           // "forNo"
  std::string ForName;         // "forName"
  std::string ForLiveID;       // "forLiveId": the customer's voucher now, one conversion followed
  std::string ForStatus;       // "forStatus"
  bool ForGone = false;        // "forGone": that voucher is cancelled
  std::string Arrived;         // "arrived": the number of the voucher it was made into
  std::string ArrivedOn;       // "arrivedOn"
  std::string CreatedAt;       // "createdAt"
  bool operator==(const LensOrder&) const = default;
};
core::Json LensOrderJson(const LensOrder& o);

// The lens orders the query selects: those of the given customer vouchers;
// else those dated in [From, To]; else the pending ones and those that
// arrived on or after Since. The 500 newest, pending ones first by need-by
// date, then arrived ones latest arrival first.
std::vector<LensOrder> LensOrders(sqlite::Conn& q, const LensQuery& query);

}  // namespace zlm::sales
