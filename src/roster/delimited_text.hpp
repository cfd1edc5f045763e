#pragma once
// Delimited text: dialect detection on a sample and one scanner of records
// over decoded text. The scanner only reads; what becomes of a field (counted,
// unescaped in place, judged for the dialect) is up to the sink it reports to.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "roster/cell_text.hpp"

namespace tavik::roster {

struct Dialect {
  char delimiter = ',';
  char quote = '"';
  bool doublequote = true;   // "" inside a quoted field stands for one "
  bool skip_blanks = false;  // blanks after a delimiter are skipped, so ,  "a" is quoted
};

inline constexpr std::size_t SAMPLE_CHARACTERS = 4096;

// The first SAMPLE_CHARACTERS characters (not bytes) of UTF-8 text.
std::string_view dialect_sample(std::string_view text);

// The delimiter among comma, tab, semicolon and bar that splits the sample's
// records most consistently; nullopt when none of them splits it at all.
// `truncated` says the sample stops before the text does, so its last record
// may be cut short and is not judged.
std::optional<Dialect> detect_dialect(std::string_view sample, bool truncated);

// The dialect of a whole text, judged on its sample; the default one when no
// delimiter splits it.
Dialect text_dialect(std::string_view text);

// One field as it lies in the text. Its text is `inner` with each of its
// `doubled` doubled quotes standing for one, followed by `after`. A quoted
// field's inner part lies between its quotes and `after` is what follows the
// closing quote up to the delimiter or line end; an unquoted field is all inner.
struct FieldSpan {
  std::string_view inner;
  std::string_view after;
  std::size_t doubled = 0;

  std::size_t length() const { return inner.size() - doubled + after.size(); }
};

enum class Refusal { none, open_quote, field_size, columns };

// The message for a refusal at a physical line (counted from 1).
std::string refusal_message(Refusal refusal, std::size_t line);

// Reads records (up to CRLF, LF or a lone CR outside quotes) and hands each
// field and each record's end to a sink:
//   void field(const FieldSpan&);
//   bool record(std::size_t fields);  // false: stop after this record
//   void abandon();                   // the fields since the last record are void
// It refuses, and stops at, a quote left open at the end, a field larger than
// MAX_FIELD_BYTES and a record wider than MAX_COLUMNS, each with its line.
//
// The scan resumes where it stopped, so the text may still be arriving: each
// call sees the text of the call before and more. A record that may not have
// ended within the text so far is abandoned and read again from its start
// later, once much more has come, so a long one costs a few passes at most.
class DelimitedScanner {
 public:
  // Sample rules are dialect detection's: a quote still open at the end just
  // ends the last record, and nothing is refused.
  enum class Rules { table, sample };

  explicit DelimitedScanner(const Dialect& dialect, Rules rules = Rules::table);

  // final says the text is all there is.
  template <typename Sink>
  void scan(std::string_view text, bool final, Sink& sink);

  const Dialect& dialect() const { return dialect_; }
  Refusal refusal() const { return refusal_; }
  // The refusal's message; empty when there is none.
  std::string failure() const;

 private:
  enum class Step { record, stop, incomplete, refused };

  template <typename Sink>
  Step record(const char* s, std::size_t n, bool final, Sink& sink);
  Step refuse(Refusal refusal, std::size_t line) {
    refusal_ = refusal;
    refusal_line_ = line;
    return Step::refused;
  }
  std::size_t find_stop(const char* s, std::size_t p, std::size_t n) const;

  Dialect dialect_;
  bool sample_rules_;
  std::array<bool, 256> stops_{};
  std::size_t pos_ = 0;
  std::size_t line_ = 1;      // physical line of pos_, for messages
  std::size_t retry_at_ = 0;  // a record did not end within this many bytes
  Refusal refusal_ = Refusal::none;
  std::size_t refusal_line_ = 0;
};

// Counts what a table needs of the records beyond the rows it shows, so that
// it can run over an upload while the rest is still arriving: the records
// with visible text, the most fields among them, and the first refusal.
class RecordCounter {
 public:
  explicit RecordCounter(const Dialect& dialect) : scanner_(dialect) {}

  // text is the text so far and grows between calls; final says it is all.
  // Counts the records that end within it (all of them when final).
  void feed(std::string_view text, bool final);

  std::size_t rows() const { return sink_.rows; }
  std::size_t width() const { return sink_.width; }
  std::string failure() const { return scanner_.failure(); }  // empty when none
  const Dialect& dialect() const { return scanner_.dialect(); }

 private:
  struct Sink {
    void field(const FieldSpan& field) {
      visible = visible || has_visible_text(field.inner) || has_visible_text(field.after);
    }
    bool record(std::size_t fields) {
      if (visible) {
        ++rows;
        width = std::max(width, fields);
      }
      visible = false;
      return true;
    }
    void abandon() { visible = false; }

    bool visible = false;  // in the record being read
    std::size_t rows = 0;
    std::size_t width = 0;
  };

