#pragma once
// The worksheet as the reader sees it before padding: per kept row only the
// cells with text, as views into the reader's storage. The table builder pads
// only the rows it sends, which keeps a sheet with one far-right cell per row
// from costing a full row each.
//
// Only the first `keep_rows` rows are kept; of the others the reader counts
// the rows and their widths, which is all a table needs of them.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace tavik::roster {

struct SheetCell {
  std::uint32_t column;
  std::string_view text;  // trimmed, never empty
};

struct SheetRow {
  std::size_t begin;    // into SparseSheet::cells
  std::size_t end;      // cells[begin, end) ascending by column, one per column
  std::uint32_t width;  // highest column + 1
};

struct SheetLimits {
  // Rows kept with their text; later rows are only counted.
  std::size_t keep_rows = std::numeric_limits<std::size_t>::max();
  // Padded cells (the sum of the kept rows' widths) beyond which the caller
  // refuses the sheet anyway: past it nothing more is kept.
  std::uint64_t keep_cells = std::numeric_limits<std::uint64_t>::max();
  // Text of inline and number cells kept; beyond it the sheet is refused.
  std::size_t keep_text_bytes = std::numeric_limits<std::size_t>::max();
};

struct SheetStorage;  // the shared strings and the kept cell texts that the views point into

struct SparseSheet {
  SparseSheet();
  SparseSheet(SparseSheet&&) noexcept;
  SparseSheet& operator=(SparseSheet&&) noexcept;
  ~SparseSheet();

  std::vector<SheetCell> cells;
  std::vector<SheetRow> rows;      // the kept rows
  std::size_t total_rows = 0;      // all rows, kept or not
  std::uint32_t width = 0;         // widest of all rows
  std::uint64_t padded_cells = 0;  // sum of all rows' widths
  bool cells_dropped = false;      // keep_cells was passed: rows lack their cells
  std::unique_ptr<SheetStorage> storage;
};

// Reads the chosen worksheet of an XLSX workbook: sheet1.xml, else the first
// sheet member by name. Throws Failure for an archive or a part it cannot
// read or refuses to.
SparseSheet read_xlsx_sheet(std::string_view data, const SheetLimits& limits = {});

// Workbook reads that may run at once; further ones wait for a turn, so that
// simultaneous uploads cannot multiply the memory one of them may take.
inline constexpr int MAX_WORKBOOK_READS = 2;

}  // namespace tavik::roster
