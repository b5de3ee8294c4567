#include "mdns/cards.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cstring>

#include "core/fmt.h"

namespace zlm::mdns {

namespace {

uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix); }

// The prefix length of a mask: its leading one bits.
int prefixOf(uint32_t mask) { return std::countl_one(mask); }

int prefixOf6(const in6_addr& mask) {
  int n = 0;
  for (uint8_t b : mask.s6_addr) {
    n += std::countl_one(b);
    if (b != 0xFF) break;
  }
  return n;
}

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

std::vector<Card> ListCards() {
  std::vector<Card> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    Card& c = cardNamed(out, a);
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
        n.Prefix = p > 96 ? p - 96 : 0;
      }
      c.V4.push_back(n);
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace zlm::mdns
