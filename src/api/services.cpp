#include "api/services.h"

namespace zlm::api {

void Kick::wake() {
  std::lock_guard lk(mu_);
  sig_.close();
}

bool Kick::wait(core::Duration d) {
  core::Signal s;
  {
    std::lock_guard lk(mu_);
    s = sig_;
  }
  bool woken = !core::ProgramClock().sleep(d, s);
  if (woken) {
    std::lock_guard lk(mu_);
    if (sig_.closed()) sig_ = core::Signal();
  }
  return woken;
}

}  // namespace zlm::api
