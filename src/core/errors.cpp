#include "core/errors.h"

namespace zlm::core {

void rethrowWrapped(std::string_view prefix) {
  try {
    throw;
  } catch (const Error& e) {
    e.rethrowAs(std::string(prefix) + e.message());
    throw;  // only if an override of rethrowAs returned: the error unchanged
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string(prefix) + e.what());
  }
}

std::string JoinErrors(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "\n" + b;
}

}  // namespace zlm::core
