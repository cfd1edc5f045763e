#include "roster/xlsx_reader.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "common/failure.hpp"
#include "common/text.hpp"
#include "roster/cell_text.hpp"
#include "roster/inflating_reader.hpp"
#include "roster/xlsx_sheet.hpp"
#include "roster/xml_part_parser.hpp"

namespace tavik {

std::int64_t col_index(std::string_view reference) {
  // Upper-casing matters only for letters outside ASCII that map onto A to Z
  // (the long s, the dotless i, the ligature ff); ASCII is handled below.
  std::string mapped;
  if (std::any_of(reference.begin(), reference.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    mapped = to_upper(reference);
    reference = mapped;
  }
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool any = false;
  for (char ch : reference) {
    int place;
    if (ch >= 'A' && ch <= 'Z') {
      place = ch - 'A' + 1;
    } else if (ch >= 'a' && ch <= 'z') {
      place = ch - 'a' + 1;
    } else {
      break;
    }
    any = true;
    // Beyond 13 letters the number leaves 64 bits; it saturates there.
    value = value > (max - place) / 26 ? max : value * 26 + place;
  }
  return any ? value - 1 : 0;
}

namespace roster {

namespace {

// Texts that must outlive the parse, in blocks that never move.
class TextArena {
 public:
  std::string_view add(std::string_view text) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(BLOCK, text.size()));
    }
    std::string& block = blocks_.back();
    const std::size_t at = block.size();
    block.append(text);
    bytes_ += text.size();
    return std::string_view(block).substr(at, text.size());
  }
  std::size_t bytes() const { return bytes_; }

 private:
  static constexpr std::size_t BLOCK = 64 * 1024;
  std::deque<std::string> blocks_;
  std::size_t bytes_ = 0;
};

}  // namespace

struct SheetStorage {
  // Every shared string, trimmed, one after another; string i ends at
  // shared_ends[i] and begins where string i - 1 ends.
  std::string shared_text;
  std::vector<std::uint32_t> shared_ends;
  TextArena kept;  // texts of the kept cells that are not shared strings

  std::string_view shared(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : shared_ends[i - 1];
    return std::string_view(shared_text).substr(begin, shared_ends[i] - begin);
  }
};

SparseSheet::SparseSheet() : storage(std::make_unique<SheetStorage>()) {}
SparseSheet::SparseSheet(SparseSheet&&) noexcept = default;
SparseSheet& SparseSheet::operator=(SparseSheet&&) noexcept = default;
SparseSheet::~SparseSheet() = default;

namespace {

constexpr const char* SHARED_STRINGS = "xl/sharedStrings.xml";
constexpr const char* FIRST_SHEET = "xl/worksheets/sheet1.xml";
constexpr std::string_view SHEET_PREFIX = "xl/worksheets/sheet";
constexpr std::string_view SHEET_SUFFIX = ".xml";

// Inflated bytes handed to the XML parser at a time.
constexpr std::size_t BLOCK_BYTES = 128 * 1024;

std::string mib(std::uint64_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// ---- archive ---------------------------------------------------------------

class Archive {
 public:
  explicit Archive(std::string_view data) {
    // libzip opens zero bytes as an empty archive; an empty upload is no workbook.
    if (data.empty()) {
      throw InternalFailure("无法读取 XLSX 文件：内容为空，不是 ZIP 压缩包");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (source == nullptr) fail_open(error);
    bytes_ = data.size();
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive_ == nullptr) {
      zip_source_free(source);
      fail_open(error);
    }
    zip_error_fini(&error);
  }
  ~Archive() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  std::optional<zip_uint64_t> locate(const char* name) const {
    const zip_int64_t index = zip_name_locate(archive_, name, 0);
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
  }

  // The first sheet member in plain character order; sheet1.xml itself wins.
  std::optional<std::pair<zip_uint64_t, std::string>> choose_sheet() const {
    if (auto index = locate(FIRST_SHEET)) return std::make_pair(*index, std::string(FIRST_SHEET));
    std::optional<std::pair<zip_uint64_t, std::string>> best;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* raw = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0);
      if (raw == nullptr) continue;
      const std::string_view name(raw);
      if (!name.starts_with(SHEET_PREFIX) || !name.ends_with(SHEET_SUFFIX)) continue;
      // std::string compares as unsigned bytes, which is code point order in UTF-8.
      if (!best || name < std::string_view(best->second)) {
        best = std::make_pair(static_cast<zip_uint64_t>(i), std::string(name));
      }
    }
    return best;
  }

