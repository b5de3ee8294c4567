/*
 * Answers the transport's and host check's system questions with POSIX and Linux calls: socket
 * flags, accept errors, file limits, freed memory, addresses and host name. The functions share no
 * state. Failed lookups come back as an empty set, an empty string or 0 instead of an exception.
 */
#include "http/os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "http/listener.h"

namespace zlm::http {

namespace os {

void PrepareListener(std::uintptr_t socket) {
  const int fd = static_cast<int>(socket);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Only SO_REUSEADDR: a port another program holds must stay refused.
  int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void PrepareConnection(std::uintptr_t socket) { ::fcntl(static_cast<int>(socket), F_SETFD, FD_CLOEXEC); }

bool TransientAcceptError(int code) {
  // Linux accept also passes on network errors of the incoming connection, such as EPROTO; these
  // say nothing against the listening socket.
  switch (code) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EINTR: case EAGAIN:
    case EPROTO: case EPERM: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
    case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::size_t OpenFileLimit() {
  // Zeroed, so a failed call answers 0.
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  return static_cast<std::size_t>(rl.rlim_cur);
}

void ReturnFreeMemory() { ::malloc_trim(0); }

std::set<std::string> LocalAddresses() {
  std::set<std::string> addrs;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addrs;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (!a->ifa_addr) continue;
    char buf[INET6_ADDRSTRLEN] = {0};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    // The set keeps an address once even if several cards carry it. IPv6 text has no zone suffix,
    // as only sin6_addr is converted.
    addrs.insert(buf);
  }
  freeifaddrs(list);
  return addrs;
}

std::string HostName() {
  char name[256] = {0};
  // The last byte stays zero, so a cut name is still terminated.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace os

std::size_t RaiseOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  // Raising the soft limit up to the hard one needs no privilege: soft 1024 and hard 4096 become
  // 4096.
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    // rl changes only on success, so the answer is the limit in force.
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  return static_cast<std::size_t>(rl.rlim_cur);
}

}  // namespace zlm::http
