#pragma once
// The cause of a failure that the C runtime reported through errno. Every system's C runtime
// sets errno (std::filesystem reports through it too), so one mapping serves both sides; a
// system adds the values only it has (EDQUOT on POSIX systems) before asking here.
#include "platform/file_error.hpp"

namespace tavik::platform {

FileError errno_file_error(int error);

}  // namespace tavik::platform
