#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "common/system_error.hpp"

namespace tavik {
namespace {

// Every file operation shows these words; errors outside the table keep the
// system's text, since only some callers have better words for them.
TEST(FileErrorReason, PlainWordsOnlyForTheSharedErrors) {
  const std::pair<int, const char*> plain[] = {
      {EACCES, "没有写入权限"}, {EPERM, "没有写入权限"},  {EROFS, "文件系统是只读的"},
      {ENOSPC, "磁盘空间不足"}, {EDQUOT, "超出磁盘配额"}, {ENOENT, "文件夹不存在"},
      {EIO, "磁盘读写出错"},
  };
  for (const auto& [error, words] : plain) EXPECT_EQ(file_error_reason(error), words) << error;
  for (const int error : {EISDIR, ENOTDIR, EMFILE, ENFILE, ENAMETOOLONG, ELOOP, EEXIST, EBUSY})
    EXPECT_EQ(file_error_reason(error), errno_text(error)) << error;
}

// On POSIX systems the system's own code is errno: both readings agree.
TEST(FileErrorReason, SystemCodesAreErrnoValues) {
  for (const int error : {EACCES, EROFS, ENOSPC, EDQUOT, ENOENT, EIO, EISDIR, EBUSY}) {
    EXPECT_EQ(system_file_error_reason(static_cast<platform::SystemError>(error)),
              file_error_reason(error))
        << error;
    EXPECT_EQ(platform::error_text(static_cast<platform::SystemError>(error)), errno_text(error));
  }
  errno = ENOSPC;
  EXPECT_EQ(platform::last_error(), static_cast<platform::SystemError>(ENOSPC));
}

}  // namespace
}  // namespace tavik
