#pragma once
// What a user may put inside a bill or a money voucher beyond calling its
// route: the date (back-dating) and the voucher kind. The owner passes; every
// check stamps the name of the user who made the voucher.
//
// Errors thrown: core::DeniedError with its machine code.
#include <string>
#include <string_view>

#include "users/users.h"

namespace zlm::users {

inline constexpr const char* kNotAllowed = "You are not allowed to do this. Ask the owner.";

// Passes with the back-date right, for an empty date, a date not before
// today (ISO texts), or the date the edited voucher already has (keep);
// else "no_backdate".
void CheckDate(std::string_view date, std::string_view keep, const Perms& p, std::string_view today);

// The stored facts of a money voucher being edited.
struct StoredEntry {
  std::string Kind, Date, UserName;
};

// A money voucher as sent (kind, date) by u: "not_allowed" without a user
// or for a kind the user may not save, then the date check. userName
// becomes u's name, or on an edit the stored voucher's.
void CheckEntry(const User* u, std::string& userName, std::string_view kind, std::string_view date,
                const StoredEntry* stored, std::string_view today);

}  // namespace zlm::users
