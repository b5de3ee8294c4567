#include "api/whatsapp/auto_messages.h"

#include <algorithm>
#include <array>
#include <string>

#include "api/server.h"
#include "sales/sale.h"
#include "whatsapp/whatsapp.h"

namespace zlm::api {

bool waLinked(const Server& s) {
  const whatsapp::Service* wa = s.whatsApp();
  if (!wa) return false;
  const std::string state = wa->State();
  return state == "online" || state == "offline" || state == "connecting";
}

std::string statusKind(const sales::Sale& after, std::string_view before) {
  static constexpr std::array<std::string_view, 5> kSaleSide = {"sale", "sale_order", "sale_challan", "sale_return",
                                                                "sale_challan_return"};
  if (after.Status.empty() || after.Status == before) return "";
  if (std::find(kSaleSide.begin(), kSaleSide.end(), after.VType) == kSaleSide.end()) return "";
  return after.Status == "ready" ? std::string("ready") : "status:" + after.Status;
}

void statusWA(Server& s, const sales::Sale& after, std::string_view before, std::string_view user) {
  std::string kind = statusKind(after, before);
  if (!kind.empty()) autoWA(s, kind, after.ID, user);
}

}  // namespace zlm::api
