// The cards of a Windows host, through GetAdaptersAddresses.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "core/win/text.h"
#include "mdns/cards.h"

namespace zlm::mdns {

std::vector<Card> ListCards() {
  std::vector<Card> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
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
