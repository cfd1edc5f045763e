#pragma once
// This computer's own LAN addresses, asked afresh on every call.
#include <string>
#include <vector>

namespace tavik {

// IPv4 texts from the host name and from the route towards 192.0.2.1,
// loopback (and link-local from the host name) dropped, unique, sorted as text.
std::vector<std::string> local_ipv4_addresses();

// "a.b.c.0/24" of the first local address, or "192.168.1.0/24" without one.
std::string default_subnet();

}  // namespace tavik
