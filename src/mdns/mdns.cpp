#include "mdns/mdns.h"

#include "core/errors.h"

namespace zlm::mdns {

void Serve(const core::Signal&, const std::string&) {
  // The responder itself is not part of this build yet; start-up then goes
  // on without a LAN name.
  throw core::Error("this build has no network name responder");
}

}  // namespace zlm::mdns
