#include "common/json.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "common/failure.hpp"
#include "common/text.hpp"

namespace tavik {

std::string json_bytes(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_indented(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Builds an ordered_json document from SAX events so that nesting can be
// bounded and the non-standard number literals can be put back in place.
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  DomBuilder(std::size_t max_depth, std::vector<std::pair<std::size_t, double>> specials)
      : max_depth_(max_depth), specials_(std::move(specials)) {}

  bool null() override {
    const std::size_t index = null_count_++;
    if (next_special_ < specials_.size() && specials_[next_special_].first == index) {
      return put(Json(specials_[next_special_++].second));
    }
    return put(Json(nullptr));
  }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return put(Json(nullptr)); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
      what = what.substr(pos + 2);
    }
    // The reader quotes the bytes it stopped at, which may cut a UTF-8
    // sequence in two; the message goes to the user and must stay text.
    error_ = "JSON 格式错误：" + utf8_replace_invalid(what);
    return false;
  }

  Json root;
  std::string error_;
  bool too_deep = false;

 private:
  bool put(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Json& parent = *stack_.back();
    if (parent.is_object()) {
      parent[key_] = std::move(v);
    } else {
      parent.push_back(std::move(v));
    }
    return true;
  }
  bool open(Json&& container) {
    if (stack_.size() >= max_depth_) {
      too_deep = true;
      return false;
    }
    Json* slot;
    if (stack_.empty()) {
      root = std::move(container);
      slot = &root;
    } else {
      Json& parent = *stack_.back();
      if (parent.is_object()) {
        parent[key_] = std::move(container);
        slot = &parent[key_];
      } else {
        parent.push_back(std::move(container));
        slot = &parent.back();
      }
    }
    stack_.push_back(slot);
    return true;
  }

  std::size_t max_depth_;
  std::vector<std::pair<std::size_t, double>> specials_;
  std::size_t next_special_ = 0;
  std::size_t null_count_ = 0;
  std::vector<Json*> stack_;
  std::string key_;
};

// Replaces NaN, Infinity and -Infinity outside strings by null, and so also
// number literals beyond the double range (the reader refuses those, where a
// device's 1e400 is meant as infinity), recording which null token (by
// position among all null tokens) stood for which value.
std::string replace_nonfinite(std::string_view text,
                              std::vector<std::pair<std::size_t, double>>& specials) {
  std::string out;
  out.reserve(text.size());
  std::size_t nulls = 0;
  bool in_string = false;
  auto is_number_char = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(c);
      continue;
    }
    auto literal = [&](std::string_view word, double value) {
      if (text.substr(i, word.size()) != word) return false;
      specials.emplace_back(nulls++, value);
      out += "null";
      i += word.size() - 1;
      return true;
    };
    if (c == 'n' && text.substr(i, 4) == "null") {
      ++nulls;
      out += "null";
      i += 3;
      continue;
    }
    if (literal("NaN", std::numeric_limits<double>::quiet_NaN()) ||
        literal("Infinity", std::numeric_limits<double>::infinity()) ||
        literal("-Infinity", -std::numeric_limits<double>::infinity())) {
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      while (end < text.size() && is_number_char(text[end])) ++end;
      const std::string token(text.substr(i, end - i));
      const double value = std::strtod(token.c_str(), nullptr);
      if (std::isinf(value)) {
        specials.emplace_back(nulls++, value);
        out += "null";
      } else {
        out += token;
      }
      i = end - 1;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

Json parse_json_text(std::string_view text, const JsonReadOptions& options) {
  // The library skips a byte-order mark silently; JSON text must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw InputFailure("JSON 格式错误：内容以字节顺序标记（BOM）开头");
  }
  std::vector<std::pair<std::size_t, double>> specials;
  std::string replaced;
  if (options.allow_nonfinite) {
    replaced = replace_nonfinite(text, specials);
    text = replaced;
  }
  DomBuilder builder(options.max_depth, std::move(specials));
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  if (!ok) {
    if (builder.too_deep) {
      throw InputFailure("JSON 嵌套层数超过 " + std::to_string(options.max_depth) + " 层");
    }
    throw InputFailure(builder.error_.empty() ? std::string("JSON 格式错误") : builder.error_);
  }
  return std::move(builder.root);
}

Json overlay(Json a, const Json& b) {
  if (!a.is_object()) a = Json::object();
  if (b.is_object()) {
    for (auto it = b.begin(); it != b.end(); ++it) a[it.key()] = it.value();
  }
  return a;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string format_double(double value) { return Json(value).dump(); }

}  // namespace tavik
