#pragma once
// Unicode-aware text helpers over UTF-8 std::string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// White space in the Unicode sense (U+00A0 and U+3000 included) removed at both ends.
std::string trim(std::string_view text);

// Full Unicode case mapping in the root locale ("ß" upper-cases to "SS").
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// True when every byte sequence is well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);

// Optional blanks, optional sign, ASCII digits, optional blanks. Values beyond
// the 64-bit range saturate; the callers clamp to far smaller ranges anyway.
std::optional<std::int64_t> parse_integer_text(std::string_view text);

}  // namespace tavik
