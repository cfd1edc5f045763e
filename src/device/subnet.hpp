#pragma once
// The subnet a discovery scan covers: read, size-checked and enumerated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// An IPv4 network with its host bits cleared.
struct Ipv4Network {
  std::uint32_t network = 0;
  int prefix = 32;
};

// Reads "address", "address/prefix" or "address/mask" (a mask written as an
// address; a netmask such as 255.255.255.0 or a host mask such as 0.0.0.255).
// Host bits are cleared. Malformed text is an InputFailure; an IPv6 network or
// one of more than 256 addresses is refused with the scan's size message.
Ipv4Network parse_scan_network(std::string_view text);

// The host addresses a scan probes, ascending: the addresses strictly between
// network and broadcast for /24 to /30, both addresses of a /31, the one of a /32.
std::vector<std::string> scan_hosts(const Ipv4Network& network);

// min(64, max(4, hosts)).
std::size_t scan_worker_count(std::size_t hosts);

}  // namespace tavik
