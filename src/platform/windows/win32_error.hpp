#pragma once
// Win32 error codes as the causes of platform/file_error.hpp, for the Windows implementations
// (text conversions: platform/windows/utf16.hpp; the system's texts: platform/system_error.hpp).
#include <windows.h>

#include "platform/file_error.hpp"

namespace tavik::platform {

FileError win32_file_error(DWORD error);

}  // namespace tavik::platform
