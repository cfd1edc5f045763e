#include "registry/document_file.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/failure.hpp"
#include "common/text.hpp"

namespace tavik {

namespace {

// Counts the members of every open object and all values; stops the parse
// at the first object that grows past its limit, or the first value past
// the total.
class ValueCounter : public nlohmann::json_sax<Json> {
 public:
  ValueCounter(std::size_t max_members, std::size_t max_values)
      : max_members_(max_members), max_values_(max_values) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    members_.push_back(0);
    return value();
  }
  bool key(string_t&) override {
    if (++members_.back() > max_members_) {
      too_many_members = true;
      return false;
    }
    return true;
  }
  bool end_object() override {
    members_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    members_.push_back(0);
    return value();
  }
  bool end_array() override {
    members_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool too_many_members = false;
  bool too_many_values = false;

 private:
  bool value() {
    if (++values_ > max_values_) {
      too_many_values = true;
      return false;
    }
    return true;
  }

  std::size_t max_members_;
  std::size_t max_values_;
  std::size_t values_ = 0;
  std::vector<std::size_t> members_;
};

}  // namespace

void check_value_counts(std::string_view text, std::size_t max_members, std::size_t max_values) {
  ValueCounter counter(max_members, max_values);
  Json::sax_parse(text.begin(), text.end(), &counter, Json::input_format_t::json, true);
  if (counter.too_many_members) {
    throw InputFailure("JSON 对象的成员过多：一个对象最多 " + std::to_string(max_members) +
                       " 个成员");
  }
  if (counter.too_many_values) {
    throw InputFailure("JSON 内容过多：最多 " + std::to_string(max_values) + " 个值");
  }
}

Json parse_document(std::string_view text) {
  if (!is_valid_utf8(text)) throw InputFailure("内容不是有效的 UTF-8 文本");
  check_value_counts(text, MAX_DOCUMENT_MEMBERS, MAX_DOCUMENT_VALUES);
  return parse_json_text(text, {.allow_nonfinite = false, .max_depth = MAX_DOCUMENT_DEPTH});
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string size_text(std::size_t bytes) {
  // Rounded up, so that a size just over a limit never reads as the limit itself.
  char text[32];
  if (bytes >= 1024 * 1024) {
    const double tenths = std::ceil(static_cast<double>(bytes) * 10.0 / (1024.0 * 1024.0));
    std::snprintf(text, sizeof text, std::fmod(tenths, 10.0) == 0.0 ? "%.0f MiB" : "%.1f MiB",
                  tenths / 10.0);
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.0f KiB", std::ceil(static_cast<double>(bytes) / 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%zu bytes", bytes);
  }
  return text;
}

}  // namespace tavik
