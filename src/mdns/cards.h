#pragma once
// The computer's network cards and their IPv4 networks, as the LAN name
// responder and the shop's LAN addresses need them.
//
// Thread safety: pure functions and one system query per call.
// Errors thrown: none; a list the system cannot give is empty.
#include <cstdint>
#include <string>
#include <vector>

namespace zlm::mdns {

// One IPv4 network of a card: the card's own address on it and the prefix
// length of its mask. Addresses are in host byte order.
struct Net {
  uint32_t IP = 0;
  int Prefix = 32;

  bool contains(uint32_t ip) const;
  // "192.168.1.20/24".
  std::string text() const;
  bool operator==(const Net&) const = default;
};

// A network card as the system lists it.
struct Card {
  std::string Name;
  unsigned Index = 0;
  bool Up = false;
  bool Loopback = false;
  bool Multicast = false;
  // Every IPv4 address of the card (an IPv4-mapped IPv6 address in its IPv4
  // form), in the order the system lists them.
  std::vector<Net> V4;
};

// The cards of this computer, in the order the system lists them.
std::vector<Card> ListCards();

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool IsPrivate(uint32_t ip);
// 169.254.0.0/16.
bool IsLinkLocal(uint32_t ip);

// The card's private IPv4 networks, in the card's order.
std::vector<Net> PrivateNets(const Card& c);
// Same count and the same address/prefix texts in the same order.
bool SameNets(const std::vector<Net>& a, const std::vector<Net>& b);

// Dotted text of an address in host byte order.
std::string IPText(uint32_t ip);

}  // namespace zlm::mdns
