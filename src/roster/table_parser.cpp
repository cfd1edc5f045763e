#include "roster/table_parser.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <semaphore>
#include <span>

#include "common/ascii.hpp"
#include "common/failure.hpp"
#include "common/text.hpp"
#include "roster/cell_text.hpp"
#include "roster/delimited_text.hpp"
#include "roster/text_decode.hpp"
#include "roster/xlsx_sheet.hpp"

namespace tavik {

namespace {

constexpr std::size_t MAX_ROWS_SHOWN = 5000;

constexpr std::array<std::string_view, 10> HEADER_KEYWORDS = {
    "公司", "单位", "姓名", "名字", "职位", "职务", "部门", "company", "name", "title"};

// The suffix of the last non-empty path component, lower-cased; empty when
// the component has no dot other than at its very start or end.
std::string file_suffix(std::string_view filename) {
  std::string_view component;
  std::size_t end = filename.size();
  while (end > 0) {
    const std::size_t slash = filename.find_last_of("/\\", end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (begin < end) {
      component = filename.substr(begin, end - begin);
      break;
    }
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return {};
  return to_lower(component.substr(dot));
}

bool contains_keyword(std::string_view folded) {
  return std::any_of(HEADER_KEYWORDS.begin(), HEADER_KEYWORDS.end(),
                     [&](std::string_view k) { return folded.find(k) != std::string_view::npos; });
}

// Letter case is ignored two ways, and either match counts: full case
// folding of the whole text, and each character's upper case mapped back to
// lower case, which also ties the dotted and the dotless i and the long s to
// their ASCII letters ("TİTLE", "tıtle").
bool has_header_keyword(std::string_view cell) {
  if (std::all_of(cell.begin(), cell.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return contains_keyword(to_ascii_lower(cell));
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(cell.data(), static_cast<int32_t>(cell.size())));
  icu::UnicodeString folded(text);
  folded.foldCase();
  std::string out;
  folded.toUTF8String(out);
  if (contains_keyword(out)) return true;
  out.clear();
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    const UChar32 mapped = u_tolower(u_toupper(c));
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, mapped);
    out.append(buffer, static_cast<std::size_t>(length));
    i += U16_LENGTH(c);
  }
  return contains_keyword(out);
}

// Workbook reads take turns, a few at a time (see MAX_WORKBOOK_READS).
std::counting_semaphore<roster::MAX_WORKBOOK_READS> workbook_turns(roster::MAX_WORKBOOK_READS);

class WorkbookTurn {
 public:
  WorkbookTurn() { workbook_turns.acquire(); }
  ~WorkbookTurn() { workbook_turns.release(); }
  WorkbookTurn(const WorkbookTurn&) = delete;
  WorkbookTurn& operator=(const WorkbookTurn&) = delete;
};

// The table is written as JSON text straight from the cells: a tree of
// thousands of small strings cost more in allocation than the whole parse.
// The text is the one json_bytes gives for the same values (see the tests).
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        constexpr char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
      }
    }
  }
  out.append(text, plain);
  out += '"';
}

void append_text_array(std::string& out, const std::vector<std::string_view>& cells) {
  out += '[';
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) out += ',';
    append_json_string(out, cells[i]);
  }
  out += ']';
}

// Builds the table from the matrix's row count and width and a way to fetch
// one padded row; only the header row and the rows shown are ever fetched.
template <typename RowAt>
std::string build_table(std::size_t total_rows, std::size_t width, bool limit_text,
                        RowAt&& row_at) {
  if (total_rows == 0) return R"({"headers":[],"rows":[],"count":0})";
  std::vector<std::string_view> row(width);
  row_at(0, row);
  const bool has_header = std::any_of(row.begin(), row.end(), has_header_keyword);
  const std::size_t first_data = has_header ? 1 : 0;
  const std::size_t count = total_rows - first_data;
  const std::size_t shown = std::min(count, MAX_ROWS_SHOWN);
  const std::uint64_t cells = (static_cast<std::uint64_t>(shown) + 1) * width;
  if (cells > roster::MAX_TABLE_CELLS) {
    throw InternalFailure("表格太大：" + std::to_string(shown) + " 行 × " + std::to_string(width) +
                          " 列超过了一次最多返回的 " + std::to_string(roster::MAX_TABLE_CELLS) +
                          " 个单元格");
  }

  if (limit_text) {
    // Counted before anything is copied: a long text may stand in many cells.
    std::size_t bytes = 0;
    const auto add = [&](const std::vector<std::string_view>& texts) {
      for (std::string_view cell : texts) {
        bytes += cell.size();
        if (bytes > roster::MAX_TABLE_TEXT_BYTES) roster::refuse_table_text();
      }
    };
    if (has_header) add(row);
    std::vector<std::string_view> other(width);
    for (std::size_t i = first_data; i < first_data + shown; ++i) {
      row_at(i, other);
      add(other);
    }
  }

  std::string out = R"({"headers":)";
  if (has_header) {
    append_text_array(out, row);
  } else {
    out += '[';
    for (std::size_t n = 1; n <= width; ++n) {
      if (n != 1) out += ',';
      out += "\"第" + std::to_string(n) + "列\"";
    }
    out += ']';
  }
  out += R"(,"rows":[)";
  for (std::size_t i = first_data; i < first_data + shown; ++i) {
    if (i != first_data) out += ',';
    row_at(i, row);
    append_text_array(out, row);
  }
  out += R"(],"count":)";
  out += std::to_string(count);
  out += R"(,"has_header":)";
  out += has_header ? "true" : "false";
  out += '}';
  return out;
}

