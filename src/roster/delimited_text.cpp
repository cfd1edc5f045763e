#include "roster/delimited_text.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>

#include "common/failure.hpp"
#include "roster/cell_text.hpp"

namespace tavik::roster {

namespace {

bool is_line_end(char c) {
  return c == '\n' || c == '\r';
}

struct RecordShape {
  std::size_t fields = 0;
  bool visible = false;  // some field holds more than white space
};

// Field counts of the sample's records under one delimiter, quotes respected
// (a field is quoted when its first non-blank character is the quote). A
// quote still open at the end of the sample just ends the last record.
std::vector<RecordShape> record_shapes(std::string_view s, char delimiter, char quote) {
  std::vector<RecordShape> shapes;
  const std::size_t n = s.size();
  std::size_t pos = 0;
  while (pos < n) {
    RecordShape shape;
    for (;;) {
      std::size_t p = pos;
      while (p < n && s[p] == ' ') ++p;
      if (p < n && s[p] == quote) {
        const std::size_t content = ++p;
        std::size_t close = n;
        while (p < n) {
          const std::size_t q = s.find(quote, p);
          if (q == std::string_view::npos) {
            p = n;
            break;
          }
          if (q + 1 < n && s[q + 1] == quote) {
            p = q + 2;
            continue;
          }
          close = q;
          p = q + 1;
          break;
        }
        shape.visible = shape.visible || has_visible_text(s.substr(content, close - content));
      }
      const std::size_t rest = p;
      while (p < n && s[p] != delimiter && !is_line_end(s[p])) ++p;
      shape.visible = shape.visible || has_visible_text(s.substr(rest, p - rest));
      ++shape.fields;
      pos = p;
      if (pos < n && s[pos] == delimiter) {
        ++pos;
        continue;
      }
      if (pos < n) {
        if (s[pos] == '\r' && pos + 1 < n && s[pos + 1] == '\n') ++pos;
        ++pos;
      }
      break;
    }
    shapes.push_back(shape);
  }
  return shapes;
}

// A delimiter followed by blanks and then a quote: the writer padded after
// delimiters, and the quote must still open a quoted field.
bool blanks_before_quotes(std::string_view s, char delimiter, char quote) {
  for (std::size_t p = s.find(delimiter); p != std::string_view::npos;
       p = s.find(delimiter, p + 1)) {
    std::size_t q = p + 1;
    while (q < s.size() && s[q] == ' ') ++q;
    if (q > p + 1 && q < s.size() && s[q] == quote) return true;
  }
  return false;
}

std::string line_text(std::size_t line) {
  return "第 " + std::to_string(line) + " 行";
}

std::string open_quote_message(std::size_t line) {
  return "文本表格" + line_text(line) + "的引号没有闭合：文件在引号内结束";
}

std::string field_size_message(std::size_t line) {
  return "文本表格" + line_text(line) + "有一个单元格超过 " +
         std::to_string(MAX_FIELD_BYTES / (1024 * 1024)) + " MiB，拒绝读取";
}

std::string columns_message(std::size_t line) {
  return "文本表格" + line_text(line) + "的单元格超过 " + std::to_string(MAX_COLUMNS) +
         " 列，拒绝读取";
}

std::array<bool, 256> stop_table(char delimiter) {
  std::array<bool, 256> stops{};
  stops[static_cast<unsigned char>(delimiter)] = true;
  stops['\n'] = true;
  stops['\r'] = true;
  return stops;
}

// Position of the next delimiter or line break at or after p, n when none.
// Most fields are a few characters long, so the scan looks at eight bytes at a
// time: a byte equal to one of the three stops becomes zero after the XOR, and
// the lowest zero byte is found exactly (higher ones may be false alarms from
// the borrow, which is why only the lowest counts).
std::size_t find_stop(const char* s, std::size_t p, std::size_t n, char delimiter_char,
                      const std::array<bool, 256>& stops) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t delimiter = ones * static_cast<unsigned char>(delimiter_char);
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
  while (p < n && !stops[static_cast<unsigned char>(s[p])]) ++p;
  return p;
}

}  // namespace

