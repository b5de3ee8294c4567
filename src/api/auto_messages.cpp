/*
 * Turns a voucher's status change into a WhatsApp message: statusWA asks statusKind which message
 * is due and passes a non-empty kind to autoWA, which calls the server's send hook only while
 * waLinked holds.
 */
#include "api/auto_messages.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "api/server.h"
#include "core/log.h"
#include "whatsapp/whatsapp.h"

namespace zlm::api {

bool waLinked(const Server& s) {
  const whatsapp::Service* wa = s.whatsApp();
  if (!wa) return false;
  const std::string state = wa->State();
  return state == "online" || state == "offline" || state == "connecting";
}

void autoWA(Server& s, std::string_view kind, std::string_view ref, std::string_view user) {
  // The hook may be unset, so it is tested before the call below.
  if (!waLinked(s) || !s.autoSend()) return;
  // The change that asked for the message has been made; a message that
  // cannot be queued must not undo or fail it.
  try {
    s.autoSend()(kind, ref, user);
  } catch (const std::exception& e) {
    core::logf("whatsapp %s %s: %v", kind, ref, e.what());
  }
}

std::string statusKind(const sales::Sale& after, std::string_view before) {
  static constexpr std::array<std::string_view, 5> kSaleSide = {"sale", "sale_order", "sale_challan", "sale_return",
                                                                "sale_challan_return"};
  // Saving a voucher again with its status unchanged asks for no message.
  if (after.Status.empty() || after.Status == before) return "";
  if (std::find(kSaleSide.begin(), kSaleSide.end(), after.VType) == kSaleSide.end()) return "";
  // A "sale_order" going from "new" to "packed" gives "status:packed"; going to "ready" gives
  // plain "ready".
  return after.Status == "ready" ? std::string("ready") : "status:" + after.Status;
}

void statusWA(Server& s, const sales::Sale& after, std::string_view before, std::string_view user) {
  std::string kind = statusKind(after, before);
  if (!kind.empty()) autoWA(s, kind, after.ID, user);
}

}  // namespace zlm::api
