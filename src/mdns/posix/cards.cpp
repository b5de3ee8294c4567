// The cards of a POSIX host, through getifaddrs.
#include "mdns/cards.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cstring>

namespace zlm::mdns {

namespace {

// The prefix length of a mask: its leading one bits.
int prefixOf(uint32_t mask) { return std::countl_one(mask); }

// Adds up leading one bits byte by byte and stops at the first byte that is not full: FF FF F0 00
// gives 8 + 8 + 4 = 20.
int prefixOf6(const in6_addr& mask) {
  int n = 0;
  for (uint8_t b : mask.s6_addr) {
    n += std::countl_one(b);
    if (b != 0xFF) break;
  }
  return n;
}

// getifaddrs gives one entry per address, so entries of one name are merged into one Card, with
// index and flags from the first. The returned reference holds only until the next card is added
// to the vector.
Card& cardNamed(std::vector<Card>& cards, const ifaddrs* a) {
  for (Card& c : cards)
    if (c.Name == a->ifa_name) return c;
  Card c;
  c.Name = a->ifa_name;
  c.Index = ::if_nametoindex(a->ifa_name);
  c.Up = a->ifa_flags & IFF_UP;
  c.Loopback = a->ifa_flags & IFF_LOOPBACK;
  c.Multicast = a->ifa_flags & IFF_MULTICAST;
  cards.push_back(std::move(c));
  return cards.back();
}

}  // namespace

std::vector<Card> ListCards() {
  std::vector<Card> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    Card& c = cardNamed(out, a);
    // Checked after cardNamed, so a card without any address is still listed, with V4 empty.
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      Net n;
      n.IP = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
      if (a->ifa_netmask)
        n.Prefix = prefixOf(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr));
      c.V4.push_back(n);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
      Net n;
      uint32_t be;
      std::memcpy(&be, v6.s6_addr + 12, 4);
      n.IP = ntohl(be);
      if (a->ifa_netmask) {
        int p = prefixOf6(reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask)->sin6_addr);
        // The first 96 bits of a mapped address are the fixed IPv6 part: a /120 mask becomes /24,
        // and 96 or less becomes 0.
        n.Prefix = p > 96 ? p - 96 : 0;
      }
      c.V4.push_back(n);
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace zlm::mdns
