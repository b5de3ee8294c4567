// The cards of a Windows host, through GetAdaptersAddresses.
#include <vector>

#include "core/win/adapters.h"
#include "core/win/text.h"
#include "mdns/cards.h"

namespace zlm::mdns {

// Walks the adapter list once and turns each entry into a Card, including ones that are down or
// loopback, which are only flagged. IPv4 unicast addresses alone are kept, turned into host byte
// order, so a card without one still comes out, with an empty V4.
std::vector<Card> ListCards() {
  std::vector<Card> out;
  const core::win::Adapters list = core::win::ListAdapters();
  for (const auto* a = list.first(); a; a = a->Next) {
    Card c;
    c.Name = a->AdapterName ? a->AdapterName : core::win::Narrow(a->FriendlyName ? a->FriendlyName : L"");
    c.Index = a->IfIndex;
    c.Up = a->OperStatus == IfOperStatusUp;
    c.Loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    c.Multicast = !(a->Flags & IP_ADAPTER_NO_MULTICAST);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      Net n;
      n.IP = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
      n.Prefix = u->OnLinkPrefixLength;
      c.V4.push_back(n);
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace zlm::mdns
