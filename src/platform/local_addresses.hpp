#pragma once
// What the system says about this computer's own name and IPv4 addresses. IPv4 addresses are
// 32-bit numbers in host order (192.168.1.20 is 0xC0A80114). Nothing here throws or caches:
// every call asks the system afresh, from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavik::platform {

// This computer's name as the system gives it, in UTF-8 (gethostname on POSIX; the DNS host name
// on Windows); "" when it cannot be had.
std::string computer_host_name();

// The IPv4 addresses of this computer's own name. POSIX: computer_host_name resolved by the
// system (IPv4, datagram sockets). Windows, where the name resolves to the adapters' addresses:
// the IPv4 unicast addresses of the network adapters that are up, loopback adapters left out,
// read from the adapter list without a name lookup. Empty on any failure; in the system's order.
std::vector<std::uint32_t> host_name_ipv4_addresses();

// The local address the system would send from towards destination:port, found by connecting a
// UDP socket (which sends nothing; it only chooses the route). nullopt on any failure (no
// network, no route).
std::optional<std::uint32_t> route_source_ipv4(std::uint32_t destination, std::uint16_t port);

}  // namespace tavik::platform