  DelimitedScanner scanner_;
  Sink sink_;
};

// Where the first NUL character of the text lies; npos when it holds none.
std::size_t find_nul(std::string_view text);

// Refuses text with a NUL character at `at` (binary data, or UTF-16 without
// a mark that passed as UTF-8).
[[noreturn]] void refuse_nul(std::string_view text, std::size_t at);

// ---- the scanner's loop -------------------------------------------------------

inline DelimitedScanner::DelimitedScanner(const Dialect& dialect, Rules rules)
    : dialect_(dialect), sample_rules_(rules == Rules::sample) {
  stops_[static_cast<unsigned char>(dialect.delimiter)] = true;
  stops_['\n'] = true;
  stops_['\r'] = true;
}

// Position of the next delimiter or line break at or after p, n when none.
// Most fields are a few characters long, so the scan looks at eight bytes at a
// time: a byte equal to one of the three stops becomes zero after the XOR, and
// the lowest zero byte is found exactly (higher ones may be false alarms from
// the borrow, which is why only the lowest counts).
inline std::size_t DelimitedScanner::find_stop(const char* s, std::size_t p, std::size_t n) const {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t delimiter = ones * static_cast<unsigned char>(dialect_.delimiter);
    constexpr std::uint64_t line_feed = ones * '\n';
    constexpr std::uint64_t carriage_return = ones * '\r';
    while (p + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + p, 8);
      const std::uint64_t a = word ^ delimiter;
      const std::uint64_t b = word ^ line_feed;
      const std::uint64_t c = word ^ carriage_return;
      const std::uint64_t zero =
          (((a - ones) & ~a) | ((b - ones) & ~b) | ((c - ones) & ~c)) & highs;
      if (zero != 0) return p + static_cast<std::size_t>(std::countr_zero(zero) / 8);
      p += 8;
    }
  }
  while (p < n && !stops_[static_cast<unsigned char>(s[p])]) ++p;
  return p;
}

template <typename Sink>
void DelimitedScanner::scan(std::string_view text, bool final, Sink& sink) {
  if (refusal_ != Refusal::none || (!final && text.size() < retry_at_)) return;
  while (pos_ < text.size()) {
    switch (record(text.data(), text.size(), final, sink)) {
      case Step::record:
        break;
      case Step::stop:
        return;
      case Step::incomplete:
        sink.abandon();
        retry_at_ = text.size() + std::max<std::size_t>(64 * 1024, text.size() - pos_);
        return;
      case Step::refused:
        sink.abandon();
        return;
    }
  }
}

// One record from pos_, which moves past it only once it has ended.
template <typename Sink>
DelimitedScanner::Step DelimitedScanner::record(const char* s, std::size_t n, bool final,
                                                Sink& sink) {
  const char quote = dialect_.quote;
  std::size_t p = pos_;
  std::size_t line = line_;
  const std::size_t record_line = line;
  std::size_t fields = 0;
  for (;;) {
    if (dialect_.skip_blanks) {
      while (p < n && s[p] == ' ') ++p;
    }
    if (p >= n && !final) return Step::incomplete;
    FieldSpan field;
    if (p < n && s[p] == quote) {
      const std::size_t open_line = line;
      const std::size_t begin = ++p;
      std::size_t close;
      for (;;) {
        const void* found = std::memchr(s + p, quote, n - p);
        if (found == nullptr) {
          if (!final) return Step::incomplete;
          if (!sample_rules_) return refuse(Refusal::open_quote, open_line);
          close = n;
          p = n;
          break;
        }
        const auto q = static_cast<std::size_t>(static_cast<const char*>(found) - s);
        line += static_cast<std::size_t>(std::count(s + p, s + q, '\n'));
        p = q + 1;
        if (p >= n && !final) return Step::incomplete;  // the quote may yet be doubled
        if (dialect_.doublequote && p < n && s[p] == quote) {
          ++field.doubled;
          ++p;
          continue;
        }
        close = q;
        break;
      }
      field.inner = std::string_view(s + begin, close - begin);
      // Text after the closing quote still belongs to the field.
      const std::size_t stop = find_stop(s, p, n);
      if (stop >= n && !final) return Step::incomplete;
      field.after = std::string_view(s + p, stop - p);
      p = stop;
    } else {
      const std::size_t stop = find_stop(s, p, n);
      if (stop >= n && !final) return Step::incomplete;
      field.inner = std::string_view(s + p, stop - p);
      p = stop;
    }
    if (!sample_rules_) {
      if (field.length() > MAX_FIELD_BYTES) return refuse(Refusal::field_size, line);
      if (fields == MAX_COLUMNS) return refuse(Refusal::columns, record_line);
    }
    ++fields;
    sink.field(field);
    if (p < n && s[p] == dialect_.delimiter) {
      ++p;
      continue;
    }
    if (p < n) {
      ++p;
      if (s[p - 1] == '\r') {
        if (p >= n && !final) return Step::incomplete;  // a line feed may follow
        if (p < n && s[p] == '\n') ++p;
      }
      ++line;
    }
    pos_ = p;
    line_ = line;
    return sink.record(fields) ? Step::record : Step::stop;
  }
}

}  // namespace tavik::roster
