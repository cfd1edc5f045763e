#pragma once
// Reading the loosely typed battery values that devices report. The snapshot
// itself is built by normalize_battery_status (device/probe.hpp).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tavik {

// A decimal number written as text: white space around it, an optional sign,
// digits with an optional point and fraction (".5" and "5." included), an
// optional exponent. Only ASCII digits, no group separators. Anything else,
// and a value that overflows a double, gives nullopt.
std::optional<double> decimal_text_value(std::string_view text);

// The battery number reader: the first of the keys whose value is neither
// absent, null nor "" decides alone. Numbers are themselves, booleans 1 and 0,
// texts as decimal_text_value; other values and non-finite results give nullopt.
std::optional<double> battery_number(const Json& data,
                                     std::initializer_list<std::string_view> keys);

// "{hours} h {minutes} min" of a whole number of minutes.
std::string runtime_text(std::int64_t minutes);

}  // namespace tavik
