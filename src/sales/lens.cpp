// Lens orders: purchase orders made for a customer's voucher, named in their
// extra fields ("lensFor"), with the customer's voucher as it stands now and
// whether the lenses have come.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/fields.h"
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

// A lens order's answer and the columns it is read from: `lo` is the lens
// order, `c` the customer's voucher it names, `v` that voucher as it stands
// now (one conversion followed) and `a` the voucher the order was made into.
const core::FieldTable<LensOrder>& lensOrderFields() {
  using core::Field;
  using L = LensOrder;
  static const core::FieldTable<L> table{
      Field("id", &L::ID).column("lo.id"),
      Field("series", &L::Series).column("lo.series"),
      Field("billNo", &L::BillNo).column("lo.bill_no"),
      Field("billDate", &L::BillDate).column("lo.bill_date"),
      Field("supplierId", &L::SupplierID).column("lo.party_id"),
      Field("supplier", &L::Supplier).column("lo.party_name"),
      Field("supplierMobile", &L::SupplierMobile).column("lo.party_mobile"),
      Field(
          "attrs", &L::Attrs, [](const Json& v, std::string& out) { out = v.dump(); },
          [](const std::string& v, Json& out) { out = ObjectOf(v); })
          .column("lo.attrs"),
      Field("items", &L::Items).column(ItemsTextOf("lo.id")),
      Field("total", &L::Total).column("lo.total"),
      Field("note", &L::Note).column("lo.note"),
      Field("needBy", &L::NeedBy).column(member("$.deliveryDate")),
      Field("forId", &L::ForID).column("lo.for_id"),
      Field("forNo", &L::ForNo).column(member("$.lensFor.no")),
      Field("forName", &L::ForName).column(member("$.lensFor.name")),
      Field("forLiveId", &L::ForLiveID)
          .column("COALESCE(CASE WHEN c.converted_to <> '' THEN c.converted_to ELSE c.id END, '')"),
      Field("forStatus", &L::ForStatus).column("COALESCE(v.status, '')"),
      Field("forGone", &L::ForGone).column("COALESCE(v.cancelled <> '', 0)"),
      Field("arrived", &L::Arrived).column("COALESCE(a.series || '-' || a.bill_no, '')"),
      Field("arrivedOn", &L::ArrivedOn).column("COALESCE(a.bill_date, '')"),
      Field("createdAt", &L::CreatedAt).column("lo.created_at"),
  };
  return table;
}

}  // namespace

core::Json LensOrderJson(const LensOrder& o) {
  Json j;
  lensOrderFields().Write(o, j);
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
      "SELECT " +
      lensOrderFields().Columns() +
      " FROM lo LEFT JOIN sales c ON c.id = lo.for_id "
      "LEFT JOIN sales v ON v.id = (CASE WHEN c.converted_to <> '' THEN c.converted_to ELSE c.id END) "
      "LEFT JOIN sales a ON lo.converted_to <> '' AND a.id = lo.converted_to "
      "ORDER BY lo.created_at DESC, lo.rid DESC");
  int at = 0;
  for (const std::string& a : args) st.bind(++at, a);
  st.bind(++at, kMaxOrders);

  std::vector<LensOrder> out;
  while (st.next()) lensOrderFields().ReadColumns(sqlite::StmtRow(st), out.emplace_back());
  std::stable_sort(out.begin(), out.end(), listedBefore);
  return out;
}

}  // namespace zlm::sales
