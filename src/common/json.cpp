/*
 * Reads, writes and looks up JSON values that keep their key order. Parsing feeds the library's
 * SAX events to DomBuilder, which builds the tree itself so that it can stop at the depth, member
 * and value limits. Non-finite numbers travel around the library: replace_nonfinite swaps them for
 * null and lists their positions, and DomBuilder puts the doubles back as those nulls arrive.
 * json_indented does the reverse with marker strings that are turned into bare words once the text
 * is written.
 */
#include "common/json.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/failure.hpp"
#include "common/text.hpp"

namespace tavik {

std::string json_bytes(const Json& value) {
  // Invalid UTF-8 in a string is written as the replacement character; the library's default
  // handler would throw instead.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

bool has_nonfinite(const Json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const Json& item : value) {
      if (has_nonfinite(item)) return true;
    }
  }
  return false;
}

// Stand-ins for the three words while the document is written: texts no
// registry holds (checked before use) that the writer puts in quotes.
constexpr std::string_view kNanMark = "\x01NaN\x01";
constexpr std::string_view kInfinityMark = "\x01Infinity\x01";
constexpr std::string_view kMinusInfinityMark = "\x01-Infinity\x01";

// Searches keys as well as values, because the later replacement works on the finished text and
// would turn a genuine string equal to a marker into a bare word.
bool holds_mark(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text == kNanMark || text == kInfinityMark || text == kMinusInfinityMark;
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (holds_mark(Json(it.key())) || holds_mark(it.value())) return true;
    }
  }
  if (value.is_array()) {
    for (const Json& item : value) {
      if (holds_mark(item)) return true;
    }
  }
  return false;
}

// Changes the tree in place, which is why json_indented hands it a copy.
void mark_nonfinite(Json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) {
      value = std::string(kNanMark);
    } else if (std::isinf(number)) {
      value = std::string(number > 0 ? kInfinityMark : kMinusInfinityMark);
    }
    return;
  }
  if (value.is_structured()) {
    for (Json& item : value) mark_nonfinite(item);
  }
}

void replace_all(std::string& text, const std::string& from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string json_indented(const Json& value) {
  // The copy is made only when a non-finite number is present. If the document already holds a
  // marker text, the plain dump is used, and the library writes non-finite numbers as null.
  if (!has_nonfinite(value) || holds_mark(value)) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
  }
  Json marked = value;
  mark_nonfinite(marked);
  std::string text = marked.dump(2, ' ', false, Json::error_handler_t::replace);
  // The search text is the marker as the writer puts it out, quotes and escaped control characters
  // included, so the quotes disappear with it and a bare NaN is left.
  replace_all(text, Json(std::string(kNanMark)).dump(), "NaN");
  replace_all(text, Json(std::string(kInfinityMark)).dump(), "Infinity");
  replace_all(text, Json(std::string(kMinusInfinityMark)).dump(), "-Infinity");
  return text;
}

namespace {

// Builds an ordered_json document from SAX events so that nesting can be
// bounded and the non-standard number literals can be put back in place.
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  DomBuilder(const JsonReadOptions& options, std::vector<std::pair<std::size_t, double>> specials)
      : max_depth_(options.max_depth),
        max_members_(options.max_object_members),
        max_values_(options.max_values),
        specials_(std::move(specials)) {}

  bool null() override {
    // Null tokens are numbered from 0 in text order, and specials_ is sorted the same way, so one
    // forward cursor is enough. For [null, NaN] the parser sees two nulls; the second has index 1
    // and matches the entry (1, NaN).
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
    // Repeated keys count too, so the limit bounds the keys read, not just the members kept.
    // Returning false ends the parse without a parse_error call; the flag is what tells
    // parse_json_text the reason.
    if (++stack_.back().members > max_members_) {
      too_many_members = true;
      return false;
    }
    // Held until the value's event arrives. add_member uses it up when a container opens, before
    // the keys nested inside overwrite it.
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
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto pos = what.find("] ");
        what.starts_with("[json.exception") && pos != std::string::npos) {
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
  bool too_many_members = false;
  bool too_many_values = false;

 private:
  // An object or array being filled, with the positions of an object's keys
  // once it has grown past a few members.
  struct Open {
    // Points into the tree under root. It stays valid because only the innermost open container
    // grows; its parents gain no members that could move it until it has closed.
    Json* value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    std::size_t members = 0;  // keys seen, repeated ones included
  };

  bool count_value() {
    if (++values_ <= max_values_) return true;
    too_many_values = true;
    return false;
  }

  // Objects keep their members in insertion order, and finding a key in them
  // walks the members: filling a large object by key would cost time
  // quadratic in its size. Small objects are walked; larger ones get an index.
  static constexpr std::size_t kIndexFrom = 16;

  Json& add_member(Open& open, Json&& v) {
    // The ordered map is a vector of pairs underneath. Working on that vector gives access by
    // position and appends without the map's own walk over the keys.
    auto& members = static_cast<Json::object_t::Container&>(open.value->get_ref<Json::object_t&>());
    if (!open.index) {
      for (auto& member : members) {
        // Overwriting in place gives a repeated key its first position and last value:
        // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
        if (member.first == key_) return member.second = std::move(v);
      }
      // Reached only for a key the walk did not find, so the index is built when the seventeenth
      // distinct key arrives and first takes in the sixteen members already there.
      if (members.size() >= kIndexFrom) {
        open.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t i = 0; i < members.size(); ++i) open.index->emplace(members[i].first, i);
      }
    } else if (const auto it = open.index->find(key_); it != open.index->end()) {
      return members[it->second].second = std::move(v);
    }
    // The position is the one the member is about to take. This must precede the next line, which
    // moves key_ away.
    if (open.index) open.index->emplace(key_, members.size());
    members.emplace_back(std::move(key_), std::move(v));
    return members.back().second;
  }

