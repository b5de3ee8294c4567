#pragma once
// The addresses under which phones on the shop's Wi-Fi reach this computer:
// its private IPv4 addresses, best network card first, and its LAN name.
//
// Thread safety: pure functions, and one system query per call of LANURLs.
#include <string>
#include <string_view>
#include <vector>

#include "mdns/cards.h"

namespace zlm::api {

// The rank of a network card by its name: 0 Wi-Fi, 1 wired, 2 other, 3
// virtual or tunnel.
int NicRank(std::string_view name);

// "http://<address>:<port>" for every private, not link-local IPv4 address
// of the cards that are up and not loopback, best rank first, the cards'
// own order kept among equal ranks.
std::vector<std::string> LanURLsOf(const std::vector<mdns::Card>& cards, int port);
// The same over this computer's cards.
std::vector<std::string> LANURLs(int port);

// The host of an address text without port and brackets; empty when the
// text is not an address.
std::string HostOf(std::string_view url);

// "http://<name>:<port>", the name in brackets when it holds a ":"; empty
// without a name.
std::string LocalURL(std::string_view name, int port);

}  // namespace zlm::api
