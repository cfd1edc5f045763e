#pragma once
// UTF-8 inside the program, UTF-16 at the Win32 interfaces: the conversions the Windows
// implementations share. Invalid input becomes U+FFFD, as the system's converters do.
#include <string>
#include <string_view>

namespace tavik::platform::windows {

std::wstring utf16_of(std::string_view utf8);
std::string utf8_of(std::wstring_view utf16);

}  // namespace tavik::platform::windows