  bool put(Json&& v) {
    if (!count_value()) return false;
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Open& parent = stack_.back();
    if (parent.value->is_object()) {
      add_member(parent, std::move(v));
    } else {
      parent.value->push_back(std::move(v));
    }
    return true;
  }
  bool open(Json&& container) {
    // The stack holds one entry per open container: with a limit of 64 the 65th nested container
    // is refused, while plain values inside the 64th still fit.
    if (stack_.size() >= max_depth_) {
      too_deep = true;
      return false;
    }
    if (!count_value()) return false;
    Json* slot;
    if (stack_.empty()) {
      root = std::move(container);
      slot = &root;
    } else {
      Open& parent = stack_.back();
      if (parent.value->is_object()) {
        slot = &add_member(parent, std::move(container));
      } else {
        parent.value->push_back(std::move(container));
        slot = &parent.value->back();
      }
    }
    stack_.push_back(Open{slot, nullptr, 0});
    return true;
  }

  std::size_t max_depth_;
  std::size_t max_members_;
  std::size_t max_values_;
  std::size_t values_ = 0;
  std::vector<std::pair<std::size_t, double>> specials_;
  std::size_t next_special_ = 0;
  std::size_t null_count_ = 0;
  std::vector<Open> stack_;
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
      // An escape is copied as a pair, so the quote in \" does not end the string and words inside
      // strings stay untouched.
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
      // Leaves i on the word's last character; the loop's own step then moves past it.
      i += word.size() - 1;
      return true;
    };
    // Genuine nulls are counted as well, or the recorded positions of later replacements would no
    // longer match the count kept by DomBuilder.
    if (c == 'n' && text.substr(i, 4) == "null") {
      ++nulls;
      out += "null";
      i += 3;
      continue;
    }
    // Tried before the number branch, which would otherwise take the minus sign of -Infinity as
    // the start of a number.
    if (literal("NaN", std::numeric_limits<double>::quiet_NaN()) ||
        literal("Infinity", std::numeric_limits<double>::infinity()) ||
        literal("-Infinity", -std::numeric_limits<double>::infinity())) {
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      while (end < text.size() && is_number_char(text[end])) ++end;
      // The whole run is taken so that strtod sees the exponent: 1e400 overflows to infinity and
      // becomes null, while 1.50 is copied digit for digit and left to the parser to judge.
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
    // From here text views the local string, which therefore has to live until the parse has
    // ended.
    text = replaced;
  }
  DomBuilder builder(options, std::move(specials));
  const bool ok =
      Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  if (!ok) {
    // The limit flags come first because a stop made by the builder itself leaves error_ empty.
    if (builder.too_deep) {
      throw InputFailure("JSON 嵌套层数超过 " + std::to_string(options.max_depth) + " 层");
    }
    if (builder.too_many_members) {
      throw InputFailure("JSON 内容过于复杂：一个对象最多只能有 " +
                         std::to_string(options.max_object_members) + " 个成员");
    }
    if (builder.too_many_values) {
      throw InputFailure("JSON 内容过于复杂：最多只能有 " + std::to_string(options.max_values) +
                         " 个值");
    }
    throw InputFailure(builder.error_.empty() ? std::string("JSON 格式错误") : builder.error_);
  }
  return std::move(builder.root);
}

Json overlay(Json a, const Json& b) {
  // The result is an object whatever comes in: a non-object A counts as empty and a non-object B
  // adds nothing. A null in B still overwrites A's member.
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
  // The pointer leads into the caller's object and is valid only as long as that member stays in
  // place.
  return &*it;
}

std::string format_double(double value) {
  return Json(value).dump();
}

}  // namespace tavik
