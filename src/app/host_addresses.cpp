#include "app/host_addresses.hpp"

#include <set>

#include "app/settings.hpp"
#include "common/ip_address.hpp"
#include "platform/local_addresses.hpp"

namespace tavik {

namespace {

// The addresses this computer's own name resolves to. Loopback and link-local
// answers say nothing about the LAN the user is in, so they are left out.
void add_host_name_addresses(std::set<std::string>& out) {
  for (const std::uint32_t address : platform::host_name_ipv4_addresses()) {
    const std::string text = ipv4_text(address);
    if (text.starts_with("127.") || text.starts_with("169.254.")) continue;
    out.insert(text);
  }
}

// The source address the system would pick for a packet towards a documentation
// address. Connecting a datagram socket only selects the route: nothing is sent.
void add_route_address(std::set<std::string>& out) {
  const auto source = platform::route_source_ipv4(0xC0000201u, 9);  // 192.0.2.1, port 9
  if (!source) return;
  const std::string text = ipv4_text(*source);
  if (!text.starts_with("127.")) out.insert(text);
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
