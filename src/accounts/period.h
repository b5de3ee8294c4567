#pragma once
// The period of a report: a start and an end date as the user picked them,
// settled once so every report reads them alike.
#include <string>
#include <string_view>

namespace zlm::accounts {

struct Period {
  std::string From;  // empty: no lower bound
  std::string To;
};

// Settles a report's period: an empty end is today's local date on the
// program's clock; a start or end that is not a YYYY-MM-DD date gives
// InvalidError "Report date is not valid", a start after the end "The start
// date is after the end date". An empty start stays empty.
Period SettlePeriod(std::string_view from, std::string_view to);

}  // namespace zlm::accounts
