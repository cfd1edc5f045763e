#include "device/scan.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "common/completion_pool.hpp"
#include "common/constants.hpp"
#include "common/convert.hpp"
#include "common/device_id.hpp"
#include "common/ip_address.hpp"
#include "device/probe.hpp"
#include "device/subnet.hpp"

namespace tavik {

namespace {

bool is_device_found(const Json& result) {
  const Json* online = member(result, "online");
  return online && truth_of(*online) && matches_device_id(text_of_member(result, "device_id"));
}

// Numeric address order (192.168.1.9 before 192.168.1.10). Every kept result
// comes from a probe of a dotted-quad host address, so the fallback to text
// order only guards against a probe that rewrote its `ip`.
bool address_less(const Json& a, const Json& b) {
  const std::string ta = text_of_member(a, "ip");
  const std::string tb = text_of_member(b, "ip");
  const auto na = parse_ipv4(ta);
  const auto nb = parse_ipv4(tb);
  if (na && nb) return *na < *nb;
  if (na || nb) return static_cast<bool>(na);
  return ta < tb;
}

}  // namespace

Json scan_network(std::string_view subnet, DeviceStore& store) {
  return scan_network(subnet, store,
                      [](const std::string& ip) { return probe_device(ip, SCAN_TIMEOUT, false); });
}

Json scan_network(std::string_view subnet, DeviceStore& store, const ScanProbe& probe) {
  // Both refusals come before any probe is started.
  const Ipv4Network network = parse_scan_network(subnet);
  const std::vector<std::string> hosts = scan_hosts(network);

  std::vector<std::function<Json()>> tasks;
  tasks.reserve(hosts.size());
  for (const auto& host : hosts) {
    tasks.emplace_back([&probe, host] { return probe(host); });
  }

  std::vector<Json> found;
  run_in_completion_order<Json>(scan_worker_count(hosts.size()), std::move(tasks),
                                [&found](Json&& result) {
                                  if (is_device_found(result)) found.push_back(std::move(result));
                                });

  // Registration waits for the slowest probe and then follows address order,
  // never the order in which devices answered. A failing write ends the scan.
  std::stable_sort(found.begin(), found.end(), address_less);
  // A device's own over-long name or group is left out of its record, so
  // that one device cannot make the scan fail for all the others.
  for (const auto& device : found) {
    if (!device_text_refusal(device)) {
      store.upsert(device);
      continue;
    }
    Json kept = device;
    for (const char* key : {"name", "group"}) {
      Json only = Json::object();
      if (const Json* value = member(kept, key)) only[key] = *value;
      if (device_text_refusal(only)) kept.erase(key);
    }
    if (!device_text_refusal(kept)) store.upsert(kept);
  }

  Json devices = Json::array();
  for (auto& device : found) devices.push_back(std::move(device));
  return devices;
}

}  // namespace tavik