  // Size the member declares, believed only as far as its compressed bytes
  // could inflate and never beyond the member limit: room that may be
  // reserved for its text without touching it.
  std::size_t size_hint(zip_uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0) return 0;
    constexpr std::uint64_t kDeflateMaxRatio = 1032;  // deflate's largest expansion
    std::uint64_t limit = MAX_XLSX_MEMBER_BYTES;
    if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0) {
      // A member's compressed bytes lie within the archive, whatever its directory claims.
      const std::uint64_t compressed = std::min<std::uint64_t>(stat.comp_size, bytes_);
      limit = std::min<std::uint64_t>(limit, compressed * kDeflateMaxRatio + 64);
    }
    const std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    return static_cast<std::size_t>(std::min(declared, limit));
  }

  // Inflates one member block by block into the XML parser, refusing it once
  // it grows beyond the member limit, whatever its header declares. A damaged
  // or oversized member fails as such even where its XML breaks first: the
  // rest is inflated (and dropped) to find out. ahead: inflated on a second
  // thread while this one parses, when a thread can be started.
  void parse(zip_uint64_t index, XmlPartParser& xml, bool ahead) const {
    const std::string& name = xml.part_name();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0) fail_member(name, last_error());
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > MAX_XLSX_MEMBER_BYTES)
      fail_too_large(name);
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) fail_member(name, last_error());
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    InflatingReader inflater(file, BLOCK_BYTES, ahead);
    std::uint64_t total = 0;
    bool well_formed = true;
    std::vector<char> drain;
    for (;;) {
      // A long piece of markup is rescanned with every block, so the blocks
      // grow with it: the scans then add up to a few times its length.
      const std::size_t block = well_formed ? std::max(BLOCK_BYTES, xml.pending()) : BLOCK_BYTES;
      char* room = well_formed ? xml.buffer(block) : drain.data();
      const std::int64_t n = inflater.read(room, block);
      if (n < 0) fail_member(name, zip_error_strerror(zip_file_get_error(file)));
      total += static_cast<std::uint64_t>(n);
      if (total > MAX_XLSX_MEMBER_BYTES) fail_too_large(name);
      if (well_formed && !xml.parse(static_cast<std::size_t>(n), n == 0)) {
        well_formed = false;
        drain.resize(BLOCK_BYTES);
      }
      if (n == 0) break;
    }
    if (!well_formed) xml.throw_xml_failure();
    xml.rethrow_refusal();
  }

 private:
  [[noreturn]] static void fail_open(zip_error_t& error) {
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw InternalFailure("无法读取 XLSX 文件，它不是有效的 ZIP 压缩包或已损坏：" + reason);
  }
  std::string last_error() const { return zip_error_strerror(zip_get_error(archive_)); }
  [[noreturn]] static void fail_member(const std::string& name, const std::string& reason) {
    throw InternalFailure("无法读取 XLSX 中的 " + name + "：" + reason);
  }
  [[noreturn]] static void fail_too_large(const std::string& name) {
    throw InternalFailure("XLSX 中的 " + name + " 解压后超过 " + mib(MAX_XLSX_MEMBER_BYTES) +
                          "，拒绝读取");
  }

  zip_t* archive_ = nullptr;
  std::uint64_t bytes_ = 0;  // of the whole archive
};

// ---- shared strings ----------------------------------------------------------

// Every si below the root gives one text: the own texts (the character data
// before an element's first child element) of all t at any depth below it.
class SharedStringsReader final : public XmlEventSink {
 public:
  SharedStringsReader(SheetStorage& storage, std::size_t size_hint) : storage_(storage) {
    // The text cannot be longer than the part, nor the strings more than one
    // per five bytes (<si/>); reserving that much costs address space only,
    // and spares the copies of growing.
    storage_.shared_text.reserve(size_hint);
    storage_.shared_ends.reserve(size_hint / 5 + 1);
  }

