#include <gtest/gtest.h>
#include <windows.h>

#include <system_error>
#include <utility>

#include "common/system_error.hpp"
#include "platform/file_error.hpp"

namespace tavik {
namespace {

std::string reason_for(DWORD error) {
  return file_error_reason(
      platform::file_error_of(std::error_code(static_cast<int>(error), std::system_category())));
}

// The codes Windows reports read as the errno values of the same causes do on
// POSIX systems; a file another program holds open is refused like access.
TEST(FileErrorReason, WindowsCodesGetTheSameWords) {
  const std::pair<DWORD, const char*> plain[] = {
      {ERROR_ACCESS_DENIED, "没有写入权限"},
      {ERROR_NETWORK_ACCESS_DENIED, "没有写入权限"},
      {ERROR_PRIVILEGE_NOT_HELD, "没有写入权限"},
      {ERROR_SHARING_VIOLATION, "文件正被其他程序使用"},
      {ERROR_LOCK_VIOLATION, "文件正被其他程序使用"},
      {ERROR_WRITE_PROTECT, "文件系统是只读的"},
      {ERROR_DISK_FULL, "磁盘空间不足"},
      {ERROR_HANDLE_DISK_FULL, "磁盘空间不足"},
      {1295, "超出磁盘配额"},
      {ERROR_PATH_NOT_FOUND, "文件夹不存在"},
      {ERROR_FILE_NOT_FOUND, "文件夹不存在"},
      {ERROR_INVALID_DRIVE, "文件夹不存在"},
      {ERROR_CRC, "磁盘读写出错"},
      {ERROR_WRITE_FAULT, "磁盘读写出错"},
      {ERROR_READ_FAULT, "磁盘读写出错"},
      {ERROR_GEN_FAILURE, "磁盘读写出错"},
      {ERROR_IO_DEVICE, "磁盘读写出错"},
  };

  for (const auto& [error, words] : plain) EXPECT_EQ(reason_for(error), words) << error;
  // Outside the table: the system's own words, never empty.
  for (const DWORD error : {ERROR_FILE_EXISTS, ERROR_INVALID_NAME, ERROR_BUSY, ERROR_DIRECTORY,
                            ERROR_FILENAME_EXCED_RANGE}) {
    EXPECT_FALSE(reason_for(error).empty()) << error;
    EXPECT_EQ(reason_for(error), platform::error_text(error)) << error;
  }
  // The system's own calls report the same codes.
  EXPECT_EQ(file_error_reason(platform::file_error_of_system(ERROR_DISK_FULL)), "磁盘空间不足");
}

// std::filesystem also reports errno values of the C runtime.
TEST(FileErrorReason, RuntimeErrnoValuesGetTheSameWords) {
  EXPECT_EQ(file_error_reason(
                platform::file_error_of(std::make_error_code(std::errc::permission_denied))),
            "没有写入权限");
  EXPECT_EQ(file_error_reason(platform::file_error_of(
                std::make_error_code(std::errc::no_such_file_or_directory))),
            "文件夹不存在");
}

}  // namespace
}  // namespace tavik
