#include "platform/file_error.hpp"

#include <cerrno>

#include "platform/windows/win32_error.hpp"

namespace tavik::platform {

namespace {

// Not in every SDK's headers.
constexpr DWORD kDiskQuotaExceeded = 1295;

// The C runtime's errno values, for what std::filesystem reports through them.
FileError errno_file_error(int error) {
  FileError result{FileFault::other, std::generic_category().message(error)};
  switch (error) {
    case EACCES:
    case EPERM:
      result.fault = FileFault::no_permission;
      break;
    case EROFS:
      result.fault = FileFault::read_only;
      break;
    case ENOSPC:
      result.fault = FileFault::disk_full;
      break;
    case ENOENT:
      result.fault = FileFault::missing_folder;
      break;
    case EIO:
      result.fault = FileFault::disk_fault;
      break;
    case EISDIR:
      result.fault = FileFault::is_folder;
      break;
    case ENOTDIR:
      result.fault = FileFault::not_folder;
      break;
    case EMFILE:
    case ENFILE:
      result.fault = FileFault::too_many_open_files;
      break;
    case ENAMETOOLONG:
      result.fault = FileFault::name_too_long;
      break;
    case ELOOP:
      result.fault = FileFault::is_link;
      break;
    case EEXIST:
      result.fault = FileFault::already_exists;
      break;
    default:
      break;
  }
  return result;
}

}  // namespace

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size, nullptr, nullptr);
  }
  return result;
}

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), size);
  return result;
}

std::string win32_error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, buffer ? length : 0);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  std::string result =
      text.empty() ? "Windows 错误 " + std::to_string(error) : utf8_from_wide(text);
  if (buffer) ::LocalFree(buffer);
  return result;
}

// The same causes the errno values of a POSIX system give, for the codes Windows reports in
// their place. A file another program holds open (an editor, a virus scanner) is refused as
// access is; the C runtime maps both to EACCES too.
FileError win32_file_error(DWORD error) {
  FileError result{FileFault::other, win32_error_text(error)};
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      result.fault = FileFault::no_permission;
      break;
    case ERROR_WRITE_PROTECT:
      result.fault = FileFault::read_only;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      result.fault = FileFault::disk_full;
      break;
    case kDiskQuotaExceeded:
      result.fault = FileFault::quota_exceeded;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      result.fault = FileFault::missing_folder;
      break;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SECTOR_NOT_FOUND:
      result.fault = FileFault::disk_fault;
      break;
    case ERROR_DIRECTORY:
      result.fault = FileFault::not_folder;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      result.fault = FileFault::too_many_open_files;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      result.fault = FileFault::name_too_long;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      result.fault = FileFault::already_exists;
      break;
    default:
      break;
  }
  return result;
}

// std::filesystem reports Win32 codes in the system category and the C runtime's errno values
// in the generic one.
FileError file_error_of(const std::error_code& error) {
  if (error.category() == std::system_category())
    return win32_file_error(static_cast<DWORD>(error.value()));
  return errno_file_error(error.value());
}

}  // namespace tavik::platform
