// This computer's LAN addresses, from the host name and from the route, in
// the test's own network namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/host_addresses.hpp"
#include "support/network.hpp"

namespace tavik {
namespace {

using Addresses = std::vector<std::string>;

struct AddressCase {
  const char* name;
  std::string host_name;           // an IPv4 literal resolves without any name service
  std::vector<std::string> cidrs;  // added to lo
  std::string route_source;        // default route's source, "" for no route
  Addresses expected;
  std::string subnet;
};

class LocalAddresses : public ::testing::TestWithParam<AddressCase> {
 protected:
  void TearDown() override {
    testing::remove_default_route();
    for (const auto& cidr : GetParam().cidrs) testing::remove_loopback_address(cidr);
  }
};

TEST_P(LocalAddresses, CombinesBothSources) {
  const AddressCase& c = GetParam();
  testing::set_host_name(c.host_name);
  for (const auto& cidr : c.cidrs) testing::add_loopback_address(cidr);
  if (!c.route_source.empty()) testing::add_default_route(c.route_source);
  EXPECT_EQ(local_ipv4_addresses(), c.expected);
  EXPECT_EQ(default_subnet(), c.subnet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalAddresses,
    ::testing::Values(
        AddressCase{"nothing_found", "localhost", {}, "", {}, "192.168.1.0/24"},
        AddressCase{"one_from_each_source",
                    "10.8.0.2",
                    {"10.8.0.2/24", "192.168.1.20/24"},
                    "192.168.1.20",
                    {"10.8.0.2", "192.168.1.20"},
                    "10.8.0.0/24"},
        // Sorted as text, not as numbers.
        AddressCase{"text_order",
                    "192.168.1.9",
                    {"192.168.1.10/24"},
                    "192.168.1.10",
                    {"192.168.1.10", "192.168.1.9"},
                    "192.168.1.0/24"},
        AddressCase{"same_address_once",
                    "10.8.0.2",
                    {"10.8.0.2/24"},
                    "10.8.0.2",
                    {"10.8.0.2"},
                    "10.8.0.0/24"},
        // Link-local counts from the route, not from the host name.
        AddressCase{"link_local_from_route",
                    "localhost",
                    {"169.254.7.7/16"},
                    "169.254.7.7",
                    {"169.254.7.7"},
                    "169.254.7.0/24"},
        AddressCase{"link_local_from_host_name", "169.254.3.3", {}, "", {}, "192.168.1.0/24"},
        AddressCase{"loopback_from_both", "127.0.0.5", {}, "127.0.0.1", {}, "192.168.1.0/24"}),
    [](const ::testing::TestParamInfo<AddressCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tavik
