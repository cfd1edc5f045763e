#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/system_error.hpp"

namespace tavik {
namespace {

// The Win32 file errors a user can do something about get the same words as their POSIX
// counterparts; everything else keeps the system's own text.
TEST(FileErrorReason, Win32FileErrorsGetThePlainWords) {
  const std::pair<DWORD, const char*> plain[] = {
      {ERROR_ACCESS_DENIED, "没有写入权限"},
      {ERROR_NETWORK_ACCESS_DENIED, "没有写入权限"},
      {ERROR_PRIVILEGE_NOT_HELD, "没有写入权限"},
      {ERROR_WRITE_PROTECT, "文件系统是只读的"},
      {ERROR_DISK_FULL, "磁盘空间不足"},
      {ERROR_HANDLE_DISK_FULL, "磁盘空间不足"},
      {1295 /* ERROR_DISK_QUOTA_EXCEEDED */, "超出磁盘配额"},
      {ERROR_PATH_NOT_FOUND, "文件夹不存在"},
      {ERROR_FILE_NOT_FOUND, "文件夹不存在"},
      {ERROR_INVALID_DRIVE, "文件夹不存在"},
      {ERROR_CRC, "磁盘读写出错"},
      {ERROR_WRITE_FAULT, "磁盘读写出错"},
      {ERROR_READ_FAULT, "磁盘读写出错"},
      {ERROR_GEN_FAILURE, "磁盘读写出错"},
      {ERROR_IO_DEVICE, "磁盘读写出错"},
  };
  for (const auto& [code, words] : plain) EXPECT_EQ(system_file_error_reason(code), words) << code;
  for (const DWORD code : {ERROR_SHARING_VIOLATION, ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS,
                           ERROR_DIRECTORY, ERROR_FILENAME_EXCED_RANGE, ERROR_TOO_MANY_OPEN_FILES})
    EXPECT_EQ(system_file_error_reason(code), platform::error_text(code)) << code;
}

// The C runtime's errno values read as on POSIX systems (the runtime has no EDQUOT).
TEST(FileErrorReason, CRuntimeErrnoValues) {
  const std::pair<int, const char*> plain[] = {
      {EACCES, "没有写入权限"}, {EPERM, "没有写入权限"},  {EROFS, "文件系统是只读的"},
      {ENOSPC, "磁盘空间不足"}, {ENOENT, "文件夹不存在"}, {EIO, "磁盘读写出错"},
  };
  for (const auto& [error, words] : plain) EXPECT_EQ(file_error_reason(error), words) << error;
  for (const int error : {EISDIR, ENOTDIR, EMFILE, EEXIST, EBUSY}) {
    EXPECT_EQ(file_error_reason(error), errno_text(error)) << error;
    EXPECT_EQ(errno_text(error), std::strerror(error)) << error;
  }
}

// The system's text goes into a message line: UTF-8, no trailing CR LF or blank.
TEST(ErrorText, SystemTextWithoutLineBreak) {
  const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                         WSAEADDRINUSE};
  for (const DWORD code : codes) {
    const std::string text = platform::error_text(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code << ": " << text;
    EXPECT_NE(text.back(), ' ') << code;
    const std::wstring wide(
        static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                       static_cast<int>(text.size()), nullptr, 0)),
        L'\0');
    EXPECT_FALSE(wide.empty()) << code << " is not UTF-8";
  }
  EXPECT_EQ(platform::error_text(0x2fffffffu), "错误代码 805306367");

  ::SetLastError(ERROR_DISK_FULL);
  EXPECT_EQ(platform::last_error(), static_cast<platform::SystemError>(ERROR_DISK_FULL));
  ::SetLastError(ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(platform::last_error_text(), platform::error_text(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace tavik
