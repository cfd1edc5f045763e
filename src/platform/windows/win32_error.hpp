#pragma once
// Helpers the Windows implementations share: Win32 error codes as the causes of
// platform/file_error.hpp, the system's message text in UTF-8, and wide text to UTF-8.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/file_error.hpp"

namespace tavik::platform {

std::string utf8_from_wide(std::wstring_view text);

// FormatMessage's text in the user's language, without the line break it ends with.
std::string win32_error_text(DWORD error);

FileError win32_file_error(DWORD error);

}  // namespace tavik::platform
