#pragma once
// Decoding of one query-string component (application/x-www-form-urlencoded).
#include <string>
#include <string_view>

namespace tavik {

// "+" means a blank, so it is replaced before the escapes are decoded: "%2B"
// still gives a plus sign. A "%" without two hex digits after it stays as it
// is. The result is bytes, not necessarily UTF-8.
std::string form_decode(std::string_view text);

}  // namespace tavik
