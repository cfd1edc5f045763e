#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "registry/device_store.hpp"

namespace tavik {

// Probes every host of an IPv4 subnet of at most 256 addresses, registers the
// devices found in address order and returns their live statuses.
Json scan_network(std::string_view subnet, DeviceStore& store);

// The same scan with another probe in place of probe_device(ip, SCAN_TIMEOUT,
// false); it is called from the worker threads, so it must be reentrant.
using ScanProbe = std::function<Json(const std::string& ip)>;
Json scan_network(std::string_view subnet, DeviceStore& store, const ScanProbe& probe);

}  // namespace tavik
