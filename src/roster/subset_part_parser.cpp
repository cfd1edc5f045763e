#include "roster/subset_part_parser.hpp"

#include <cstring>
#include <string_view>

namespace tavik::roster {

namespace {

// Bytes held back between blocks before the part goes to expat, which
// streams long text and holds long markup within its own limit.
constexpr std::size_t MAX_CARRY_BYTES = 1024 * 1024;

// The position of the last '<' in the n bytes at p, or npos. Markup is dense in a sheet part,
// so the search usually ends within a few bytes; a long text run (up to the carry limit) is
// skipped 32 bytes at a time, in a loop the compiler turns into vector compares, so it costs
// about what the C library's memrchr would (a byte-by-byte search is some fifteen times
// slower there).
std::size_t last_open_bracket(const char* p, std::size_t n) {
  constexpr std::size_t kStride = 32;
  while (n >= kStride) {
    const char* chunk = p + n - kStride;
    unsigned char any = 0;
    for (std::size_t i = 0; i < kStride; ++i) any |= static_cast<unsigned char>(chunk[i] == '<');
    if (any != 0) break;
    n -= kStride;
  }
  while (n > 0) {
    if (p[--n] == '<') return n;
  }
  return std::string_view::npos;
}

}  // namespace

char* SubsetPartParser::buffer(std::size_t n) {
  if (capacity_ < carried_ + n) {
    // Not zero-filled: the inflater writes every byte the scanner reads. The
    // slack keeps the usual short carry from needing a new buffer each block.
    const std::size_t capacity = carried_ + n + n / 2;
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (carried_ > 0) std::memcpy(grown.get(), buffer_.get(), carried_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  return buffer_.get() + carried_;
}

bool SubsetPartParser::parse(std::size_t n, bool final) {
  const std::size_t total = carried_ + n;
  if (!started_ && total > 0) {
    started_ = true;
    if (std::string_view(xml_part_encoding({buffer_.get(), total})) != "UTF-8")
      throw XmlSubsetDeclined{};
  }
  // Up to the last '<', unless the part ends here: what follows it may be an unfinished tag.
  std::size_t piece = total;
  if (!final) {
    const std::size_t last = last_open_bracket(buffer_.get(), total);
    piece = last == std::string_view::npos ? 0 : last;
  }
  if (!scanner_.scan({buffer_.get(), piece})) throw XmlSubsetDeclined{};
  if (final && !scanner_.finish()) throw XmlSubsetDeclined{};
  carried_ = total - piece;
  if (carried_ > MAX_CARRY_BYTES) throw XmlSubsetDeclined{};
  if (carried_ > 0 && piece > 0) std::memmove(buffer_.get(), buffer_.get() + piece, carried_);
  pending_ = carried_;
  return true;
}

}  // namespace tavik::roster
