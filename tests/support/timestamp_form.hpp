#pragma once
// The shape of the local times the server writes into records and replies,
// for tests that cannot know the exact second.
#include <cctype>
#include <string>

#include "common/json.hpp"

namespace tavik::testing {

// A string of the form 2026-03-01T09:05:00.
inline bool is_timestamp(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                        : text[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace tavik::testing
