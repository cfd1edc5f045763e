#include "server/request_target.hpp"

#include "common/text.hpp"

namespace tavik {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" means a blank in form encoding, so it is replaced before the escapes are
// decoded: "%2B" still gives a plus sign. A "%" without two hex digits stays.
std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return utf8_replace_invalid(out);
}

}  // namespace

void QueryMap::append(std::string name, std::string value) {
  for (auto& [existing, values] : entries_) {
    if (existing == name) {
      values.push_back(std::move(value));
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::vector<std::string>{std::move(value)});
}

std::optional<std::string> QueryMap::first(std::string_view name) const {
  for (const auto& [existing, values] : entries_) {
    if (existing == name && !values.empty()) return values.front();
  }
  return std::nullopt;
}

std::optional<std::string> QueryMap::first_of(std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names) {
    if (auto value = first(name)) return value;
  }
  return std::nullopt;
}

RequestTarget split_request_target(std::string_view target) {
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) {
    target = target.substr(0, hash);
  }
  RequestTarget result;
  const std::size_t question = target.find('?');
  result.path = std::string(target.substr(0, question));
  if (question == std::string_view::npos) return result;

  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;  // also drops empty pieces
    const std::string_view value = piece.substr(eq + 1);
    if (value.empty()) continue;
    result.query.append(decode_component(piece.substr(0, eq)), decode_component(value));
  }
  return result;
}

}  // namespace tavik
