#pragma once
// The cause of a failed system call, from its errno value.
#include "platform/file_error.hpp"

namespace tavik::platform {

FileError errno_file_error(int error);

}  // namespace tavik::platform
