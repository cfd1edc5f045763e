#pragma once
// JSON values keep the order in which keys were first inserted; every record,
// reply and device document in the system is one of these.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik {

using Json = nlohmann::ordered_json;

// Compact UTF-8 encoding used by every reply of the local API: no blanks,
// non-ASCII written as itself, "\u00xx" in lower case for other control
// characters, floats in shortest round-trip form ("4.0", not "4").
std::string json_bytes(const Json& value);

// Indented form of the registry file: two blanks per level, ": " after keys,
// "[]" and "{}" in place, no final line break. Numbers that are not finite are
// written as the words NaN, Infinity and -Infinity, which the reader takes
// back with allow_nonfinite, so that a value added by hand survives a save.
std::string json_indented(const Json& value);

struct JsonReadOptions {
  // Devices may send the literals NaN, Infinity and -Infinity outside strings.
  bool allow_nonfinite = false;
  // Deeper documents are refused instead of being built.
  std::size_t max_depth = 64;
  // Documents with an object of more members, or with more values in all
  // (members and elements, containers included), are refused as soon as the
  // reader gets there, before the rest is built.
  std::size_t max_object_members = static_cast<std::size_t>(-1);
  std::size_t max_values = static_cast<std::size_t>(-1);
};

// Parses one JSON value (white space around it allowed) from text that is
// already valid UTF-8. A key that occurs twice keeps its first place and its
// last value. Malformed text throws InputFailure with a readable message.
Json parse_json_text(std::string_view text, const JsonReadOptions& options = {});

// "A overlaid with B": a copy of A, then every member of B assigned in B's order.
Json overlay(Json a, const Json& b);

// A member that is absent or null counts as absent everywhere: nullptr then.
const Json* member(const Json& object, std::string_view key);

// Shortest decimal text that reads back to the same double; integral values
// keep ".0" (the JSON writer's own float form).
std::string format_double(double value);

}  // namespace tavik
