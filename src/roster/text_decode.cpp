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
std::optional<std::string> convert_strict(const char* charset, std::string_view bytes) {
  Converter from = open_strict(charset);
  Converter to = open_strict("UTF-8");
  if (!from || !to) return std::nullopt;
  // Neither GB18030 nor UTF-16 grows by more than half when written as UTF-8.
  std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source,
                 bytes.data() + bytes.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                 &status);
  if (U_FAILURE(status) || source != bytes.data() + bytes.size()) return std::nullopt;
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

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

std::optional<std::string> decode_gb18030(std::string_view bytes) {
  static const Gb18030Table table;
  if (!table.ready()) return convert_strict("gb18030", bytes);
  Converter converter = open_strict("gb18030");
  Converter to = open_strict("UTF-8");
  if (!converter || !to) return std::nullopt;
  // Two bytes never give more than three, four never more than four.
  std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
  char* w = out.data();
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 < n && c >= 0x81 && c <= 0xFE) {
      const Gb18030Table::Entry& entry = table.at(c, s[i + 1]);
      if (entry.length != 0) {
        std::memcpy(w, entry.bytes, 3);
        w += entry.length;
        i += 2;
        continue;
      }
    }
    // One sequence for the converter: four bytes where the second is a
    // digit, else what is left of a two-byte sequence or a single byte.
    std::size_t length = 1;
    if (c >= 0x81 && c <= 0xFE && i + 1 < n) {
      length = s[i + 1] >= 0x30 && s[i + 1] <= 0x39 ? std::min<std::size_t>(4, n - i) : 2;
    }
    const char* source = bytes.data() + i;
    char* target = w;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(to.get(), converter.get(), &target, out.data() + out.size(), &source,
                   source + length, nullptr, nullptr, nullptr, nullptr, true, true, &status);
    if (U_FAILURE(status) || source != bytes.data() + i + length) return std::nullopt;
    w = target;
    i += length;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

// ---- UTF-16 ------------------------------------------------------------------

// Written out directly, a code unit at a time into UTF-8; an unpaired
// surrogate fails, as it does in ICU's strict converter.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t k) -> std::uint32_t {
    const unsigned char a = s[2 * k];
    const unsigned char b = s[2 * k + 1];
    return big_endian ? (static_cast<std::uint32_t>(a) << 8 | b)
                      : (static_cast<std::uint32_t>(b) << 8 | a);
  };
  std::string out(units * 3 + 16, '\0');
  char* w = out.data();
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t c = unit(k);
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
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
      *w++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *w++ = static_cast<char>(0xE0 | (c >> 12));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *w++ = static_cast<char>(0xF0 | (c >> 18));
      *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

std::optional<std::string> decode_utf16(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  bool big_endian = false;
  if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    big_endian = true;
    bytes.remove_prefix(2);
  }
  return utf16_to_utf8(bytes, big_endian);
}

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

}  // namespace

std::string decode_text_file(std::string_view data) {
  if (is_valid_utf8(data)) {
    if (data.starts_with(UTF8_BOM)) data.remove_prefix(UTF8_BOM.size());
    return std::string(data);
  }
  if (auto text = decode_gb18030(data)) return std::move(*text);
  if (auto text = decode_utf16(data)) return std::move(*text);
  return utf8_replace_invalid(data);
}

}  // namespace tavik
