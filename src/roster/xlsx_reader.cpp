#include "roster/xlsx_reader.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <pugixml.hpp>

#include "common/failure.hpp"
#include "common/text.hpp"
#include "roster/cell_text.hpp"
#include "roster/xlsx_sheet.hpp"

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

struct SheetStorage {
  std::string shared_part;
  std::string sheet_part;
  pugi::xml_document shared_doc;
  pugi::xml_document sheet_doc;
  std::deque<std::string> joined;  // texts made of several pieces; a deque keeps them in place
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

std::string mib(std::uint64_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// ---- memory bound for the XML trees -------------------------------------
// pugixml takes one process-wide allocator. Ours is malloc/free like its
// default, so the switch is safe at any time; it counts only while this
// thread is parsing a member.

struct TreeBudget {
  bool active = false;
  std::size_t used = 0;
};
thread_local TreeBudget tree_budget;

void* counted_allocate(std::size_t size) {
  if (tree_budget.active) {
    if (size > MAX_XML_TREE_BYTES - tree_budget.used) return nullptr;
    tree_budget.used += size;
  }
  return std::malloc(size);
}

void counted_deallocate(void* p) {
  std::free(p);
}

void install_tree_allocator() {
  static const bool installed = [] {
    pugi::set_memory_management_functions(counted_allocate, counted_deallocate);
    return true;
  }();
  (void)installed;
}

class TreeBudgetScope {
 public:
  TreeBudgetScope() { tree_budget = {true, 0}; }
  ~TreeBudgetScope() { tree_budget = {}; }
  TreeBudgetScope(const TreeBudgetScope&) = delete;
  TreeBudgetScope& operator=(const TreeBudgetScope&) = delete;
};

// ---- archive ---------------------------------------------------------------

class Archive {
 public:
  explicit Archive(std::string_view data) : bytes_(data.size()) {
    // libzip opens zero bytes as an empty archive; an empty upload is no workbook.
    if (data.empty()) {
      throw InternalFailure("无法读取 XLSX 文件：内容为空，不是 ZIP 压缩包");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (source == nullptr) fail_open(error);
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

  // Inflates one member, refusing it once it grows beyond the member limit,
  // whatever its header declares.
  std::string read(zip_uint64_t index, const std::string& name) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0) fail_member(name, last_error());
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > MAX_XLSX_MEMBER_BYTES)
      fail_too_large(name);
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) fail_member(name, last_error());
    std::string out;
    std::size_t filled = 0;
    out.resize(first_size(stat));
    for (;;) {
      if (filled == out.size()) {
        if (out.size() > MAX_XLSX_MEMBER_BYTES) {
          zip_fclose(file);
          fail_too_large(name);
        }
        out.resize(std::min<std::size_t>(out.size() * 2, MAX_XLSX_MEMBER_BYTES + 1));
      }
      const zip_int64_t n = zip_fread(file, out.data() + filled, out.size() - filled);
      if (n < 0) {
        const std::string reason = zip_error_strerror(zip_file_get_error(file));
        zip_fclose(file);
        fail_member(name, reason);
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
      if (filled > MAX_XLSX_MEMBER_BYTES) {
        zip_fclose(file);
        fail_too_large(name);
      }
    }
    zip_fclose(file);
    out.resize(filled);
    return out;
  }

 private:
  [[noreturn]] static void fail_open(zip_error_t& error) {
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw InternalFailure("无法读取 XLSX 文件，它不是有效的 ZIP 压缩包或已损坏：" + reason);
  }
  // Room for the member before inflating: its declared size, believed only
  // as far as its compressed bytes (which lie within the archive) could
  // inflate, so that a tiny archive declaring a huge member costs no memory.
  std::size_t first_size(const zip_stat_t& stat) const {
    constexpr std::uint64_t kDeflateMaxRatio = 1032;  // deflate's largest expansion
    std::uint64_t limit = static_cast<std::uint64_t>(bytes_) * kDeflateMaxRatio + 64;
    if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0) {
      limit = std::min<std::uint64_t>(limit, stat.comp_size * kDeflateMaxRatio + 64);
    }
    const std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 65536;
    return static_cast<std::size_t>(std::min(declared, limit)) + 1;
  }
  std::string last_error() const { return zip_error_strerror(zip_get_error(archive_)); }
  [[noreturn]] static void fail_member(const std::string& name, const std::string& reason) {
    throw InternalFailure("无法读取 XLSX 中的 " + name + "：" + reason);
  }
  [[noreturn]] static void fail_too_large(const std::string& name) {
    throw InternalFailure("XLSX 中的 " + name + " 解压后超过 " + mib(MAX_XLSX_MEMBER_BYTES) +
                          "，拒绝读取");
  }