 private:
  struct Frame {
    bool text;       // a t inside an si: its own text counts
    bool has_child;  // an element has begun inside it: its own text is over
  };

  void start(std::string_view name, std::span<const XmlAttribute>) override {
    if (!frames_.empty()) frames_.back().has_child = true;
    bool text = false;
    if (frames_.size() == 1) {
      if (name == "si") {
        in_si_ = true;
        begin_ = storage_.shared_text.size();
      }
    } else if (in_si_ && name == "t") {
      text = true;
    }
    frames_.push_back({text, false});
  }

  void end() override {
    frames_.pop_back();
    if (frames_.size() == 1 && in_si_) {
      in_si_ = false;
      // Cells trim their values anyway; trimming each shared string once here is the same.
      std::string& all = storage_.shared_text;
      const std::string_view trimmed = trim_view(std::string_view(all).substr(begin_));
      const auto from = static_cast<std::size_t>(trimmed.data() - all.data());
      if (from != begin_) std::memmove(all.data() + begin_, trimmed.data(), trimmed.size());
      all.resize(begin_ + trimmed.size());
      storage_.shared_ends.push_back(static_cast<std::uint32_t>(all.size()));
    }
  }

  void text(std::string_view text) override {
    const Frame& top = frames_.back();
    if (top.text && !top.has_child) storage_.shared_text.append(text);
  }

  SheetStorage& storage_;
  std::vector<Frame> frames_;
  bool in_si_ = false;
  std::size_t begin_ = 0;
};

// ---- worksheet ---------------------------------------------------------------

// A text of the digits 0-9 only, read as an index; nullopt for anything else.
std::optional<std::size_t> shared_index(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  bool huge = false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (value > (std::numeric_limits<std::size_t>::max() - 9) / 10) huge = true;
    if (!huge) value = value * 10 + static_cast<std::size_t>(ch - '0');
  }
  return huge ? std::numeric_limits<std::size_t>::max() : value;
}

std::uint32_t cell_column(std::optional<std::string_view> r) {
  if (!r) return 0;
  const std::int64_t column = col_index(*r);
  if (column >= static_cast<std::int64_t>(MAX_COLUMNS)) {
    std::string reference(*r);
    if (reference.size() > 40) {
      // Cut at a character boundary: the message must stay text.
      std::size_t cut = 40;
      while (cut > 0 && (static_cast<unsigned char>(reference[cut]) & 0xC0) == 0x80) --cut;
      reference = reference.substr(0, cut) + "…";
    }
    throw InternalFailure("XLSX 中的单元格引用“" + reference + "”超出了最大列 XFD（" +
                          std::to_string(MAX_COLUMNS) + " 列），拒绝读取");
  }
  return static_cast<std::uint32_t>(column);
}

// Rows: every row that is a direct child of a sheetData below the root; cells:
// every c that is a direct child of such a row. Rows come out in the order in
// which they begin, also when one is nested inside another.
class SheetReader final : public XmlEventSink {
 public:
  SheetReader(SparseSheet& sheet, const SheetLimits& limits)
      : sheet_(sheet), storage_(*sheet.storage), limits_(limits) {}

 private:
  enum class Kind : std::uint8_t { other, sheet_data, row, cell, v, t };
  struct Frame {
    Kind kind;
    bool has_child;
    std::uint32_t index;  // into rows_ (row) or cells_ (cell, v)
  };
  enum class CellKind : std::uint8_t { other, shared, inline_string };
  struct CellBuild {
    std::uint32_t column = 0;
    std::uint32_t row = 0;  // into rows_
    CellKind kind = CellKind::other;
    bool text = false;  // its value is wanted: the row may be kept
    bool seen_v = false;
    std::string value;
  };
  struct Slot {
    std::string own;          // the trimmed value, unless it is a shared string
    std::string_view shared;  // the shared string that is the value
    bool is_shared = false;
    std::string_view text() const { return is_shared ? shared : std::string_view(own); }
  };
  struct RowBuild {
    std::size_t seq = 0;
    bool text = false;  // the row may be kept, so its cells' values are read
    bool has_cells = false;
    std::uint32_t width = 0;
    std::vector<Slot> slots;  // by column, when text
  };
  struct FinishedRow {
    bool has_cells = false;
    std::uint32_t width = 0;
    std::vector<SheetCell> cells;
  };

