// Lens orders: purchase orders made for a customer's voucher, named in their
// extra fields ("lensFor"), with the customer's voucher as it stands now and
// whether the lenses have come.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "sales/jobs.h"
#include "sales/pricing.h"
#include "sales/work_rows.h"

namespace zlm::sales {

using core::Json;
using sqlite::Conn;

namespace {

constexpr std::size_t kMaxIDs = 200;
constexpr int64_t kMaxOrders = 500;

// The "lensFor" id of `s` when it is a JSON text; NULL otherwise. The JSON is
// checked valid before any path is read.
constexpr std::string_view kLensFor =
    "(CASE WHEN json_valid(s.attrs) THEN CASE WHEN json_type(s.attrs, '$.lensFor.id') = 'text' "
    "THEN json_extract(s.attrs, '$.lensFor.id') END END)";

// A member of the stored extra fields of the lens order `lo` as text, "" when absent.
std::string member(std::string_view path) {
  return "COALESCE(CAST(json_extract(lo.attrs, '" + std::string(path) + "') AS TEXT), '')";
}

// Pending ones first, by need-by date (those with one first), arrived ones
// latest arrival first; rows equal here keep their order.
bool listedBefore(const LensOrder& a, const LensOrder& b) {
  const bool pa = a.Arrived.empty(), pb = b.Arrived.empty();
  if (pa != pb) return pa;
  if (!pa) return a.ArrivedOn > b.ArrivedOn;
  if (a.NeedBy.empty() != b.NeedBy.empty()) return !a.NeedBy.empty();
  return a.NeedBy < b.NeedBy;
}

}  // namespace

core::Json lensOrderJson(const LensOrder& o) {
  Json j = Json::object();
  j["id"] = o.ID;
  j["series"] = o.Series;
  j["billNo"] = o.BillNo;
  j["billDate"] = o.BillDate;
  j["supplierId"] = o.SupplierID;
  j["supplier"] = o.Supplier;
  j["supplierMobile"] = o.SupplierMobile;
  j["attrs"] = objectOf(o.Attrs);
  j["items"] = o.Items;
  j["total"] = o.Total;
  j["note"] = o.Note;
  j["needBy"] = o.NeedBy;
  j["forId"] = o.ForID;
  j["forNo"] = o.ForNo;
  j["forName"] = o.ForName;
  j["forLiveId"] = o.ForLiveID;
  j["forStatus"] = o.ForStatus;
  j["forGone"] = o.ForGone;
  j["arrived"] = o.Arrived;
  j["arrivedOn"] = o.ArrivedOn;
  j["createdAt"] = o.CreatedAt;
  return j;
}

std::vector<LensOrder> LensOrders(Conn& q, const LensQuery& query) {
  // Exactly one filter: the customer vouchers asked for, else the dates,
  // else what is pending or came lately.
  std::string filter;
  std::vector<std::string> args;
  if (!query.For.empty()) {
    const std::size_t n = std::min(query.For.size(), kMaxIDs);
    filter = std::string(kLensFor) + " IN (";
    for (std::size_t i = 0; i < n; ++i) {
      filter += i ? ", ?" : "?";
      args.push_back(query.For[i]);
    }
    filter += ")";
  } else if (!query.From.empty() || !query.To.empty()) {
    filter = "s.bill_date >= ? AND s.bill_date <= ?";
    args.push_back(query.From);
    args.push_back(query.To.empty() ? "9999-12-31" : query.To);
  } else {
    filter = "(s.live OR (SELECT x.bill_date FROM sales x WHERE x.id = s.converted_to) >= ?)";
    args.push_back(query.Since);
  }

  // The lens orders are chosen and cut first; only those rows look up the
  // customer's voucher, their arrival and their lines.
  sqlite::Stmt st = q.prepare(
      "WITH lo AS MATERIALIZED (SELECT s.id, s.series, s.bill_no, s.bill_date, COALESCE(s.party_id, '') AS party_id, "
      "s.party_name, s.party_mobile, s.attrs, s.total, s.note, s.converted_to, s.created_at, s.rowid AS rid, " +
      std::string(kLensFor) + " AS for_id FROM standing_vouchers s WHERE s.vtype = 'purchase_order' AND " +
      std::string(kLensFor) + " IS NOT NULL AND " + filter +
      " ORDER BY s.created_at DESC, s.rowid DESC LIMIT ?) "
      "SELECT lo.id, lo.series, lo.bill_no, lo.bill_date, lo.party_id, lo.party_name, lo.party_mobile, lo.attrs, " +
      itemsTextOf("lo.id") + ", lo.total, lo.note, " + member("$.deliveryDate") + ", lo.for_id, " +
      member("$.lensFor.no") + ", " + member("$.lensFor.name") +
      ", COALESCE(CASE WHEN c.converted_to <> '' THEN c.converted_to ELSE c.id END, ''), "
      "COALESCE(v.status, ''), COALESCE(v.cancelled <> '', 0), "
      "COALESCE(a.series || '-' || a.bill_no, ''), COALESCE(a.bill_date, ''), lo.created_at "
      "FROM lo LEFT JOIN sales c ON c.id = lo.for_id "
      "LEFT JOIN sales v ON v.id = (CASE WHEN c.converted_to <> '' THEN c.converted_to ELSE c.id END) "
      "LEFT JOIN sales a ON lo.converted_to <> '' AND a.id = lo.converted_to "
      "ORDER BY lo.created_at DESC, lo.rid DESC");
  int at = 0;
  for (const std::string& a : args) st.bind(++at, a);
  st.bind(++at, kMaxOrders);

  std::vector<LensOrder> out;
  while (st.next()) {
    int c = 0;
    auto txt = [&] { return st.text(c++); };
    auto num = [&] { return st.int64(c++); };
    LensOrder o;
    o.ID = txt();
    o.Series = txt();
    o.BillNo = num();
    o.BillDate = txt();
    o.SupplierID = txt();
    o.Supplier = txt();
    o.SupplierMobile = txt();
    o.Attrs = txt();
    o.Items = txt();
    o.Total = num();
    o.Note = txt();
    o.NeedBy = txt();
    o.ForID = txt();
    o.ForNo = txt();
    o.ForName = txt();
    o.ForLiveID = txt();
    o.ForStatus = txt();
    o.ForGone = num() != 0;
    o.Arrived = txt();
    o.ArrivedOn = txt();
    o.CreatedAt = txt();
    out.push_back(std::move(o));
  }
  std::stable_sort(out.begin(), out.end(), listedBefore);
  return out;
}

}  // namespace zlm::sales
