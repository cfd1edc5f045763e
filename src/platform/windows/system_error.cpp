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
  // The system's texts end in CR LF, which would break the line they are put into.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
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

FileProblem errno_file_problem(int error) {
  // The C runtime has no EDQUOT: a full quota reaches errno as ENOSPC.
  switch (error) {
    case EACCES:
    case EPERM:
      return FileProblem::no_permission;
    case EROFS:
      return FileProblem::read_only;
    case ENOSPC:
      return FileProblem::disk_full;
    case ENOENT:
      return FileProblem::missing_folder;
    case EIO:
      return FileProblem::disk_fault;
    default:
      return FileProblem::other;
  }
}

FileProblem file_problem(SystemError code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return FileProblem::no_permission;
    case ERROR_WRITE_PROTECT:
      return FileProblem::read_only;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FileProblem::disk_full;
    case kDiskQuotaExceeded:
      return FileProblem::quota_exceeded;
    // The C runtime reads both as ENOENT, which the POSIX side shows as a missing folder too.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return FileProblem::missing_folder;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return FileProblem::disk_fault;
    default:
      return FileProblem::other;
  }
}

}  // namespace tavik::platform
