#include "roster/cell_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/failure.hpp"

namespace tavik::roster {

namespace {

bool is_ascii_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Every non-ASCII White_Space character (U+0085, U+00A0, U+1680, U+2000..U+205F,
// U+3000) starts with one of these bytes; any other lead byte is visible text.
bool may_start_space(unsigned char lead) {
  return lead == 0xC2 || lead == 0xE1 || lead == 0xE2 || lead == 0xE3;
}

}  // namespace

void refuse_table_text() {
  throw InternalFailure("表格太大：要返回的单元格文字超过了一次最多返回的 " +
                        std::to_string(MAX_TABLE_TEXT_BYTES / (1024 * 1024)) + " MiB");
}

std::string_view trim_view(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    const std::uint8_t c = s[begin];
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      ++begin;
      continue;
    }
    if (!may_start_space(c)) break;
    std::int32_t next = begin;
    UChar32 cp;
    U8_NEXT(s, next, length, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    const std::uint8_t c = s[end - 1];
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      --end;
      continue;
    }
    std::int32_t prev = end;
    UChar32 cp;
    U8_PREV(s, begin, prev, cp);
    if (cp < 0 || !may_start_space(s[prev]) || !u_isUWhiteSpace(cp)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool has_visible_text(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      if (!is_ascii_space(c)) return true;
      ++i;
      continue;
    }
    if (!may_start_space(c)) return true;
    UChar32 cp;
    U8_NEXT(s, i, length, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) return true;
  }
  return false;
}

}  // namespace tavik::roster
