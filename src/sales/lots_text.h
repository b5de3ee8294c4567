#pragma once
// Text rules of batch dates as voucher lines take them.
// The item master's own copy of these rules is to replace this one once it
// is merged; until then the voucher checks use this.
#include <string>
#include <string_view>

namespace zlm::sales {

// A date of exactly the YYYY-MM-DD form that names a real day.
bool isDate(std::string_view s);

// Reads a line's manufacturing date and expiry in place: day/month/year
// (four-digit year) or year-month-day become YYYY-MM-DD; month/year (four- or
// two-digit year, leading zero or not) or year-month become YYYY-MM; empty
// stays empty. today is YYYY-MM-DD. InvalidError with the first fault.
void lotDates(std::string& mfg, std::string& expiry, std::string_view today);

}  // namespace zlm::sales
