#pragma once
// The profit routes (profit.cpp): the profit report and the lines behind one
// of its rows. For routes.cpp and this library's tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/route.h"

namespace zlm::profit {
struct CostPart;
struct ProfitQuery;
}  // namespace zlm::profit

namespace zlm::api {

// The rule of both routes: the accounts right and the right to see costs
// (every cost, lot and supplier of the shop shows in them), and for a
// workbook also the export right.
bool profitRight(const users::Perms& p, const RuleRequest& r);

// The report's query from the request: "from" and "to" must be dates
// written YYYY-MM-DD, else InvalidError "Please pick proper dates.".
profit::ProfitQuery profitQuery(const Request& r);

// The margin text: profit × 100 / sales with one decimal; empty without sales.
std::string profitMargin(int64_t profit, int64_t sales);
// A line's cost trail in words, parts joined by "; ".
std::string partsText(std::string_view lang, const std::vector<profit::CostPart>& parts);

// GET /api/reports/profit: the profit report as JSON or a workbook.
void profitReport(Server& s, Request& r, ResponseWriter& w);
// GET /api/reports/business: the owner's business report of "from".."to"
// (the 90 days ending today by default) beside the period before it.
void businessReport(Server& s, Request& r, ResponseWriter& w);
// GET /api/reports/profit/lines: the costed lines of one report row ("id"), as JSON or a workbook.
void profitLines(Server& s, Request& r, ResponseWriter& w);

}  // namespace zlm::api
