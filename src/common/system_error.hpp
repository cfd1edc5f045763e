#pragma once
// The operating system's own text for an error number.
#include <string>

namespace tavik {

// Thread-safe (unlike strerror): connection threads report failures at once.
std::string errno_text(int error);

}  // namespace tavik