  void start(std::string_view name, std::span<const XmlAttribute> attributes) override {
    Frame frame{Kind::other, false, 0};
    if (!frames_.empty()) {
      Frame& parent = frames_.back();
      parent.has_child = true;
      if (name == "sheetData") {
        frame.kind = Kind::sheet_data;
      } else if (name == "row") {
        if (parent.kind == Kind::sheet_data) frame = {Kind::row, false, begin_row()};
      } else if (name == "c") {
        if (parent.kind == Kind::row)
          frame = {Kind::cell, false, begin_cell(parent.index, attributes)};
      } else if (name == "v") {
        if (parent.kind == Kind::cell) {
          CellBuild& cell = cells_[parent.index];
          if (cell.kind != CellKind::inline_string && !cell.seen_v) {
            cell.seen_v = true;
            if (cell.text) frame = {Kind::v, false, parent.index};
          }
        }
      } else if (name == "t") {
        if (!inline_cells_.empty()) frame.kind = Kind::t;
      }
    }
    frames_.push_back(frame);
  }

  void end() override {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.kind == Kind::cell) {
      end_cell();
    } else if (frame.kind == Kind::row) {
      end_row();
    }
  }

  void text(std::string_view text) override {
    const Frame& top = frames_.back();
    if (top.has_child) return;
    if (top.kind == Kind::v) {
      append(cells_[top.index], text);
    } else if (top.kind == Kind::t) {
      for (std::uint32_t i : inline_cells_) append(cells_[i], text);
    }
  }

  void append(CellBuild& cell, std::string_view text) {
    if (text.size() >
        limits_.keep_text_bytes - std::min(limits_.keep_text_bytes, cell.value.size()))
      refuse_table_text();
    cell.value.append(text);
  }

  std::uint32_t begin_row() {
    if (open_rows_ == rows_.size()) rows_.emplace_back();
    RowBuild& row = rows_[open_rows_];
    row.seq = next_seq_++;
    // Rows still open around this one may yet come out before it; reading
    // its values when it might be kept is the safe side.
    row.text = !sheet_.cells_dropped && kept_ < limits_.keep_rows;
    row.has_cells = false;
    row.width = 0;
    return static_cast<std::uint32_t>(open_rows_++);
  }

  std::uint32_t begin_cell(std::uint32_t row_index, std::span<const XmlAttribute> attributes) {
    std::optional<std::string_view> r;
    std::optional<std::string_view> t;
    for (const XmlAttribute& a : attributes) {
      if (a.name == "r") {
        r = a.value;
      } else if (a.name == "t") {
        t = a.value;
      }
    }
    const std::uint32_t column = cell_column(r);
    RowBuild& row = rows_[row_index];
    row.has_cells = true;
    row.width = std::max(row.width, column + 1);
    if (open_cells_ == cells_.size()) cells_.emplace_back();
    const auto index = static_cast<std::uint32_t>(open_cells_++);
    CellBuild& cell = cells_[index];
    cell.column = column;
    cell.row = row_index;
    cell.kind = !t                  ? CellKind::other
                : *t == "inlineStr" ? CellKind::inline_string
                : *t == "s"         ? CellKind::shared
                                    : CellKind::other;
    cell.text = row.text;
    cell.seen_v = false;
    cell.value.clear();
    if (cell.text && cell.kind == CellKind::inline_string) inline_cells_.push_back(index);
    return index;
  }

  void end_cell() {
    CellBuild& cell = cells_[--open_cells_];
    if (!cell.text) return;
    if (cell.kind == CellKind::inline_string) inline_cells_.pop_back();
    RowBuild& row = rows_[cell.row];
    if (row.slots.size() <= cell.column) row.slots.resize(cell.column + 1);
    Slot& slot = row.slots[cell.column];
    if (cell.kind == CellKind::shared) {
      if (auto index = shared_index(cell.value)) {
        slot.is_shared = true;
        slot.shared = *index < storage_.shared_ends.size() ? storage_.shared(*index) : "";
        return;
      }
    }
    slot.is_shared = false;
    slot.own.assign(trim_view(cell.value));
  }

  void end_row() {
    RowBuild& row = rows_[--open_rows_];
    FinishedRow done;
    done.has_cells = row.has_cells;
    done.width = row.width;
    if (row.text && row.has_cells) {
      const std::size_t used = std::min<std::size_t>(row.slots.size(), row.width);
      for (std::uint32_t column = 0; column < used; ++column) {
        Slot& slot = row.slots[column];
        if (!slot.text().empty()) {
          const std::string_view text = slot.is_shared ? slot.shared : keep_text(slot.own);
          done.cells.push_back({column, text});
        }
        slot.is_shared = false;
        slot.own.clear();
      }
    }
    if (row.seq == next_emit_ && waiting_.empty()) {
      emit(std::move(done));
      ++next_emit_;
      return;
    }
    waiting_.emplace(row.seq, std::move(done));
    for (auto it = waiting_.find(next_emit_); it != waiting_.end();
         it = waiting_.find(next_emit_)) {
      emit(std::move(it->second));
      waiting_.erase(it);
      ++next_emit_;
    }
  }

  std::string_view keep_text(std::string_view text) {
    if (text.size() >
        limits_.keep_text_bytes - std::min(limits_.keep_text_bytes, storage_.kept.bytes())) {
      refuse_table_text();
    }
    return storage_.kept.add(text);
  }

  // A row that has ended, in the order rows begin; a row without cells adds nothing.
  void emit(FinishedRow row) {
    if (!row.has_cells) return;
    ++sheet_.total_rows;
    sheet_.width = std::max(sheet_.width, row.width);
    sheet_.padded_cells += row.width;
    if (kept_ >= limits_.keep_rows || sheet_.cells_dropped) return;
    ++kept_;
    kept_cells_ += row.width;
    if (kept_cells_ > limits_.keep_cells) {
      // The caller refuses the sheet on its size; what was kept goes.
      sheet_.cells_dropped = true;
      sheet_.cells = {};
      sheet_.rows = {};
      return;
    }
    const std::size_t begin = sheet_.cells.size();
    sheet_.cells.insert(sheet_.cells.end(), row.cells.begin(), row.cells.end());
    sheet_.rows.push_back({begin, sheet_.cells.size(), row.width});
  }

  SparseSheet& sheet_;
  SheetStorage& storage_;
  const SheetLimits limits_;
  std::vector<Frame> frames_;
  std::vector<RowBuild> rows_;  // open rows, innermost last; more kept for reuse
  std::size_t open_rows_ = 0;
  std::vector<CellBuild> cells_;  // open cells, innermost last; more kept for reuse
  std::size_t open_cells_ = 0;
  std::vector<std::uint32_t> inline_cells_;  // open inline-string cells whose text is read
  std::size_t next_seq_ = 0;
  std::size_t next_emit_ = 0;
  std::map<std::size_t, FinishedRow> waiting_;  // rows that ended inside an earlier row
  std::size_t kept_ = 0;
  std::uint64_t kept_cells_ = 0;
};

