#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "common/system_error.hpp"

namespace tavik {
namespace {

// On POSIX systems the system's own code is errno: both readings agree.
TEST(FileErrorReason, SystemCodesAreErrnoValues) {
  for (const int error : {EACCES, EROFS, ENOSPC, EDQUOT, ENOENT, EIO, EISDIR, EBUSY}) {
    const platform::FileError by_system =
        platform::file_error_of_system(static_cast<platform::SystemError>(error));
    const platform::FileError by_errno =
        platform::file_error_of(std::error_code(error, std::generic_category()));
    EXPECT_EQ(by_system.fault, by_errno.fault) << error;
    EXPECT_EQ(file_error_reason(by_system), file_error_reason(by_errno)) << error;
    EXPECT_EQ(platform::error_text(static_cast<platform::SystemError>(error)), errno_text(error));
  }
  errno = ENOSPC;
  EXPECT_EQ(platform::last_error(), static_cast<platform::SystemError>(ENOSPC));
}

}  // namespace
}  // namespace tavik
