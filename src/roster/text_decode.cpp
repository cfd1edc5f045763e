// The encodings a name list arrives in: UTF-8, GB18030 or UTF-16, tried in
// that order; whatever fails all three is read as UTF-8 with replacement.
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "roster/text_decode.hpp"

namespace tavik {

namespace {

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

Converter open_strict(const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(charset, &status));
  if (U_FAILURE(status)) return nullptr;
  // ICU substitutes by default; a strict decode must stop at the first bad sequence.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// The whole input in the charset, converted to UTF-8; nullopt at the first
// invalid or unmapped sequence, or a sequence cut off at the end.
// ---- GB18030 ----------------------------------------------------------------
// Name lists in GB18030 are ASCII and two-byte sequences almost throughout.
// Those are decoded through a table that ICU's own converter fills once; the
// rest (four-byte sequences, anything invalid) goes to the converter one
// sequence at a time. The encoding has no state between sequences, so the
// verdict and the text are the converter's.

class Gb18030Table {
 public:
  Gb18030Table() {
    Converter converter = open_strict("gb18030");
    if (!converter) return;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char out[8];
        char* target = out;
        const char* source = bytes;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter.get());
        UChar units[4];
        UChar* unit = units;
        ucnv_toUnicode(converter.get(), &unit, units + 4, &source, bytes + 2, nullptr, true,
                       &status);
        if (U_FAILURE(status) || source != bytes + 2 || unit - units != 1) continue;
        const UChar c = units[0];
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x80) {
          *target++ = static_cast<char>(c);
        } else if (c < 0x800) {
          *target++ = static_cast<char>(0xC0 | (c >> 6));
          *target++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
          *target++ = static_cast<char>(0xE0 | (c >> 12));
          *target++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          *target++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        Entry& entry =
            entries_[index(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail))];
        entry.length = static_cast<std::uint8_t>(target - out);
        std::memcpy(entry.bytes, out, entry.length);
      }
    }
    ready_ = true;
  }

  struct Entry {
    std::uint8_t length = 0;  // 0: not a two-byte sequence the table knows
    char bytes[3] = {};
  };

  bool ready() const { return ready_; }
  const Entry& at(unsigned char lead, unsigned char trail) const {
    return entries_[index(lead, trail)];
  }

 private:
  static std::size_t index(unsigned char lead, unsigned char trail) {
    return static_cast<std::size_t>(lead - 0x81) * 256 + trail;
  }
  std::vector<Entry> entries_ = std::vector<Entry>(126 * 256);
  bool ready_ = false;
};

// One pass over GB18030 text at in: without out it only checks the text and
// counts the UTF-8 bytes it gives; with out it writes them there as well. out
// may be the start of the buffer the text lies in, as long as every byte read
// lies at least half the bytes read so far plus 16 ahead of out (see
// decode_non_utf8_in_place): two bytes give at most three, four at most four,
// so what is written never reaches what is still to be read.
// A two-byte sequence the table does not know might give four bytes; where the
// text would then outgrow that bound, *in_place is set false. Two copies of
// the loop, one that writes and one that does not, keep both tight.
template <bool kWrite>
std::optional<std::size_t> gb18030_pass(const unsigned char* in, std::size_t n, char* out,
                                        bool* in_place = nullptr) {
  static const Gb18030Table table;
  if (!table.ready()) return std::nullopt;
  Converter converter = open_strict("gb18030");
  Converter to = open_strict("UTF-8");
  if (!converter || !to) return std::nullopt;
  std::size_t written = 0;
  char scratch[16];
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII (digits, punctuation, Latin names) go eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      if constexpr (kWrite) std::memcpy(out + written, &word, 8);
      written += 8;
      i += 8;
    }
    if (i == n) break;
    const unsigned char c = in[i];
    if (c < 0x80) {
      if constexpr (kWrite) out[written] = static_cast<char>(c);
      ++written;
      ++i;
      continue;
    }
    if (i + 1 < n && c >= 0x81 && c <= 0xFE) {
      const Gb18030Table::Entry& entry = table.at(c, in[i + 1]);
      if (entry.length != 0) {
        if constexpr (kWrite) std::memcpy(out + written, entry.bytes, 3);
        written += entry.length;
        i += 2;
        continue;
      }
    }
    // One sequence for the converter: four bytes where the second is a
    // digit, else what is left of a two-byte sequence or a single byte.
    std::size_t length = 1;
    if (c >= 0x81 && c <= 0xFE && i + 1 < n) {
      length = in[i + 1] >= 0x30 && in[i + 1] <= 0x39 ? std::min<std::size_t>(4, n - i) : 2;
    }
    const char* source = reinterpret_cast<const char*>(in + i);
    char* target = scratch;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(to.get(), converter.get(), &target, scratch + sizeof scratch, &source,
                   source + length, nullptr, nullptr, nullptr, nullptr, true, true, &status);
    if (U_FAILURE(status) || source != reinterpret_cast<const char*>(in + i + length)) {
      return std::nullopt;
    }
    const auto produced = static_cast<std::size_t>(target - scratch);
    if constexpr (kWrite) std::memcpy(out + written, scratch, produced);
    written += produced;
    i += length;
    if (in_place != nullptr && written > i + i / 2 + 8) *in_place = false;
  }
  return written;
}

