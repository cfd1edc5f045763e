#pragma once
// The operating system's own text for an error number, and the plain words
// for the file errors a user can do something about.
#include <string>

#include "platform/system_error.hpp"

namespace tavik {

// The C runtime's text for an errno value. Thread-safe (unlike strerror):
// connection threads report failures at once.
std::string errno_text(int error);

// Why a file could not be written or removed: no permission, a read-only or
// full disk, a used-up quota, a missing folder or a disk fault in plain
// Chinese; any other error in the system's own text. Callers that know more
// about their operation name further errors before asking here.
std::string file_error_reason(int error);

// The same for a code of the system's own (platform::last_error(): errno on
// POSIX systems, GetLastError() on Windows), for file operations made with the
// system's own calls rather than the C runtime's.
std::string system_file_error_reason(platform::SystemError code);

}  // namespace tavik
