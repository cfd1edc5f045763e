#pragma once
// The line ending of text files as the system's own programs write them: "\n" on POSIX
// systems, "\r\n" on Windows.
#include <string_view>

namespace tavik::platform {

std::string_view native_line_ending();

}  // namespace tavik::platform
