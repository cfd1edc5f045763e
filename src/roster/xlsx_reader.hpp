#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

using SheetMatrix = std::vector<std::vector<std::string>>;

// 0-based column of an A1-style reference ("AA1" -> 26; no letters -> 0).
std::int64_t col_index(std::string_view reference);

// Text matrix of the first worksheet of an XLSX workbook.
SheetMatrix parse_xlsx(std::string_view data);

}  // namespace tavik
