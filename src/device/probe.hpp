#pragma once
// Probe of one address, battery normalisation and the merged status.
#include <string_view>

#include "common/constants.hpp"
#include "common/json.hpp"

namespace tavik {

// A live status, or the five-key offline record; never throws.
Json probe_device(std::string_view ip, double timeout = DEVICE_TIMEOUT, bool detailed = true);

// A stored record overlaid with a fresh detailed probe, battery-normalised.
Json merged_device_status(const Json& item);

// A copy of data with the six battery output keys assigned.
Json normalize_battery_status(const Json& data, bool online = true);

}  // namespace tavik
