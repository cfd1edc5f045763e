#include "common/text.hpp"

#include <cstring>
#include <limits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <simdjson.h>

#include "common/ascii.hpp"

namespace tavik {

namespace {

bool is_blank_ascii(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string trim(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(begin, end - begin));
}

namespace {

bool is_plain_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string to_upper(std::string_view text) {
  if (is_plain_ascii(text)) return to_ascii_upper(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string to_lower(std::string_view text) {
  if (is_plain_ascii(text)) return to_ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Well-formed UTF-8 as Unicode's table 3-7 defines it (no overlong forms, no
// surrogates, nothing above U+10FFFF), the same verdict as ICU's U8_NEXT.
// Uploads of many megabytes pass through here: simdjson's validator checks
// them with the processor's vector instructions, many times faster than a
// byte-by-byte loop.
bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string utf8_replace_invalid(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int64_t>(bytes.size());
  int64_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(s[i++]));
      continue;
    }
    int32_t offset = 0;
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(length - i, 8));
    UChar32 c;
    U8_NEXT(s + i, offset, chunk, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(reinterpret_cast<const char*>(s + i), static_cast<std::size_t>(offset));
    }
    i += offset;
  }
  return out;
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && is_blank_ascii(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits_begin = i;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool saturated = false;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    const int d = text[i] - '0';
    if (!saturated && value > (max - d) / 10) saturated = true;
    if (!saturated) value = value * 10 + d;
    ++i;
  }
  if (i == digits_begin) return std::nullopt;
  while (i < n && is_blank_ascii(text[i])) ++i;
  if (i != n) return std::nullopt;
  if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : max;
  return negative ? -value : value;
}

}  // namespace tavik
