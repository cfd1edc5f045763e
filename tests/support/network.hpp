#pragma once
// Shapes the test's own private network and host-name namespace (tests/netns.sh
// gives every test case a fresh one): extra addresses on lo, a default route,
// a host name. Each throws std::runtime_error when the change fails.
#include <string>
#include <vector>

namespace tavik::testing {

// Runs a program (full path) without a shell and waits for it; true on exit status 0.
bool run_program(const std::vector<std::string>& argv);

// `ip addr add {cidr} dev lo`, e.g. "10.8.0.2/24".
void add_loopback_address(const std::string& cidr);

// `ip route add default dev lo src {ip}`: the route any LAN lookup would take.
void add_default_route(const std::string& source_ip);

// Undo the two above; quiet when there is nothing to undo (several test cases
// may share one namespace when a test binary is run by hand).
void remove_loopback_address(const std::string& cidr);
void remove_default_route();

// An interface of its own (a dummy one; a bridge without ports where the
// kernel has no dummy driver) named `name`, up, with the address `cidr`, and a
// default route through it with that source address: the address then looks
// like this computer's LAN address, and a client that connects to it is seen
// by the server as a client of another computer (not loopback).
void add_lan_interface(const std::string& name, const std::string& cidr);

// sethostname(2) in the test's own host-name namespace.
void set_host_name(const std::string& name);

}  // namespace tavik::testing
