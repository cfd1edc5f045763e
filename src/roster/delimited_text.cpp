#include "roster/delimited_text.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "roster/cell_text.hpp"

namespace tavik::roster {

namespace {

// Field counts and visibility of the sample's records under one delimiter,
// read with the sample rules (a quote still open at the end of the sample
// just ends the last record) and always skipping blanks before a quote: a
// field is quoted when its first non-blank character is the quote. Blanks
// are never visible, so skipping them changes no field's visibility.
struct ShapeSink {
  struct Shape {
    std::size_t fields = 0;
    bool visible = false;  // some field holds more than white space
  };

  void field(const FieldSpan& field) {
    visible = visible || has_visible_text(field.inner) || has_visible_text(field.after);
  }
  bool record(std::size_t fields) {
    shapes.push_back({fields, visible});
    visible = false;
    return true;
  }
  void abandon() { visible = false; }

  std::vector<Shape> shapes;
  bool visible = false;
};

std::vector<ShapeSink::Shape> record_shapes(std::string_view s, char delimiter, char quote) {
  Dialect dialect;
  dialect.delimiter = delimiter;
  dialect.quote = quote;
  dialect.doublequote = true;
  dialect.skip_blanks = true;
  DelimitedScanner scanner(dialect, DelimitedScanner::Rules::sample);
  ShapeSink sink;
  scanner.scan(s, true, sink);
  return std::move(sink.shapes);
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
    std::vector<ShapeSink::Shape> shapes = record_shapes(sample, delimiter, quote);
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

Dialect text_dialect(std::string_view text) {
  const std::string_view sample = dialect_sample(text);
  return detect_dialect(sample, sample.size() < text.size()).value_or(Dialect{});
}

std::string refusal_message(Refusal refusal, std::size_t line) {
  switch (refusal) {
    case Refusal::none:
      break;
    case Refusal::open_quote:
      return "文本表格" + line_text(line) + "的引号没有闭合：文件在引号内结束";
    case Refusal::field_size:
      return "文本表格" + line_text(line) + "有一个单元格超过 " +
             std::to_string(MAX_FIELD_BYTES / (1024 * 1024)) + " MiB，拒绝读取";
    case Refusal::columns:
      return "文本表格" + line_text(line) + "的单元格超过 " + std::to_string(MAX_COLUMNS) +
             " 列，拒绝读取";
  }
  return {};
}

std::string DelimitedScanner::failure() const {
  return refusal_message(refusal_, refusal_line_);
}

void RecordCounter::feed(std::string_view text, bool final) {
  scanner_.scan(text, final, sink_);
}

std::size_t find_nul(std::string_view text) {
  const void* found = std::memchr(text.data(), '\0', text.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

void refuse_nul(std::string_view text, std::size_t at) {
  const auto line = static_cast<std::size_t>(std::count(
                        text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
                    1;
  throw InternalFailure(
      "文本表格" + line_text(line) +
      "含有空字符（NUL），不能作为表格读取；UTF-16 编码的文件请带字节顺序标记（BOM）保存");
}

}  // namespace tavik::roster