// ---- UTF-16 ------------------------------------------------------------------

// The same kind of pass for UTF-16, written out directly a code unit at a time;
// an unpaired surrogate fails, as it does in ICU's strict converter.
std::optional<std::size_t> utf16_pass(const unsigned char* in, std::size_t n, bool big_endian,
                                      char* out) {
  const std::size_t units = n / 2;
  const auto unit = [&](std::size_t k) -> std::uint32_t {
    const unsigned char a = in[2 * k];
    const unsigned char b = in[2 * k + 1];
    return big_endian ? (static_cast<std::uint32_t>(a) << 8 | b)
                      : (static_cast<std::uint32_t>(b) << 8 | a);
  };
  std::size_t written = 0;
  const auto put = [&](std::uint32_t byte) {
    if (out != nullptr) out[written] = static_cast<char>(byte);
    ++written;
  };
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t c = unit(k);
    if (c < 0x80) {
      put(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c >= 0xDC00 || k + 1 == units) return std::nullopt;
      const std::uint32_t low = unit(k + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++k;
    }
    if (c < 0x800) {
      put(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
    }
    put(0x80 | (c & 0x3F));
  }
  return written;
}

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Moves the n bytes at the start of text to its end, so that a decoder can
// write its UTF-8 from the start of the same buffer; returns where they lie.
const unsigned char* move_to_end(PooledBuffer& text, std::size_t n) {
  const std::size_t offset = text.capacity() - n;
  std::memmove(text.data() + offset, text.data(), n);
  return reinterpret_cast<const unsigned char*>(text.data() + offset);
}

}  // namespace

std::size_t room_for_decoding(std::size_t n) {
  return n + n / 2 + 16;
}

void decode_non_utf8_in_place(PooledBuffer& text) {
  const std::size_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Each decoder first only checks the text, which must stay whole for the
  // next one to try, then writes over it.
  if (text.capacity() >= room_for_decoding(n)) {
    bool in_place = true;
    if (const auto size = gb18030_pass<false>(bytes, n, nullptr, &in_place)) {
      if (in_place) {
        gb18030_pass<true>(move_to_end(text, n), n, text.data());
        text.set_size(*size);
      } else {
        PooledBuffer out(*size);
        gb18030_pass<true>(bytes, n, out.data());
        out.set_size(*size);
        text = std::move(out);
      }
      return;
    }
    std::string_view view = text.view();
    if (view.size() % 2 == 0) {
      bool big_endian = false;
      std::size_t skip = 0;
      if (view.starts_with("\xFF\xFE")) {
        skip = 2;
      } else if (view.starts_with("\xFE\xFF")) {
        big_endian = true;
        skip = 2;
      }
      if (const auto size = utf16_pass(bytes + skip, n - skip, big_endian, nullptr)) {
        utf16_pass(move_to_end(text, n) + skip, n - skip, big_endian, text.data());
        text.set_size(*size);
        return;
      }
    }
  }
  // Replacement characters may triple the text: a buffer of its own.
  const std::string replaced = utf8_replace_invalid(text.view());
  PooledBuffer out(replaced.size());
  std::memcpy(out.data(), replaced.data(), replaced.size());
  out.set_size(replaced.size());
  text = std::move(out);
}

std::string decode_text_file(std::string_view data) {
  if (is_valid_utf8(data)) {
    if (data.starts_with(UTF8_BOM)) data.remove_prefix(UTF8_BOM.size());
    return std::string(data);
  }
  PooledBuffer text(room_for_decoding(data.size()));
  std::memcpy(text.data(), data.data(), data.size());
  text.set_size(data.size());
  decode_non_utf8_in_place(text);
  return std::string(text.view());
}

}  // namespace tavik
