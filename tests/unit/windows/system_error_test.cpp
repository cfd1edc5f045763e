#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/system_error.hpp"

namespace tavik {
namespace {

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
