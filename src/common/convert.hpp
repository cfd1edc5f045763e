#pragma once
// The fixed conversions applied to loosely typed request bodies and device
// documents.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tavik {

// A string is itself; an integer its digits; another number its shortest
// round-trip form; true/false/null, arrays and objects their compact JSON text.
std::string text_of(const Json& value);

// Integral numbers unchanged, other numbers truncated toward zero, booleans 1/0,
// strings of [blanks][sign]digits[blanks]. Another string (and a non-finite
// number) is an InputFailure; arrays and objects are an InternalFailure.
std::int64_t integer_of(const Json& value);

// false, null, 0, "", [] and {} are false; everything else is true.
bool truth_of(const Json& value);

// The first of the keys whose value is true by truth_of, or nullptr.
const Json* first_set(const Json& object, std::initializer_list<std::string_view> keys);

// Text of a member, or "" when it is absent or null.
std::string text_of_member(const Json& object, std::string_view key);

}  // namespace tavik
