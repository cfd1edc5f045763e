#include "platform/errno_file_error.hpp"

#include <cerrno>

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

}  // namespace tavik::platform
