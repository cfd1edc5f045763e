#include "common/device_id.hpp"

#include "common/ascii.hpp"

namespace tavik {

// DEVICE_RE is a fixed prefix and twelve hex digits; checked directly because
// std::regex with icase is slow and trips GCC 12's warnings under sanitizers.
bool matches_device_id(std::string_view text) {
  std::size_t prefix = 0;
  if (starts_with_ignoring_case(text, "TXVA7-")) {
    prefix = 6;
  } else if (starts_with_ignoring_case(text, "RQ-MWPS4-")) {
    prefix = 9;
  } else {
    return false;
  }
  if (text.size() != prefix + 12) return false;
  for (std::size_t i = prefix; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace tavik
