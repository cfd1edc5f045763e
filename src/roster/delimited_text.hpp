#pragma once
// Delimited text: dialect detection on a sample and a record reader over the
// whole decoded text. Fields are views into that text; quoted fields are
// unescaped in place, which never needs more room than the quoted form.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

class RecordReader {
 public:
  // The text is modified in place while quoted fields are unescaped.
  RecordReader(std::span<char> text, const Dialect& dialect);

  // Reads the next record (up to CRLF, LF or a lone CR outside quotes) into
  // fields, as views into the text. False at the end of the text. Throws
  // InternalFailure for what it refuses: a quote left open at the end, a
  // field larger than MAX_FIELD_BYTES, a record wider than MAX_COLUMNS.
  bool next(std::vector<std::string_view>& fields);

 private:
  void check_field(std::size_t length) const;

  std::span<char> text_;
  Dialect dialect_;
  std::array<bool, 256> stops_{};
  std::size_t pos_ = 0;
  std::size_t line_ = 1;  // physical line of pos_, for messages
};

// Counts what a table needs of the records beyond the rows it shows, reading
// the text as RecordReader does but without changing it, so that it can run
// over an upload while the rest is still arriving: the records with visible
// text, the most fields among them, and the first refusal RecordReader
// would throw, kept as its message.
class RecordCounter {
 public:
  explicit RecordCounter(const Dialect& dialect);

  // text is the text so far and grows between calls; final says it is all.
  // Counts the records that end within it (all of them when final).
  void feed(std::string_view text, bool final);

  std::size_t rows() const { return rows_; }
  std::size_t width() const { return width_; }
  const std::string& failure() const { return failure_; }  // empty when none
  const Dialect& dialect() const { return dialect_; }

 private:
  // One record from pos_; false when it may not have ended within n bytes.
  bool record(const char* s, std::size_t n, bool final);

  Dialect dialect_;
  std::array<bool, 256> stops_{};
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t rows_ = 0;
  std::size_t width_ = 0;
  std::size_t retry_at_ = 0;  // a record did not end within this many bytes
  std::string failure_;
};

// Refuses text with a NUL character (binary data, or UTF-16 without a mark
// that passed as UTF-8).
void refuse_nul(std::string_view text);

}  // namespace tavik::roster
