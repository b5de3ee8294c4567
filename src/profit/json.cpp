// The JSON forms of the profit records.
#include <nlohmann/json.hpp>

#include "profit/profit.h"

namespace zlm::profit {

namespace {

using core::Json;

void putText(Json& o, const char* key, std::string_view v) {
  if (!v.empty()) o[key] = std::string(v);
}

Json partJson(const CostPart& p) {
  Json o = Json::object();
  o["how"] = std::string(p.How);
  putText(o, "type", p.Type);
  putText(o, "id", p.ID);
  putText(o, "no", p.No);
  putText(o, "date", p.Date);
  putText(o, "party", p.Party);
  o["qty"] = p.Qty;
  o["cost"] = p.Cost;
  return o;
}

Json lineJson(const ProfitLine& l) {
  Json o = Json::object();
  o["saleId"] = std::string(l.SaleID);
  o["vtype"] = std::string(l.VType);
  o["no"] = std::string(l.No);
  o["date"] = std::string(l.Date);
  o["partyId"] = std::string(l.PartyID);
  o["party"] = std::string(l.Party);
  o["mobile"] = std::string(l.Mobile);
  o["itemId"] = std::string(l.ItemID);
  o["item"] = std::string(l.Item);
  o["group"] = std::string(l.Group);
  o["unit"] = std::string(l.Unit);
  o["qty"] = l.Qty;
  o["sales"] = l.Sales;
  o["cost"] = l.Cost;
  o["profit"] = l.Profit;
  if (l.NoCost) o["noCost"] = true;
  if (l.Est) o["est"] = true;
  putText(o, "batch", l.Batch);
  putText(o, "serials", l.Serials);
  Json parts = Json::array();
  for (const CostPart& p : l.Parts) parts.push_back(partJson(p));
  o["parts"] = std::move(parts);
  putText(o, "salesman", l.Salesman);
  return o;
}

void putSum(Json& o, const ProfitSum& s) {
  o["qty"] = s.Qty;
  o["sales"] = s.Sales;
  o["cost"] = s.Cost;
  o["profit"] = s.Profit;
  o["noCostSales"] = s.NoCostSales;
  o["bills"] = s.Bills;
}

Json sumJson(const ProfitSum& s) {
  Json o = Json::object();
  putSum(o, s);
  return o;
}

}  // namespace

Json ProfitReportJson(const ProfitReport& r) {
  Json o = Json::object();
  o["from"] = r.From;
  o["to"] = r.To;
  o["by"] = r.By;
  Json rows = Json::array();
  for (const ProfitRow& row : r.Rows) {
    Json x = Json::object();
    putSum(x, row.Sum);
    x["id"] = row.ID;
    x["name"] = row.Name;
    putText(x, "sub", row.Sub);
    putText(x, "date", row.Date);
    putText(x, "vtype", row.VType);
    putText(x, "unit", row.Unit);
    x["lines"] = row.Lines;
    if (row.NoCost) x["noCost"] = true;
    if (row.Est) x["est"] = true;
    rows.push_back(std::move(x));
  }
  o["rows"] = std::move(rows);
  o["total"] = r.Total;
  o["sum"] = sumJson(r.Sum);
  o["counts"] = Json{{"all", r.Counts.All}, {"loss", r.Counts.Loss}, {"noCost", r.Counts.NoCost}};
  o["est"] = r.Est;
  Json dims = Json::array();
  for (const ProfitDim& d : r.Dims) {
    Json x = Json::object();
    x["by"] = d.By;
    putText(x, "name", d.Name);
    dims.push_back(std::move(x));
  }
  o["dims"] = std::move(dims);
  return o;
}

Json ProfitLinesJson(const ProfitLines& l) {
  Json o = Json::object();
  Json rows = Json::array();
  for (const ProfitLine& x : l.Rows) rows.push_back(lineJson(x));
  o["rows"] = std::move(rows);
  o["total"] = l.Total;
  o["sum"] = sumJson(l.Sum);
  return o;
}

}  // namespace zlm::profit
