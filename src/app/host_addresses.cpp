#include "app/host_addresses.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <set>

#include "app/settings.hpp"
#include "common/ip_address.hpp"

namespace tavik {

namespace {

std::string address_text(const in_addr& address) {
  char buf[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address, buf, sizeof buf)) return {};
  return buf;
}

// The addresses this computer's own name resolves to. Loopback and link-local
// answers say nothing about the LAN the user is in, so they are left out.
void add_host_name_addresses(std::set<std::string>& out) {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &results) != 0) return;
  for (const addrinfo* ai = results; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    const std::string text = address_text(sin->sin_addr);
    if (text.empty() || text.starts_with("127.") || text.starts_with("169.254.")) continue;
    out.insert(text);
  }
  freeaddrinfo(results);
}

// The source address the kernel would pick for a packet towards a documentation
// address. Connecting a datagram socket only selects the route: nothing is sent.
void add_route_address(std::set<std::string>& out) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(9);
  inet_pton(AF_INET, "192.0.2.1", &destination.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_family == AF_INET) {
      const std::string text = address_text(local.sin_addr);
      if (!text.empty() && !text.starts_with("127.")) out.insert(text);
    }
  }
  ::close(fd);
}

}  // namespace

std::vector<std::string> local_ipv4_addresses() {
  std::set<std::string> found;  // std::string orders byte by byte, as the banner wants
  add_host_name_addresses(found);
  add_route_address(found);
  return {found.begin(), found.end()};
}

std::string default_subnet() {
  const std::vector<std::string> addresses = local_ipv4_addresses();
  if (addresses.empty()) return std::string(FALLBACK_SUBNET);
  const auto address = parse_ipv4(addresses.front());
  if (!address) return std::string(FALLBACK_SUBNET);
  return ipv4_text(*address & 0xFFFFFF00u) + "/24";
}

}  // namespace tavik
