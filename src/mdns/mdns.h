#pragma once
// The LAN name responder: answers multicast DNS questions for the shop's
// host name ("billing.local") so phones can open the shop by name.
#include <string>
#include <thread>

#include "core/clock.h"

namespace zlm::mdns {

// Starts the responder for name on every card that is up, can multicast and
// has a private IPv4 network, and answers its task: it follows the cards
// every 20 seconds until done closes, then closes every socket and ends.
// Throws "no network card to answer on" when no card can be answered on, and
// when name is not a host name.
std::thread Serve(const core::Signal& done, const std::string& name);

}  // namespace zlm::mdns
