#pragma once
// The chosen worksheet of a workbook as a dense text matrix, each row padded
// to its width: how the tests and the fuzz harness look at what the workbook
// reader read.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "roster/xlsx_sheet.hpp"

namespace tavik {

using SheetMatrix = std::vector<std::vector<std::string>>;

// Cells of the padded matrix; a larger sheet is refused.
inline constexpr std::uint64_t MAX_DENSE_CELLS = 16ull * 1024 * 1024;

inline SheetMatrix parse_xlsx(std::string_view data) {
  roster::SheetLimits limits;
  limits.keep_cells = MAX_DENSE_CELLS;
  const roster::SparseSheet sheet = roster::read_xlsx_sheet(data, limits);
  if (sheet.padded_cells > MAX_DENSE_CELLS) {
    throw InternalFailure("XLSX 工作表太大：补齐空单元格后共有 " +
                          std::to_string(sheet.padded_cells) + " 个单元格，超过了 " +
                          std::to_string(MAX_DENSE_CELLS) + " 的上限");
  }
  SheetMatrix matrix;
  matrix.reserve(sheet.rows.size());
  for (const auto& row : sheet.rows) {
    std::vector<std::string> values(row.width);
    for (std::size_t i = row.begin; i < row.end; ++i) {
      values[sheet.cells[i].column] = std::string(sheet.cells[i].text);
    }
    matrix.push_back(std::move(values));
  }
  return matrix;
}

}  // namespace tavik
