#pragma once
// The cause of a failed system call, from its errno value (EDQUOT included).
#include "platform/file_error.hpp"

namespace tavik::platform {

FileError posix_file_error(int error);

}  // namespace tavik::platform
