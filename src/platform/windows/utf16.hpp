#pragma once
// UTF-8 inside the program, UTF-16 at the Win32 interfaces: the conversions the Windows
// implementations share. Invalid input becomes U+FFFD, as the system's converters do.
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform::windows {

std::wstring utf16_of(std::string_view utf8);
// nullopt for text that is not UTF-8 (a name from outside that must not be read as another).
std::optional<std::wstring> strict_utf16_of(std::string_view utf8);
std::string utf8_of(std::wstring_view utf16);

}  // namespace tavik::platform::windows
