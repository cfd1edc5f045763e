#include "platform/file_error.hpp"

#include <cerrno>

#include "platform/errno_file_error.hpp"
#include "platform/windows/win32_error.hpp"

namespace tavik::platform {

namespace {

// Not in every SDK's headers.
constexpr DWORD kDiskQuotaExceeded = 1295;

}  // namespace

// The same causes the errno values of a POSIX system give, for the codes Windows reports in
// their place. A file another program holds open (an editor, a virus scanner) has words of its
// own: the user can close that program, which no change of permissions would help with.
FileError win32_file_error(DWORD error) {
  FileError result{FileFault::other, error_text(error)};
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      result.fault = FileFault::no_permission;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      result.fault = FileFault::in_use;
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
    case ERROR_SEEK:
    case ERROR_GEN_FAILURE:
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
FileError file_error_of_system(SystemError code) {
  return win32_file_error(static_cast<DWORD>(code));
}

FileError file_error_of(const std::error_code& error) {
  if (error.category() == std::system_category())
    return win32_file_error(static_cast<DWORD>(error.value()));
  return errno_file_error(error.value());
}

}  // namespace tavik::platform
