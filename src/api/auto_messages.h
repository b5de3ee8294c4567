#pragma once
// The automatic WhatsApp messages that changes to vouchers send: a status
// message when an order or bill gets a new status.
#include <string>
#include <string_view>

#include "sales/sale.h"

namespace zlm::api {

class Server;

// True when the company has a WhatsApp link that is online, offline or
// connecting.
bool waLinked(const Server& s);

// Hands the automatic message of kind for the voucher ref to messaging, only
// while WhatsApp is linked. A failure is logged as "whatsapp %s %s: %v" and
// never reaches the caller.
void autoWA(Server& s, std::string_view kind, std::string_view ref, std::string_view user);

// The automatic message a status change asks for: for a sale-side voucher
// with a new, non-empty status, "ready" for "ready", else "status:" and the
// status id; empty when it asks for none.
std::string statusKind(const sales::Sale& after, std::string_view before);

// After a voucher's status changed from before: queues statusKind's message.
void statusWA(Server& s, const sales::Sale& after, std::string_view before, std::string_view user);

}  // namespace zlm::api
