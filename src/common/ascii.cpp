/*
 * Changes and compares ASCII letter case byte by byte; the equality and prefix tests both rest on
 * compare_ignoring_case.
 */
#include "common/ascii.hpp"

#include <algorithm>

namespace tavik {

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

int compare_ignoring_case(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so bytes from 0x80 up sort after ASCII whether or not char is signed.
    const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal common parts the shorter text comes first: "ab" against "ABC" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Unequal lengths are settled without looking at the bytes.
  return a.size() == b.size() && compare_ignoring_case(a, b) == 0;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // The length test comes first; substr would otherwise return a shorter piece.
  return text.size() >= prefix.size() &&
         equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace tavik
