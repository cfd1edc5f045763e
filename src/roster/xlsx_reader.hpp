#pragma once
#include <cstdint>
#include <string_view>

namespace tavik {

// 0-based column of an A1-style reference ("AA1" -> 26; no letters -> 0).
std::int64_t col_index(std::string_view reference);

}  // namespace tavik