  std::size_t bytes_;  // of the whole archive
  zip_t* archive_ = nullptr;
};

// ---- XML -------------------------------------------------------------------

bool looks_like_utf16_or_32(const std::string& part) {
  if (part.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(part[0]);
  const auto b1 = static_cast<unsigned char>(part[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) || b0 == 0 || b1 == 0;
}

// Blank-only character data is kept (a run of one blank between two rich-text
// runs is text); character data stored in its element instead of a node of
// its own saves a third of the nodes of a sheet.
constexpr unsigned PARSE_OPTIONS =
    pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_embed_pcdata;

void parse_part(pugi::xml_document& doc, std::string& part, const std::string& name) {
  install_tree_allocator();
  // Parts in UTF-16 are converted by the parser; everything else must be
  // UTF-8, which the parser itself does not check.
  pugi::xml_encoding encoding = pugi::encoding_auto;
  if (!looks_like_utf16_or_32(part)) {
    if (!is_valid_utf8(part)) {
      throw InternalFailure("XLSX 中的 " + name + " 不是格式正确的 XML：含有无效的 UTF-8 字节");
    }
    encoding = pugi::encoding_utf8;
  }
  pugi::xml_parse_result result;
  {
    TreeBudgetScope budget;
    try {
      result = doc.load_buffer_inplace(part.data(), part.size(), PARSE_OPTIONS, encoding);
    } catch (const std::bad_alloc&) {
      result.status = pugi::status_out_of_memory;
    }
  }
  if (result.status == pugi::status_out_of_memory) {
    throw InternalFailure("XLSX 中的 " + name + " 太大，解析所需内存超过 " +
                          mib(MAX_XML_TREE_BYTES) + "，拒绝读取");
  }
  if (!result) {
    throw InternalFailure("XLSX 中的 " + name + " 不是格式正确的 XML（第 " +
                          std::to_string(result.offset) + " 字节处）：" + result.description());
  }
}

// Local name: what follows the prefix, if any. One pass over the name, as
// this runs for every node of a sheet.
bool has_local_name(const char* name, std::string_view local) {
  const char* start = name;
  const char* p = name;
  for (; *p != '\0'; ++p) {
    if (*p == ':') start = p + 1;
  }
  return std::string_view(start, static_cast<std::size_t>(p - start)) == local;
}

bool is_element(pugi::xml_node node, std::string_view local) {
  return node.type() == pugi::node_element && has_local_name(node.name(), local);
}

bool is_text_node(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Collects pieces of text and keeps a single piece as a view; several are
// joined once into storage that outlives the walk.
class TextJoin {
 public:
  explicit TextJoin(std::deque<std::string>& storage) : storage_(storage) {}
  void add(std::string_view piece) {
    if (piece.empty()) return;
    if (pieces_ == 0) {
      first_ = piece;
    } else {
      if (pieces_ == 1) joined_.assign(first_);
      joined_.append(piece);
    }
    ++pieces_;
  }
  std::string_view result() {
    if (pieces_ <= 1) return first_;
    storage_.push_back(std::move(joined_));
    return storage_.back();
  }

 private:
  std::deque<std::string>& storage_;
  std::string_view first_;
  std::string joined_;
  int pieces_ = 0;
};

// The character data directly inside an element before its first child element.
void add_own_text(pugi::xml_node element, TextJoin& join) {
  // With embedded character data the text before any child sits in the
  // element's own value; what follows a CDATA section is still a child node.
  join.add(element.value());
  for (pugi::xml_node child = element.first_child(); child && is_text_node(child);
       child = child.next_sibling()) {
    join.add(child.value());
  }
}

std::string_view own_text(pugi::xml_node element, std::deque<std::string>& storage) {
  TextJoin join(storage);
  add_own_text(element, join);
  return join.result();
}

// Pre-order successor of node within the subtree of top; the trees may be
// nested arbitrarily deep, so no walk here recurses.
pugi::xml_node next_in_subtree(pugi::xml_node node, pugi::xml_node top) {
  if (pugi::xml_node child = node.first_child()) return child;
  while (node && node != top) {
    if (pugi::xml_node sibling = node.next_sibling()) return sibling;
    node = node.parent();
  }
  return {};
}

// Own texts of every element t below top, in document order, joined.
std::string_view texts_below(pugi::xml_node top, std::deque<std::string>& storage) {
  TextJoin join(storage);
  for (pugi::xml_node node = next_in_subtree(top, top); node; node = next_in_subtree(node, top)) {
    if (is_element(node, "t")) add_own_text(node, join);
  }
  return join.result();
}

std::vector<std::string_view> read_shared_strings(const pugi::xml_document& doc,
                                                  std::deque<std::string>& storage) {
  std::vector<std::string_view> table;
  const pugi::xml_node root = doc.document_element();
  for (pugi::xml_node si = root.first_child(); si; si = si.next_sibling()) {
    // Cells trim their values anyway; trimming each shared string once here is the same.
    if (is_element(si, "si")) table.push_back(trim_view(texts_below(si, storage)));
  }
  return table;
}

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

std::uint32_t cell_column(pugi::xml_node cell) {
  const pugi::xml_attribute r = cell.attribute("r");
  if (!r) return 0;
  const std::int64_t column = col_index(r.value());
  if (column >= static_cast<std::int64_t>(MAX_COLUMNS)) {
    std::string reference = r.value();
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

std::string_view cell_value(pugi::xml_node cell, const std::vector<std::string_view>& shared,
                            std::deque<std::string>& storage) {
  const std::string_view kind = cell.attribute("t").value();
  if (kind == "inlineStr") return trim_view(texts_below(cell, storage));
  std::string_view text;
  for (pugi::xml_node child = cell.first_child(); child; child = child.next_sibling()) {
    if (is_element(child, "v")) {
      text = own_text(child, storage);
      break;
    }
  }
  if (kind == "s") {
    if (auto index = shared_index(text)) return *index < shared.size() ? shared[*index] : "";
  }
  return trim_view(text);
}

// Cells of one row in place: ascending by column, the last cell of a column wins.
void settle_row(std::vector<SheetCell>& cells, std::size_t begin) {
  const auto first = cells.begin() + static_cast<std::ptrdiff_t>(begin);
  const bool ascending = std::adjacent_find(first, cells.end(), [](const auto& a, const auto& b) {
                           return a.column >= b.column;
                         }) == cells.end();
  if (ascending) return;
  std::stable_sort(first, cells.end(),
                   [](const auto& a, const auto& b) { return a.column < b.column; });
  // Keep the last of each run of equal columns.
  auto out = first;
  for (auto it = first; it != cells.end(); ++it) {
    if (std::next(it) != cells.end() && std::next(it)->column == it->column) continue;
    *out++ = *it;
  }
  cells.erase(out, cells.end());
}

}  // namespace

SparseSheet read_xlsx_sheet(std::string_view data) {
  SparseSheet sheet;
  SheetStorage& storage = *sheet.storage;
  Archive archive(data);

  std::vector<std::string_view> shared;
  if (auto index = archive.locate(SHARED_STRINGS)) {
    storage.shared_part = archive.read(*index, SHARED_STRINGS);
    parse_part(storage.shared_doc, storage.shared_part, SHARED_STRINGS);
    shared = read_shared_strings(storage.shared_doc, storage.joined);
  }

  const auto chosen = archive.choose_sheet();
  if (!chosen) throw InputFailure("XLSX 中没有工作表");
  storage.sheet_part = archive.read(chosen->first, chosen->second);
  parse_part(storage.sheet_doc, storage.sheet_part, chosen->second);

  const pugi::xml_node root = storage.sheet_doc.document_element();
  for (pugi::xml_node node = next_in_subtree(root, root); node;
       node = next_in_subtree(node, root)) {
    if (!is_element(node, "row")) continue;
    const pugi::xml_node parent = node.parent();
    if (parent == root || !is_element(parent, "sheetData")) continue;
    const std::size_t begin = sheet.cells.size();
    for (pugi::xml_node cell = node.first_child(); cell; cell = cell.next_sibling()) {
      if (!is_element(cell, "c")) continue;
      const std::uint32_t column = cell_column(cell);
      sheet.cells.push_back({column, cell_value(cell, shared, storage.joined)});
    }
    if (sheet.cells.size() == begin) continue;
    settle_row(sheet.cells, begin);
    sheet.rows.push_back({begin, sheet.cells.size(), sheet.cells.back().column + 1});
  }
  return sheet;
}

}  // namespace roster

SheetMatrix parse_xlsx(std::string_view data) {
  const roster::SparseSheet sheet = roster::read_xlsx_sheet(data);
  std::uint64_t total = 0;
  for (const auto& row : sheet.rows) total += row.width;
  if (total > roster::MAX_DENSE_CELLS) {
    throw InternalFailure("XLSX 工作表太大：补齐空单元格后共有 " + std::to_string(total) +
                          " 个单元格，超过了 " + std::to_string(roster::MAX_DENSE_CELLS) +
                          " 的上限");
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
