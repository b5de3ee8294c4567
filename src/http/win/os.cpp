/*
 * Gives the HTTP server its Windows versions of small system tasks: readying sockets, sorting
 * accept errors, trimming the heap and naming this machine. The functions share no state and can
 * be called in any order, except that a listener has to be prepared before it is bound.
 */
#include "http/os.h"

#include <malloc.h>

#include "core/win/adapters.h"
#include "core/win/text.h"
#include "http/listener.h"

namespace zlm::http {

namespace os {

namespace {

// Sockets of a Windows process are limited by memory, not by a count of
// descriptors; this many connections keep well inside what the program's
// threads serve.
constexpr std::size_t kConnectionLimit = 16384;

}  // namespace

// Call before bind, since SO_EXCLUSIVEADDRUSE has no effect afterwards. It stops another socket
// from binding the same port through SO_REUSEADDR. Clearing the inherit flag keeps a child process
// from holding the port open after this one closes it.
void PrepareListener(std::uintptr_t socket) {
  const SOCKET s = static_cast<SOCKET>(socket);
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  BOOL on = TRUE;
  (void)::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

void PrepareConnection(std::uintptr_t socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT, 0);
}

bool TransientAcceptError(int code) {
  switch (code) {
    case WSAEMFILE: case WSAENOBUFS: case WSAECONNABORTED: case WSAECONNRESET: case WSAEINTR:
    case WSAEWOULDBLOCK: case WSAENETDOWN: case WSAENOPROTOOPT: case WSAEHOSTDOWN: case WSAEHOSTUNREACH:
    case WSAEOPNOTSUPP: case WSAENETUNREACH: case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY:
      return true;
    default:
      return false;
  }
}

std::size_t OpenFileLimit() { return kConnectionLimit; }

void ReturnFreeMemory() { _heapmin(); }

// The set folds an address that two adapters report into one entry. inet_ntop sees only the
// address bytes, so an IPv6 link-local text carries no zone suffix.
std::set<std::string> LocalAddresses() {
  std::set<std::string> addrs;
  const core::win::Adapters list = core::win::ListAdapters();
  for (const auto* a = list.first(); a; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      char text[INET6_ADDRSTRLEN] = {0};
      if (sa && sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
      else if (sa && sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
      else
        continue;
      addrs.insert(text);
    }
  }
  return addrs;
}

std::string HostName() {
  wchar_t name[256];
  // Goes in as the buffer size in wide characters and comes back as the length without the
  // terminating null, which is why it can size the view below.
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &n)) return "";
  return core::win::Narrow(std::wstring_view(name, n));
}

}  // namespace os

// Windows sets no per-process limit on open sockets to raise.
std::size_t RaiseOpenFileLimit() { return os::OpenFileLimit(); }

}  // namespace zlm::http
