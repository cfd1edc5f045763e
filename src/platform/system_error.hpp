#pragma once
// The system's own words for its error codes (platform/file_error.hpp sorts the file errors
// among them into causes). Two kinds of code meet here: errno of the C runtime (set by
// the C and POSIX functions on every system) and the system's own code of its last failure
// (errno again on POSIX systems, GetLastError() on Windows).
#include <string>

namespace tavik::platform {

// The system's own code of the calling thread's last failure.
using SystemError = unsigned long;
SystemError last_error();

// The system's own text for a code of its own, as UTF-8 without a trailing line break.
// Thread-safe, like everything here: connection threads report failures at once.
std::string error_text(SystemError code);
// error_text(last_error()).
std::string last_error_text();

// The C runtime's text for an errno value.
std::string errno_text(int error);

}  // namespace tavik::platform
