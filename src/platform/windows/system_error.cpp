#include "platform/system_error.hpp"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/windows/utf16.hpp"

namespace tavik::platform {

namespace {

// A storage quota used up; mingw-w64's winerror.h lacks the name.
constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED

}  // namespace

SystemError last_error() {
  return ::GetLastError();
}

std::string error_text(SystemError code) {
  // In the user's own language (Chinese on a Chinese Windows); the system allocates the text,
  // so no message is cut short.
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, buffer == nullptr ? 0 : length);
  // The system's texts end in a full stop and CR LF; they go inside a sentence of ours, on one
  // line.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.' || text.back() == L'\u3002'))
    text.remove_suffix(1);
  std::string result = windows::utf8_of(text);
  if (buffer != nullptr) ::LocalFree(buffer);
  if (result.empty()) result = "错误代码 " + std::to_string(code);
  return result;
}

std::string last_error_text() {
  return error_text(last_error());
}

std::string errno_text(int error) {
  // strerror_s writes into our own buffer; the C runtime's texts are ASCII.
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, error) != 0 || buffer[0] == '\0')
    return "错误代码 " + std::to_string(error);
  return buffer;
}

}  // namespace tavik::platform
