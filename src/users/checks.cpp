#include "users/checks.h"

#include "core/errors.h"

namespace zlm::users {

void CheckDate(std::string_view date, std::string_view keep, const Perms& p, std::string_view today) {
  if (p.backdate || date.empty() || date >= today || date == keep) return;
  throw core::DeniedError("no_backdate",
                          "You can make entries only with today's date. Ask the owner to allow older dates.");
}

void CheckEntry(const User* u, std::string& userName, std::string_view kind, std::string_view date,
                const StoredEntry* stored, std::string_view today) {
  if (!u) throw core::DeniedError("not_allowed", kNotAllowed);
  userName = stored ? stored->UserName : u->name;
  if (u->Admin()) return;
  std::string_view checked = stored ? std::string_view(stored->Kind) : kind;
  if (!u->perms.Can(checked)) throw core::DeniedError("not_allowed", kNotAllowed);
  CheckDate(date, stored ? std::string_view(stored->Date) : std::string_view(), u->perms, today);
}

}  // namespace zlm::users