std::string_view dialect_sample(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte but a continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (characters == SAMPLE_CHARACTERS) return text.substr(0, i);
      ++characters;
    }
  }
  return text;
}

std::optional<Dialect> detect_dialect(std::string_view sample, bool truncated) {
  // Order of preference when two delimiters split the sample equally well:
  // commas turn up in ordinary text far more often than the other three.
  constexpr char candidates[] = {'\t', ';', '|', ','};
  const char quote = '"';
  struct Score {
    std::size_t agreeing = 0;  // records with the most common field count
    std::size_t fields = 0;    // that field count
    char delimiter = ',';
  };
  std::optional<Score> best;
  for (char delimiter : candidates) {
    std::vector<RecordShape> shapes = record_shapes(sample, delimiter, quote);
    if (truncated && shapes.size() > 1) shapes.pop_back();
    // The most common field count among the records that the delimiter splits,
    // the larger count on a tie; blank records say nothing.
    std::map<std::size_t, std::size_t> frequency;
    for (const auto& shape : shapes) {
      if (shape.visible && shape.fields > 1) ++frequency[shape.fields];
    }
    if (frequency.empty()) continue;
    Score score{0, 0, delimiter};
    for (const auto& [fields, count] : frequency) {
      if (count >= score.agreeing) score = {count, fields, delimiter};
    }
    if (!best || score.agreeing > best->agreeing ||
        (score.agreeing == best->agreeing && score.fields > best->fields)) {
      best = score;
    }
  }
  if (!best) return std::nullopt;
  Dialect dialect;
  dialect.delimiter = best->delimiter;
  dialect.quote = quote;
  dialect.doublequote = true;
  dialect.skip_blanks = blanks_before_quotes(sample, best->delimiter, quote);
  return dialect;
}

RecordReader::RecordReader(std::span<char> text, const Dialect& dialect)
    : text_(text), dialect_(dialect), stops_(stop_table(dialect.delimiter)) {}

void RecordReader::check_field(std::size_t length) const {
  if (length > MAX_FIELD_BYTES) throw InternalFailure(field_size_message(line_));
}

bool RecordReader::next(std::vector<std::string_view>& fields) {
  fields.clear();
  const std::size_t n = text_.size();
  if (pos_ >= n) return false;
  char* s = text_.data();
  const char quote = dialect_.quote;
  const std::size_t record_line = line_;
  for (;;) {
    std::size_t p = pos_;
    if (dialect_.skip_blanks) {
      while (p < n && s[p] == ' ') ++p;
    }
    std::size_t begin = p;
    std::size_t end;
    if (p < n && s[p] == quote) {
      const std::size_t open_line = line_;
      begin = ++p;
      std::size_t w = p;
      for (;;) {
        const void* found = std::memchr(s + p, quote, n - p);
        if (found == nullptr) throw InternalFailure(open_quote_message(open_line));
        const auto q = static_cast<std::size_t>(static_cast<const char*>(found) - s);
        line_ += static_cast<std::size_t>(std::count(s + p, s + q, '\n'));
        if (w != p) std::memmove(s + w, s + p, q - p);
        w += q - p;
        p = q + 1;
        if (dialect_.doublequote && p < n && s[p] == quote) {
          s[w++] = quote;
          ++p;
          continue;
        }
        break;
      }
      // Text after the closing quote still belongs to the field.
      const std::size_t stop = find_stop(s, p, n, dialect_.delimiter, stops_);
      if (w != p) std::memmove(s + w, s + p, stop - p);
      w += stop - p;
      p = stop;
      end = w;
    } else {
      p = find_stop(s, p, n, dialect_.delimiter, stops_);
      end = p;
    }
    check_field(end - begin);
    if (fields.size() == MAX_COLUMNS) {
      throw InternalFailure(columns_message(record_line));
    }
    fields.emplace_back(s + begin, end - begin);
    pos_ = p;
    if (p >= n) return true;
    if (s[p] == dialect_.delimiter) {
      ++pos_;
      continue;
    }
    ++pos_;
    if (s[p] == '\r' && pos_ < n && s[pos_] == '\n') ++pos_;
    ++line_;
    return true;
  }
}

