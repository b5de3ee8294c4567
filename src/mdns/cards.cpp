/*
 * Does the address arithmetic behind the card list: testing whether an address lies in a network,
 * sorting out private ranges and writing addresses as text, all on host-order 32-bit values.
 */
#include "mdns/cards.h"

#include <bit>
#include <cstring>

#include "core/fmt.h"

namespace zlm::mdns {

namespace {

// Both ends are handled apart because shifting a 32-bit value by 32 or by a negative count is
// undefined. For 24, 0xFFFFFFFF >> 24 is 0xFF, inverted to 0xFFFFFF00.
uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix); }

}  // namespace

bool Net::contains(uint32_t ip) const { return ((ip ^ IP) & maskOf(Prefix)) == 0; }

std::string Net::text() const { return core::Format("%s/%d", IPText(IP), Prefix); }

std::string IPText(uint32_t ip) {
  return core::Format("%d.%d.%d.%d", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

bool IsPrivate(uint32_t ip) {
  return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1) || (ip >> 16) == ((192u << 8) | 168);
}

bool IsLinkLocal(uint32_t ip) { return (ip >> 16) == ((169u << 8) | 254); }

std::vector<Net> PrivateNets(const Card& c) {
  std::vector<Net> out;
  for (const Net& n : c.V4)
    if (IsPrivate(n.IP)) out.push_back(n);
  return out;
}

bool SameNets(const std::vector<Net>& a, const std::vector<Net>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].text() != b[i].text()) return false;
  return true;
}

}  // namespace zlm::mdns
