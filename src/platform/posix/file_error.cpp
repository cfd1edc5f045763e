#include "platform/file_error.hpp"

#include <cerrno>

#include "platform/posix/errno_file_error.hpp"

namespace tavik::platform {

FileError errno_file_error(int error) {
  FileError result{FileFault::other, errno_text(error)};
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
    case EDQUOT:
      result.fault = FileFault::quota_exceeded;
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

// std::filesystem reports the errno value itself here.
FileError file_error_of(const std::error_code& error) {
  return errno_file_error(error.value());
}

// The system's own code is errno.
FileError file_error_of_system(SystemError code) {
  return errno_file_error(static_cast<int>(code));
}

}  // namespace tavik::platform
