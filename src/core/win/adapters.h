#pragma once
// The network adapters of this computer as GetAdaptersAddresses lists them
// (without anycast, multicast and DNS server addresses), for the seams that
// read the computer's cards and addresses.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

namespace zlm::core::win {

// The list's storage; the first adapter is at its start, null when empty or
// when the system would not say.
struct Adapters {
  std::vector<unsigned char> buf;
  const IP_ADAPTER_ADDRESSES* first() const {
    return buf.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data());
  }
};

Adapters ListAdapters();

}  // namespace zlm::core::win
