#pragma once
// The device ID of a desk sign: a model prefix, a dash and twelve hex digits.
#include <string_view>

namespace tavik {

inline constexpr std::string_view DEVICE_RE = "^(?:TXVA7|RQ-MWPS4)-[0-9A-F]{12}$";

// DEVICE_RE, matched without regard to case.
bool matches_device_id(std::string_view text);

}  // namespace tavik
