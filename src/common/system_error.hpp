#pragma once
// The operating system's own text for an error number, and the plain words
// for the file errors a user can do something about.
#include <string>

#include "platform/file_error.hpp"
#include "platform/system_error.hpp"

namespace tavik {

// Thread-safe (unlike strerror): connection threads report failures at once.
std::string errno_text(int error);

// Why a file could not be written or removed: no permission, a read-only or
// full disk, a used-up quota, a missing folder or a disk fault in plain
// Chinese; any other error in the system's own text. Callers that know more
// about their operation name further causes before asking here.
std::string file_error_reason(const platform::FileError& error);

}  // namespace tavik
