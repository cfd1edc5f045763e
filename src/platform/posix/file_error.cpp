#include "platform/file_error.hpp"

#include <cerrno>

#include "platform/errno_file_error.hpp"
#include "platform/posix/errno_file_error.hpp"

namespace tavik::platform {

// A used-up quota has an errno value of its own only here.
FileError posix_file_error(int error) {
  if (error == EDQUOT) return {FileFault::quota_exceeded, errno_text(error)};
  return errno_file_error(error);
}

// std::filesystem reports the errno value itself here.
FileError file_error_of(const std::error_code& error) {
  return posix_file_error(error.value());
}

// The system's own code is errno.
FileError file_error_of_system(SystemError code) {
  return posix_file_error(static_cast<int>(code));
}

}  // namespace tavik::platform
