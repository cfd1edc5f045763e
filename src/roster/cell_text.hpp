#pragma once
// Helpers shared by the two roster readers: trimming without copying, and the
// limits that keep a hostile upload from exhausting memory or time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::roster {

// The widest sheet spreadsheet applications write (column XFD). Wider rows are
// refused on both paths, so one stray cell cannot make every row enormous.
inline constexpr std::uint32_t MAX_COLUMNS = 16384;

// Inflated size of one archive member. Only the shared strings and one sheet
// are ever inflated, so an archive costs at most twice this.
inline constexpr std::uint64_t MAX_XLSX_MEMBER_BYTES = 128ull * 1024 * 1024;

// One piece of markup (a start tag with its attributes, a comment) that the
// XML parser must hold whole; character data streams through in pieces.
inline constexpr std::size_t MAX_XML_TOKEN_BYTES = 16u * 1024 * 1024;

// Elements open at once in one XML part; the parser keeps each of them.
inline constexpr std::size_t MAX_XML_DEPTH = 256 * 1024;
// Entities one XML part may declare. The parser expands an entity that
// refers to another by calling itself, so a chain of many would overflow a
// thread's stack; no spreadsheet declares any.
inline constexpr std::size_t MAX_XML_ENTITIES = 64;

// Cells of one reply (header row and the rows shown, each padded to the width).
inline constexpr std::uint64_t MAX_TABLE_CELLS = 2'000'000;

// Text of one reply's cells (header row and the rows shown). A workbook can
// point thousands of cells at one long shared string; its text is copied
// into the reply for each of them.
inline constexpr std::size_t MAX_TABLE_TEXT_BYTES = 16u * 1024 * 1024;

// One field of a delimited text may not be larger than an upload.
inline constexpr std::size_t MAX_FIELD_BYTES = 20u * 1024 * 1024;

// Refuses a reply whose cells hold more than MAX_TABLE_TEXT_BYTES of text.
[[noreturn]] void refuse_table_text();

// Same set as common/text.hpp trim (Unicode White_Space), but as a view into
// the input: the readers trim millions of cells and must not allocate per cell.
std::string_view trim_view(std::string_view text);

// True when the text holds anything besides white space.
bool has_visible_text(std::string_view text);

}  // namespace tavik::roster
