#pragma once
// Helpers the Windows implementations share: Win32 error codes as the causes of
// platform/file_error.hpp, the system's message text in UTF-8, and UTF-8 to and from the
// UTF-16 of the wide calls.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_error.hpp"

namespace tavik::platform {

std::string utf8_from_wide(std::wstring_view text);
// nullopt for text that is not UTF-8.
std::optional<std::wstring> wide_from_utf8(std::string_view text);

// FormatMessage's text in the user's language, without the line break it ends with.
std::string win32_error_text(DWORD error);

FileError win32_file_error(DWORD error);

}  // namespace tavik::platform
