#pragma once
// The request target split into its undecoded path and its decoded query.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik {

class QueryMap {
 public:
  void append(std::string name, std::string value);
  // First value of a name; names given only with empty values are never present.
  std::optional<std::string> first(std::string_view name) const;
  // First value of the first of the names that is present.
  std::optional<std::string> first_of(std::initializer_list<std::string_view> names) const;
  const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

struct RequestTarget {
  std::string path;  // exactly as sent: no percent-decoding, no dot-segment removal
  QueryMap query;
};

RequestTarget split_request_target(std::string_view target);

}  // namespace tavik
