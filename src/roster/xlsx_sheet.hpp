#pragma once
// The worksheet as the reader sees it before padding: per row only the cells
// that exist, as views into the parsed parts. parse_xlsx pads it into the
// dense matrix; the table builder pads only the rows it sends, which keeps a
// sheet with one far-right cell per row from costing a full row each.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tavik::roster {

struct SheetCell {
  std::uint32_t column;
  std::string_view text;  // trimmed
};

struct SheetRow {
  std::size_t begin;    // into SparseSheet::cells
  std::size_t end;      // cells[begin, end) ascending by column, one per column
  std::uint32_t width;  // highest column + 1
};

struct SheetStorage;  // the inflated parts and their trees, which the views point into

struct SparseSheet {
  SparseSheet();
  SparseSheet(SparseSheet&&) noexcept;
  SparseSheet& operator=(SparseSheet&&) noexcept;
  ~SparseSheet();

  std::vector<SheetCell> cells;
  std::vector<SheetRow> rows;
  std::unique_ptr<SheetStorage> storage;
};

// Reads the chosen worksheet of an XLSX workbook; the failures are those of parse_xlsx.
SparseSheet read_xlsx_sheet(std::string_view data);

}  // namespace tavik::roster
