/*
 * Splits a request target into its path, left undecoded, and a decoded query. split_request_target
 * feeds each name and value to QueryMap::append, which groups values by name in order of first
 * appearance; first and first_of then return the earliest value.
 */
#include "server/request_target.hpp"

#include "common/form_decoding.hpp"
#include "common/text.hpp"

namespace tavik {

namespace {

// Query names and values are text: bytes that are not UTF-8 are replaced.
std::string decode_component(std::string_view text) {
  // Decoding comes first, since the decoded bytes are what must be valid UTF-8.
  return utf8_replace_invalid(form_decode(text));
}

}  // namespace

void QueryMap::append(std::string name, std::string value) {
  for (auto& [existing, values] : entries_) {
    if (existing == name) {
      values.push_back(std::move(value));
      return;
    }
  }
  // For "a=1&b=2&a=3" the entries are a with 1 and 3, then b with 2.
  entries_.emplace_back(std::move(name), std::vector<std::string>{std::move(value)});
}

std::optional<std::string> QueryMap::first(std::string_view name) const {
  for (const auto& [existing, values] : entries_) {
    if (existing == name && !values.empty()) return values.front();
  }
  return std::nullopt;
}

std::optional<std::string> QueryMap::first_of(std::initializer_list<std::string_view> names) const {
  // The order of names decides, not the order in the query.
  for (std::string_view name : names) {
    if (auto value = first(name)) return value;
  }
  return std::nullopt;
}

RequestTarget split_request_target(std::string_view target) {
  // Cut before looking for '?', so a question mark inside the fragment starts no query.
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
    // "a=" is dropped like a missing name, so append never receives an empty raw value.
    if (value.empty()) continue;
    // Decoded only after splitting, so an escaped '&' or '=' stays part of its text.
    result.query.append(decode_component(piece.substr(0, eq)), decode_component(value));
  }
  return result;
}

}  // namespace tavik
