#pragma once
#include <string_view>

#include "common/json.hpp"
#include "registry/device_store.hpp"

namespace tavik {

// Probes every host of an IPv4 subnet of at most 256 addresses, registers the
// devices found in address order and returns their live statuses.
Json scan_network(std::string_view subnet, DeviceStore& store);

}  // namespace tavik
