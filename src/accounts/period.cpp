/*
 * Fills in a missing end date, then checks both dates and their order.
 */
#include "accounts/period.h"

#include "core/clock.h"
#include "core/errors.h"

namespace zlm::accounts {

Period SettlePeriod(std::string_view from, std::string_view to) {
  Period p{std::string(from), std::string(to)};
  if (p.To.empty()) p.To = core::LocalDate(core::ProgramClock().now());
  if ((!p.From.empty() && !core::IsDate(p.From)) || !core::IsDate(p.To))
    throw core::InvalidError("Report date is not valid");
  // Text order is date order for YYYY-MM-DD; equal dates pass, and a future start with an empty
  // end throws.
  if (!p.From.empty() && p.From > p.To) throw core::InvalidError("The start date is after the end date");
  return p;
}

}  // namespace zlm::accounts