std::string table_from_sheet(const roster::SparseSheet& sheet) {
  return build_table(
      sheet.total_rows, sheet.width, true, [&](std::size_t i, std::vector<std::string_view>& out) {
        // Rows beyond the kept ones are only counted; the
        // table never asks for them unless it is too large.
        if (sheet.cells_dropped || i >= sheet.rows.size()) {
          throw InternalFailure("表格太大：超过了一次最多返回的 " +
                                std::to_string(roster::MAX_TABLE_CELLS) + " 个单元格");
        }
        std::fill(out.begin(), out.end(), std::string_view());
        const auto& row = sheet.rows[i];
        for (std::size_t c = row.begin; c < row.end; ++c)
          out[sheet.cells[c].column] = sheet.cells[c].text;
      });
}

// Keeps the rows that may be sent (a header and MAX_ROWS_SHOWN more) as
// trimmed views, each field unescaped in place: a doubled quote becomes one,
// and the text after a closing quote moves up to the text before it. That
// never needs more room than the field had, and the scanner has read the
// field's bytes before the sink writes them.
class ShownRows {
 public:
  // text is the one the scanner reads, here writable.
  ShownRows(char* text, char quote) : text_(text), quote_(quote) {}

  void field(const roster::FieldSpan& field) {
    char* const begin = text_ + (field.inner.data() - text_);
    char* w = begin + field.inner.size();
    if (field.doubled != 0) {
      const char* const end = begin + field.inner.size();
      w = begin;
      for (const char* r = begin; r < end;) {
        const auto* q =
            static_cast<const char*>(std::memchr(r, quote_, static_cast<std::size_t>(end - r)));
        const char* const stop = q == nullptr ? end : q + 1;
        std::memmove(w, r, static_cast<std::size_t>(stop - r));
        w += stop - r;
        r = q == nullptr ? end : q + 2;  // the second quote of the pair goes
      }
    }
    if (!field.after.empty()) {
      char* const after = text_ + (field.after.data() - text_);
      if (w != after) std::memmove(w, after, field.after.size());
      w += field.after.size();
    }
    const std::string_view cell =
        roster::trim_view(std::string_view(begin, static_cast<std::size_t>(w - begin)));
    visible_ = visible_ || !cell.empty();
    cells.push_back(cell);
  }

  bool record(std::size_t) {
    if (visible_) {
      ends.push_back(cells.size());
    } else {
      cells.resize(ends.empty() ? 0 : ends.back());
    }
    visible_ = false;
    return ends.size() <= MAX_ROWS_SHOWN;
  }

  void abandon() {
    cells.resize(ends.empty() ? 0 : ends.back());
    visible_ = false;
  }

  std::vector<std::string_view> cells;
  std::vector<std::size_t> ends;  // of each row's cells

 private:
  char* text_;
  char quote_;
  bool visible_ = false;  // in the record being read
};

// counted has read the same text: it gives the count, the width and the
// first refusal; of the text itself only the rows that may be sent are read.
std::string table_from_text(std::span<char> text, const roster::RecordCounter& counted) {
  if (!counted.failure().empty()) throw InternalFailure(counted.failure());
  ShownRows rows(text.data(), counted.dialect().quote);
  roster::DelimitedScanner scanner(counted.dialect());
  scanner.scan(std::string_view(text.data(), text.size()), true, rows);
  if (!scanner.failure().empty()) throw InternalFailure(scanner.failure());
  return build_table(
      counted.rows(), counted.width(), false,
      [&](std::size_t i, std::vector<std::string_view>& out) {
        const std::size_t begin = i == 0 ? 0 : rows.ends[i - 1];
        const auto first = rows.cells.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = rows.cells.begin() + static_cast<std::ptrdiff_t>(rows.ends[i]);
        std::fill(std::copy(first, last, out.begin()), out.end(), std::string_view());
      });
}

std::string table_from_workbook(std::string_view data) {
  const WorkbookTurn turn;
  roster::SheetLimits limits;
  limits.keep_rows = MAX_ROWS_SHOWN + 1;  // the header row, if it is one, and the rows shown
  limits.keep_cells = roster::MAX_TABLE_CELLS;
  limits.keep_text_bytes = roster::MAX_TABLE_TEXT_BYTES;
  return table_from_sheet(roster::read_xlsx_sheet(data, limits));
}

}  // namespace

bool names_workbook(std::string_view filename) {
  const std::string suffix = file_suffix(filename);
  return suffix == ".xlsx" || suffix == ".xlxs";
}

std::string parse_table_upload(std::string_view filename, PooledBuffer&& data,
                               const roster::UploadTextCheck* check) {
  if (names_workbook(filename)) return table_from_workbook(data.view());
  roster::UploadTextCheck whole;
  if (check == nullptr) {
    whole.finish(data.view());
    check = &whole;
  }
  // Text that is UTF-8 already is the decoded text: no copy of the upload.
  if (check->valid_utf8()) {
    if (check->has_nul()) roster::refuse_nul(data.view(), check->nul_at());
    std::span<char> text(data.data(), data.size());
    if (data.view().starts_with("\xEF\xBB\xBF")) text = text.subspan(3);
    return table_from_text(text, *check->counted());
  }
  decode_non_utf8_in_place(data);
  const std::string_view decoded = data.view();
  const std::size_t nul = roster::find_nul(decoded);
  if (nul != std::string_view::npos) roster::refuse_nul(decoded, nul);
  roster::RecordCounter counted(roster::text_dialect(decoded));
  counted.feed(decoded, true);
  return table_from_text(std::span<char>(data.data(), data.size()), counted);
}

}  // namespace tavik
