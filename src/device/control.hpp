#pragma once
#include "common/json.hpp"
#include "registry/device_store.hpp"

namespace tavik {

// The target of a control request: a stored record, or {device_id, ip} for a bare IP.
Json resolve_device(const Json& body, const DeviceStore& store);

// Sends the body's action to the target; {ok, action, response}.
Json control_device(const Json& target, const Json& body);

}  // namespace tavik
