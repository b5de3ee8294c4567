#pragma once
// The LAN name responder: answers multicast DNS questions for the shop's
// host name ("billing.local") so phones can open the shop by name.
#include <string>

#include "core/clock.h"

namespace zlm::mdns {

// Starts the responder for name until done closes. Throws when it cannot
// answer on any network card.
void Serve(const core::Signal& done, const std::string& name);

}  // namespace zlm::mdns
