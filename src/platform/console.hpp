#pragma once
// The process's standard output and error streams. Every call is one write to the stream, so
// that lines from different threads never interleave mid-line; there is no lock of our own.
#include <string_view>

namespace tavik::platform {

enum class StandardStream { output, error };

// Writes the UTF-8 bytes to the stream whole. A console shows them as the characters they are;
// a file or a pipe receives the bytes unchanged. Failures are ignored: a closed console must
// not take the server down.
void write_standard_stream(StandardStream stream, std::string_view utf8);

}  // namespace tavik::platform
