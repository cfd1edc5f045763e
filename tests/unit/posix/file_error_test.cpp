#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/system_error.hpp"
#include "platform/file_error.hpp"

namespace tavik {
namespace {

std::string reason_for(int error) {
  return file_error_reason(
      platform::file_error_of(std::error_code(error, std::generic_category())));
}

// Every file operation shows these words; errors outside the table keep the
// system's text, since only some callers have better words for them.
TEST(FileErrorReason, PlainWordsOnlyForTheSharedErrors) {
  const std::pair<int, const char*> plain[] = {
      {EACCES, "没有写入权限"}, {EPERM, "没有写入权限"},  {EROFS, "文件系统是只读的"},
      {ENOSPC, "磁盘空间不足"}, {EDQUOT, "超出磁盘配额"}, {ENOENT, "文件夹不存在"},
      {EIO, "磁盘读写出错"},
  };
  for (const auto& [error, words] : plain) EXPECT_EQ(reason_for(error), words) << error;
  for (const int error : {EISDIR, ENOTDIR, EMFILE, ENFILE, ENAMETOOLONG, ELOOP, EEXIST, EBUSY})
    EXPECT_EQ(reason_for(error), errno_text(error)) << error;
}

}  // namespace
}  // namespace tavik
