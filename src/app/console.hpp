#pragma once
// Console output shared by all threads. Each line goes out in a single write so
// that lines from different connection threads never interleave mid-line.
#include <string_view>

namespace tavik {

// Writes text and a line feed to standard output.
void console_line(std::string_view text);

// Writes text and a line feed to the error stream.
void error_line(std::string_view text);

}  // namespace tavik
