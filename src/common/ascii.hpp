#pragma once
// ASCII letter case for protocol text (header names, hosts, file extensions,
// IDs): only A-Z and a-z change, every other byte stays as it is, and no
// locale is consulted. User text gets full Unicode mapping (common/text.hpp).
#include <string>
#include <string_view>

namespace tavik {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);

// Three-way comparison of the lower-cased texts: negative, zero or positive.
int compare_ignoring_case(std::string_view a, std::string_view b);

bool equals_ignoring_case(std::string_view a, std::string_view b);

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace tavik
