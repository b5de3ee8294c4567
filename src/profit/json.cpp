// The JSON forms of the profit records, through their field tables.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/fields.h"
#include "profit/profit.h"

namespace zlm::profit {

namespace {

using core::Field;
using core::FieldOf;
using core::FieldTable;
using core::Json;

// A text the record only views (its book keeps it alive): written, never read.
template <class R>
FieldOf<R, std::string_view> viewField(std::string name, std::string_view R::*member) {
  // The view is copied into a string the JSON owns, so the answer outlives the book behind it.
  return Field(std::move(name), member, nullptr, [](const std::string_view& v, Json& out) { out = std::string(v); });
}

const FieldTable<CostPart>& profitPartFields() {
  using R = CostPart;
  // Built at the first call and shared from then on: a function-local static is initialised once
  // even when threads arrive together. The other tables work the same way.
  static const FieldTable<R> table{
      viewField("how", &R::How),
      viewField("type", &R::Type).omitEmpty(),
      viewField("id", &R::ID).omitEmpty(),
      viewField("no", &R::No).omitEmpty(),
      viewField("date", &R::Date).omitEmpty(),
      viewField("party", &R::Party).omitEmpty(),
      Field("qty", &R::Qty),
      Field("cost", &R::Cost),
  };
  return table;
}

// A line without a known cost still writes its profit, as 0; the noCost key is what tells it from
// a line that made nothing.
const FieldTable<ProfitLine>& profitLineFields() {
  using R = ProfitLine;
  static const FieldTable<R> table{
      viewField("saleId", &R::SaleID),
      viewField("vtype", &R::VType),
      viewField("no", &R::No),
      viewField("date", &R::Date),
      viewField("partyId", &R::PartyID),
      viewField("party", &R::Party),
      viewField("mobile", &R::Mobile),
      viewField("itemId", &R::ItemID),
      viewField("item", &R::Item),
      viewField("group", &R::Group),
      viewField("unit", &R::Unit),
      Field("qty", &R::Qty),
      Field("sales", &R::Sales),
      Field("cost", &R::Cost),
      Field("profit", &R::Profit),
      Field("noCost", &R::NoCost).omitEmpty(),
      Field("est", &R::Est).omitEmpty(),
      viewField("batch", &R::Batch).omitEmpty(),
      viewField("serials", &R::Serials).omitEmpty(),
      Field("parts", &R::Parts, profitPartFields()),
      viewField("salesman", &R::Salesman).omitEmpty(),
  };
  return table;
}

// Used in two shapes: as an object under "sum" in both answers, and spread into each report row by
// profitRowFields. A key added here must therefore differ from the row's own keys, such as id,
// lines and noCost.
const FieldTable<ProfitSum>& profitSumFields() {
  using R = ProfitSum;
  static const FieldTable<R> table{
      Field("qty", &R::Qty),     Field("sales", &R::Sales),           Field("cost", &R::Cost),
      Field("profit", &R::Profit), Field("noCostSales", &R::NoCostSales), Field("bills", &R::Bills),
  };
  return table;
}

const FieldTable<ProfitRow>& profitRowFields() {
  using R = ProfitRow;
  // The sum's writer gets the row's whole object, not the value of one key, so a row with sales
  // 500 and cost 300 shows both beside its id and has no "sum" key.
  static const FieldTable<R> table{
      // The sums stand at the row's own level, first.
      FieldOf<R, ProfitSum>("sum", &R::Sum, nullptr,
                            [](Json& obj, std::string_view, const ProfitSum& s) { profitSumFields().Write(s, obj); }),
      Field("id", &R::ID),
      Field("name", &R::Name),
      Field("sub", &R::Sub).omitEmpty(),
      Field("date", &R::Date).omitEmpty(),
      Field("vtype", &R::VType).omitEmpty(),
      Field("unit", &R::Unit).omitEmpty(),
      Field("lines", &R::Lines),
      Field("noCost", &R::NoCost).omitEmpty(),
      Field("est", &R::Est).omitEmpty(),
  };
  return table;
}

const FieldTable<ProfitCounts>& profitCountFields() {
  using R = ProfitCounts;
  // settle counts these before it applies the view, so "all" can exceed the report's total, and
  // one row may count under both loss and noCost.
  static const FieldTable<R> table{Field("all", &R::All), Field("loss", &R::Loss), Field("noCost", &R::NoCost)};
  return table;
}

const FieldTable<ProfitDim>& profitDimFields() {
  static const FieldTable<ProfitDim> table{Field("by", &ProfitDim::By), Field("name", &ProfitDim::Name).omitEmpty()};
  return table;
}

const FieldTable<ProfitReport>& profitReportFields() {
  using R = ProfitReport;
  // Here est is a number of rows and is written even at 0, unlike a row's own flag. The total is
  // taken before the page is cut, so it can exceed the length of rows.
  static const FieldTable<R> table{
      Field("from", &R::From),
      Field("to", &R::To),
      Field("by", &R::By),
      Field("rows", &R::Rows, profitRowFields()),
      Field("total", &R::Total),
      Field("sum", &R::Sum, profitSumFields()),
      Field("counts", &R::Counts, profitCountFields()),
      Field("est", &R::Est),
      Field("dims", &R::Dims, profitDimFields()),
  };
  return table;
}

const FieldTable<ProfitLines>& profitLinesFields() {
  using R = ProfitLines;
  static const FieldTable<R> table{
      Field("rows", &R::Rows, profitLineFields()),
      Field("total", &R::Total),
      Field("sum", &R::Sum, profitSumFields()),
  };
  return table;
}

}  // namespace

Json ProfitReportJson(const ProfitReport& r) {
  Json o;
  profitReportFields().Write(r, o);
  return o;
}

// l.Texts must keep the viewed texts alive until the write is done.
Json ProfitLinesJson(const ProfitLines& l) {
  Json o;
  profitLinesFields().Write(l, o);
  return o;
}

}  // namespace zlm::profit
