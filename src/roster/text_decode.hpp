#pragma once
#include <string>
#include <string_view>

namespace tavik {

// Strict UTF-8 (one BOM removed), strict GB18030, UTF-16, else UTF-8 with replacement.
std::string decode_text_file(std::string_view data);

}  // namespace tavik