RecordCounter::RecordCounter(const Dialect& dialect)
    : dialect_(dialect), stops_(stop_table(dialect.delimiter)) {}

void RecordCounter::feed(std::string_view text, bool final) {
  // A record that did not end within the text is read again from its start
  // only once much more has come, so a long one costs a few passes at most.
  if (!failure_.empty() || (!final && text.size() < retry_at_)) return;
  while (pos_ < text.size()) {
    if (!record(text.data(), text.size(), final)) {
      retry_at_ = text.size() + std::max<std::size_t>(64 * 1024, text.size() - pos_);
      return;
    }
    if (!failure_.empty()) return;
  }
}

// RecordReader::next, reading only: the same fields, lines and refusals.
bool RecordCounter::record(const char* s, std::size_t n, bool final) {
  const char quote = dialect_.quote;
  std::size_t p = pos_;
  std::size_t line = line_;
  const std::size_t record_line = line;
  std::size_t fields = 0;
  bool visible = false;
  for (;;) {
    if (dialect_.skip_blanks) {
      while (p < n && s[p] == ' ') ++p;
    }
    if (p >= n && !final) return false;
    std::size_t length;
    if (p < n && s[p] == quote) {
      const std::size_t open_line = line;
      ++p;
      length = 0;
      for (;;) {
        const void* found = std::memchr(s + p, quote, n - p);
        if (found == nullptr) {
          if (!final) return false;
          failure_ = open_quote_message(open_line);
          return true;
        }
        const auto q = static_cast<std::size_t>(static_cast<const char*>(found) - s);
        line += static_cast<std::size_t>(std::count(s + p, s + q, '\n'));
        visible = visible || has_visible_text(std::string_view(s + p, q - p));
        length += q - p;
        p = q + 1;
        if (p >= n && !final) return false;  // the quote may yet be doubled
        if (dialect_.doublequote && p < n && s[p] == quote) {
          ++length;
          visible = true;
          ++p;
          continue;
        }
        break;
      }
      const std::size_t stop = find_stop(s, p, n, dialect_.delimiter, stops_);
      if (stop >= n && !final) return false;
      visible = visible || has_visible_text(std::string_view(s + p, stop - p));
      length += stop - p;
      p = stop;
    } else {
      const std::size_t stop = find_stop(s, p, n, dialect_.delimiter, stops_);
      if (stop >= n && !final) return false;
      visible = visible || has_visible_text(std::string_view(s + p, stop - p));
      length = stop - p;
      p = stop;
    }
    if (length > MAX_FIELD_BYTES) {
      failure_ = field_size_message(line);
      return true;
    }
    if (fields == MAX_COLUMNS) {
      failure_ = columns_message(record_line);
      return true;
    }
    ++fields;
    if (p < n && s[p] == dialect_.delimiter) {
      ++p;
      continue;
    }
    if (p < n) {
      ++p;
      if (s[p - 1] == '\r') {
        if (p >= n && !final) return false;  // a line feed may follow
        if (p < n && s[p] == '\n') ++p;
      }
      ++line;
    }
    pos_ = p;
    line_ = line;
    if (visible) {
      ++rows_;
      width_ = std::max(width_, fields);
    }
    return true;
  }
}

void refuse_nul(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return;
  const auto line = static_cast<std::size_t>(std::count(
                        text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
                    1;
  throw InternalFailure(
      "文本表格" + line_text(line) +
      "含有空字符（NUL），不能作为表格读取；UTF-16 编码的文件请带字节顺序标记（BOM）保存");
}

}  // namespace tavik::roster