// The subset parser's parts are inflated on a second thread; expat, which
// reads only what the subset parser declines, inflates in place.
void read_part(const Archive& archive, zip_uint64_t index, std::string name, XmlEventSink& reader,
               XmlParserKind kind) {
  const auto parser = make_xml_parser(kind, std::move(name), reader);
  archive.parse(index, *parser, kind == XmlParserKind::subset);
}

SparseSheet read_sheet(const Archive& archive, const SheetLimits& limits, XmlParserKind kind) {
  SparseSheet sheet;
  if (auto index = archive.locate(SHARED_STRINGS)) {
    SharedStringsReader reader(*sheet.storage, archive.size_hint(*index));
    read_part(archive, *index, SHARED_STRINGS, reader, kind);
  }

  const auto chosen = archive.choose_sheet();
  if (!chosen) throw InputFailure("XLSX 中没有工作表");
  SheetReader reader(sheet, limits);
  read_part(archive, chosen->first, chosen->second, reader, kind);
  return sheet;
}

}  // namespace

SparseSheet read_xlsx_sheet(std::string_view data, const SheetLimits& limits) {
  Archive archive(data);
  return read_with_fallback([&](XmlParserKind kind) { return read_sheet(archive, limits, kind); });
}

}  // namespace roster

}  // namespace tavik
