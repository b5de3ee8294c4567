#pragma once
// What the transport and the host check do each system's own way (one
// implementation in http/posix, one in http/win, chosen by the build).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace zlm::http::os {

// Readies a listening socket before its bind: kept from child processes, and
// the port held so that a second copy of the program finds it taken (POSIX:
// SO_REUSEADDR, which still refuses a port in use; Windows:
// SO_EXCLUSIVEADDRUSE, since there SO_REUSEADDR would share a port in use).
void PrepareListener(std::uintptr_t socket);

// Keeps an accepted connection from child processes.
void PrepareConnection(std::uintptr_t socket);

// An error of accept that passes (a full table of files, a connection the
// peer dropped first): the listener goes on accepting.
bool TransientAcceptError(int code);

// How many files and connections this process may hold open at once.
std::size_t OpenFileLimit();

// Hands memory freed after a burst of connections back to the system.
void ReturnFreeMemory();

// Every address of this computer's network cards, IPv4 and IPv6, as text.
std::set<std::string> LocalAddresses();

// The computer's name; "" when the system does not say.
std::string HostName();

}  // namespace zlm::http::os
