#pragma once
// The sentence of the InvalidError that f throws, or "(no error)": lets a
// table of cases compare the user-facing message of each.
#include <functional>
#include <string>

#include "core/errors.h"

namespace zlm::testing {

inline std::string invalidMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::InvalidError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace zlm::testing
