/*
 * Turns loosely typed JSON values into text, integers or truth values by switching on the type
 * each value actually holds. The two lookup helpers go through member(), so a null member counts
 * as absent before any conversion is tried. Of the conversions, integer_of is the one that throws
 * for values it cannot turn.
 */
#include "common/convert.hpp"

#include <cmath>
#include <limits>

#include "common/failure.hpp"
#include "common/text.hpp"

namespace tavik {

std::string text_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return format_double(value.get<double>());
    default:
      return json_bytes(value);
  }
}

std::int64_t integer_of(const Json& value) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    // The JSON reader stores non-negative integers as unsigned, so a plain 5 lands here too.
    // Values above the signed maximum saturate instead of wrapping to a negative number.
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(hi) ? hi : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double d = std::trunc(value.get<double>());
      // NaN fails every comparison, so it must be caught before the range checks; infinities go on
      // to those and saturate.
      if (std::isnan(d)) throw InputFailure("无法转换为整数：" + text_of(value));
      // The bound is 2^63. Casting a double outside the int64 range is undefined, so the limits
      // are returned before the cast is reached.
      if (d >= 9.2233720368547758e18) return hi;
      if (d <= -9.2233720368547758e18) return lo;
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      if (auto v = parse_integer_text(s)) return *v;
      throw InputFailure("无法转换为整数：'" + s + "'");
    }
    case Json::value_t::null:
      throw InputFailure("无法转换为整数：null");
    default:
      throw InternalFailure("无法把 " + std::string(value.type_name()) + " 转换为整数");
  }
}

bool truth_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    // Only emptiness counts: the strings "0" and "false" are true.
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

const Json* first_set(const Json& object, std::initializer_list<std::string_view> keys) {
  // With keys a, b and the object {"a": "", "b": 7} the result points at the 7. The pointer leads
  // into the object, so it must not outlive it.
  for (auto key : keys) {
    const Json* v = member(object, key);
    if (v && truth_of(*v)) return v;
  }
  return nullptr;
}

std::string text_of_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v ? text_of(*v) : std::string();
}

}  // namespace tavik
