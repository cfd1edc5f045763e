#include "device/battery.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "device/probe.hpp"

namespace tavik {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The grammar is checked by hand so that strtod's extra forms (hex floats,
// "inf", "nan", "infinity") never pass.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

// Whether a decimal number (checked by is_decimal_number) that std::from_chars reports as out
// of range lies below the smallest subnormal rather than beyond the largest double. Such values
// are below 3e-324 or above 1e308, so the power of ten of the first significant digit tells
// them apart. The exponent saturates at a value beyond any count of digits a text can have, so
// that a huge one still outweighs the leading zeros before the first significant digit.
constexpr std::int64_t kExponentCap = 100'000'000'000'000'000;

bool is_underflow(std::string_view s) {
  std::size_t i = s[0] == '-' ? 1 : 0;
  std::int64_t magnitude = 0;  // power of ten of the first significant digit, plus one
  bool significant = false;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (s[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && is_digit(s[i]) && !significant; ++i) {
      if (s[i] == '0') {
        --magnitude;
      } else {
        significant = true;
      }
    }
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i < s.size()) {  // the exponent
    ++i;
    const bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    std::int64_t exponent = 0;
    for (; i < s.size(); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), kExponentCap);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude <= 0;
}

std::optional<double> number_of(const Json& value) {
  double result = 0.0;
  switch (value.type()) {
    case Json::value_t::number_integer:
      result = static_cast<double>(value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      result = static_cast<double>(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      result = value.get<double>();
      break;
    case Json::value_t::boolean:
      result = value.get<bool>() ? 1.0 : 0.0;
      break;
    case Json::value_t::string: {
      auto converted = decimal_text_value(value.get_ref<const std::string&>());
      if (!converted) return std::nullopt;
      result = *converted;
      break;
    }
    default:
      return std::nullopt;
  }
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

bool in_range(const std::optional<double>& v, double low, double high) {
  return v && *v >= low && *v <= high;
}

std::int64_t rounded(double v) {
  return static_cast<std::int64_t>(round_half_even(v));
}

}  // namespace

std::optional<double> decimal_text_value(std::string_view text) {
  const std::string trimmed = trim(text);
  if (!is_decimal_number(trimmed)) return std::nullopt;
  // from_chars reads the C locale's form whatever the process locale is, and
  // rounds correctly; it takes no leading '+'.
  const std::string_view number =
      trimmed[0] == '+' ? std::string_view(trimmed).substr(1) : std::string_view(trimmed);
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Underflow gives zero of the number's sign, the nearest value; overflow
    // is refused.
    if (!is_underflow(number)) return std::nullopt;
    return number[0] == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<double> battery_number(const Json& data,
                                     std::initializer_list<std::string_view> keys) {
  if (!data.is_object()) return std::nullopt;
  for (auto key : keys) {
    auto it = data.find(key);
    if (it == data.end() || it->is_null()) continue;
    if (it->is_string() && it->get_ref<const std::string&>().empty()) continue;
    return number_of(*it);
  }
  return std::nullopt;
}

std::string runtime_text(std::int64_t minutes) {
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

Json normalize_battery_status(const Json& data, bool online) {
  Json out = data.is_object() ? data : Json::object();

  const auto presence = battery_number(out, {"battery_present", "battery_hw"});
  const auto validity = battery_number(out, {"battery_valid"});
  const auto percent = battery_number(out, {"battery_percent", "bat_pct"});
  const auto voltage = battery_number(out, {"battery_mv", "bat_mv"});
  const auto runtime = battery_number(out, {"battery_runtime_min", "bat_runtime_min"});
  const auto sample_age = battery_number(out, {"battery_sample_age_ms"});

  bool shown = online && presence && *presence == 1.0 && in_range(percent, 0.0, 100.0);
  if (validity && *validity != 1.0) shown = false;
  if (voltage && !in_range(voltage, 2500.0, 5000.0)) shown = false;
  if (sample_age && !in_range(sample_age, 0.0, 180000.0)) shown = false;

  out["battery_visible"] = shown;
  out["battery_valid"] = shown ? 1 : 0;
  if (!shown) {
    out["battery_percent"] = nullptr;
    out["battery_mv"] = nullptr;
    out["battery_runtime_min"] = nullptr;
    out["battery_runtime_text"] = "";
    return out;
  }

  out["battery_percent"] = rounded(*percent);
  out["battery_mv"] = voltage ? Json(rounded(*voltage)) : Json(nullptr);
  if (in_range(runtime, 0.0, 9999.0)) {
    const std::int64_t minutes = rounded(*runtime);
    out["battery_runtime_min"] = minutes;
    out["battery_runtime_text"] = runtime_text(minutes);
  } else {
    out["battery_runtime_min"] = nullptr;
    out["battery_runtime_text"] = "";
  }
  return out;
}

}  // namespace tavik
