#pragma once
// The automatic WhatsApp messages that changes to vouchers send: a receipt's
// message when it is saved, a status message when an order or bill gets a
// new status.
#include <string>
#include <string_view>


namespace zlm::sales {
struct Sale;
}

namespace zlm::api {

class Server;

// True when the company has a WhatsApp link that is online, offline or
// connecting.
bool waLinked(const Server& s);

// Queues the automatic message of kind about ref (wa_compose.cpp) while
// WhatsApp is linked and the message goes by itself to a known number. A
// record that makes no message queues nothing; a failure to queue is logged
// as "whatsapp %s %s: %v"; neither reaches the caller, whose change stands.
void autoWA(Server& s, std::string_view kind, std::string_view ref, std::string_view user);

// The automatic message a status change asks for: for a sale-side voucher
// with a new, non-empty status, "ready" for "ready", else "status:" and the
// status id; empty when it asks for none.
std::string statusKind(const sales::Sale& after, std::string_view before);

// After a voucher's status changed from before: queues statusKind's message.
void statusWA(Server& s, const sales::Sale& after, std::string_view before, std::string_view user);

}  // namespace zlm::api
