#include "remote/remote.h"

#include <algorithm>

#include "core/log.h"

namespace zlm::remote {

using namespace std::chrono_literals;

std::shared_ptr<Client> Client::New(Config c) { return std::make_shared<Client>(std::move(c)); }

api::RemoteStatus Client::Status() {
  std::lock_guard lk(mu_);
  return status_;
}

void Client::Run(const core::Signal& done) {
  core::Duration wait = 5s;
  while (!done.closed()) {
    if (!c_.Enabled || !c_.Enabled()) {
      // Wakes at the latest after a minute, sooner when kicked or at the end.
      auto until = core::clock().now() + 60s;
      while (!done.closed() && core::clock().now() < until && !kick_.wait(1s)) {
      }
      continue;
    }
    try {
      account::RelaySession s = c_.Hello(done);
      {
        std::lock_guard lk(mu_);
        status_.URL = s.URL;
      }
      wait = 5s;
      // Serving forwarded requests over the relay's long polling is not part
      // of this build; the session is kept until the process ends.
      done.wait();
    } catch (const std::exception&) {
      core::clock().sleep(wait, done);
      wait = std::min<core::Duration>(wait * 2, 2min);
    }
  }
}

bool From(const api::Request& r) { return r.relayed; }

}  // namespace zlm::remote
