// The encodings a name list arrives in besides UTF-8: GB18030 or UTF-16,
// tried in that order; whatever fails both is read as UTF-8 with replacement.
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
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

// How far a pass over a text came: bytes read, UTF-8 bytes written.
struct Progress {
  std::size_t read = 0;
  std::size_t written = 0;
};

// One pass over GB18030 text at in, from `from` on: without writing (kWrite
// false) it only checks the text and counts the UTF-8 bytes it gives; writing,
// it puts them at out as well. nullopt: the text is not GB18030.
//
// out may lie in the same buffer before in. The bytes written may then reach
// at most `limit` bytes beyond out, plus the bytes read so far when the limit
// follows the reading (in lies `limit` bytes after out, and what has been
// read may be written over). A writing pass stops there, early, at a sequence
// boundary; a checking pass sets *fits false if a writing pass would stop.
template <bool kWrite>
std::optional<Progress> gb18030_pass(const unsigned char* in, std::size_t n, Progress from,
                                     char* out, std::size_t limit, bool limit_follows_read,
                                     bool* fits) {
  static const Gb18030Table table;
  if (!table.ready()) return std::nullopt;
  Converter converter = open_strict("gb18030");
  Converter to = open_strict("UTF-8");
  if (!converter || !to) return std::nullopt;
  std::size_t written = from.written;
  char scratch[16];
  std::size_t i = from.read;
  // Eight bytes may be written at once, and no sequence gives more.
  const auto room_left = [&] {
    const bool room = written + 8 <= limit + (limit_follows_read ? i : 0);
    if constexpr (kWrite) return room;
    if (!room && fits != nullptr) *fits = false;
    return true;
  };
  while (i < n) {
    if (!room_left()) return Progress{i, written};
    if (in[i] < 0x80) {
      // A run of ASCII (digits, punctuation, Latin names), eight bytes at a time.
      while (i + 8 <= n && room_left()) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        if ((word & 0x8080808080808080ull) != 0) break;
        if constexpr (kWrite) std::memcpy(out + written, &word, 8);
        written += 8;
        i += 8;
      }
      while (i < n && in[i] < 0x80 && room_left()) {
        if constexpr (kWrite) out[written] = static_cast<char>(in[i]);
        ++written;
        ++i;
      }
      continue;
    }
    // A run of two-byte sequences (a name, a title): the common case.
    const std::size_t run_start = i;
    while (i + 1 < n && in[i] >= 0x81 && in[i] <= 0xFE && room_left()) {
      const Gb18030Table::Entry& entry = table.at(in[i], in[i + 1]);
      if (entry.length == 0) break;
      if constexpr (kWrite) std::memcpy(out + written, entry.bytes, 3);
      written += entry.length;
      i += 2;
    }
    if (i != run_start) continue;
    // One sequence for the converter: four bytes where the second is a
    // digit, else what is left of a two-byte sequence or a single byte.
    const unsigned char c = in[i];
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
  }
  return Progress{i, written};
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

}  // namespace

// The text and three quarters of it again: for a list of Chinese names (a
// third longer as UTF-8) the first half or more is decoded before the text
// without any check, and only the rest is checked before it is written over.
// More room would check less but keep more memory resident.
std::size_t room_for_decoding(std::size_t n) {
  return n + n / 4 * 3 + 16;
}

// The text is moved to the end of its buffer and decoded towards the start.
// While the UTF-8 fills the room before the text, nothing is lost if the text
// turns out not to be GB18030; from where it would begin to cover the text,
// the rest is checked first, so that a text that fails is still whole for
// the next decoder to try.
void decode_non_utf8_in_place(PooledBuffer& text) {
  const std::size_t n = text.size();
  if (text.capacity() < room_for_decoding(n)) {
    PooledBuffer roomy(room_for_decoding(n));
    std::memcpy(roomy.data(), text.data(), n);
    roomy.set_size(n);
    text = std::move(roomy);
  }
  const std::size_t offset = text.capacity() - n;
  std::memmove(text.data() + offset, text.data(), n);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data() + offset);
  const std::string_view original(text.data() + offset, n);
  constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1) / 2;
  auto done = gb18030_pass<true>(in, n, {}, text.data(), offset, false, nullptr);
  if (done && done->read < n) {
    bool fits = true;
    if (const auto whole = gb18030_pass<false>(in, n, *done, nullptr, offset, true, &fits)) {
      if (fits) {
        done = gb18030_pass<true>(in, n, *done, text.data(), offset, true, nullptr);
      } else {
        // Some sequence grows more than half again (none does in the tables
        // this was written for): a buffer of its own.
        PooledBuffer out(whole->written);
        gb18030_pass<true>(in, n, {}, out.data(), kNoLimit, false, nullptr);
        out.set_size(whole->written);
        text = std::move(out);
        return;
      }
    } else {
      done.reset();
    }
  }
  if (done) {
    text.set_size(done->written);
    return;
  }
  if (n % 2 == 0) {
    bool big_endian = false;
    std::size_t skip = 0;
    if (original.starts_with("\xFF\xFE")) {
      skip = 2;
    } else if (original.starts_with("\xFE\xFF")) {
      big_endian = true;
      skip = 2;
    }
    if (const auto size = utf16_pass(in + skip, n - skip, big_endian, nullptr)) {
      utf16_pass(in + skip, n - skip, big_endian, text.data());
      text.set_size(*size);
      return;
    }
  }
  // Replacement characters may triple the text: a buffer of its own.
  const std::string replaced = utf8_replace_invalid(original);
  PooledBuffer out(replaced.size());
  std::memcpy(out.data(), replaced.data(), replaced.size());
  out.set_size(replaced.size());
  text = std::move(out);
}

}  // namespace tavik
