#include "platform/system_error.hpp"

#include <cerrno>
#include <system_error>

namespace tavik::platform {

SystemError last_error() {
  return static_cast<SystemError>(errno);
}

std::string error_text(SystemError code) {
  return errno_text(static_cast<int>(code));
}

std::string last_error_text() {
  return error_text(last_error());
}

std::string errno_text(int error) {
  return std::system_category().message(error);
}

FileProblem errno_file_problem(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return FileProblem::no_permission;
    case EROFS:
      return FileProblem::read_only;
    case ENOSPC:
      return FileProblem::disk_full;
    case EDQUOT:
      return FileProblem::quota_exceeded;
    case ENOENT:
      return FileProblem::missing_folder;
    case EIO:
      return FileProblem::disk_fault;
    default:
      return FileProblem::other;
  }
}

FileProblem file_problem(SystemError code) {
  return errno_file_problem(static_cast<int>(code));
}

}  // namespace tavik::platform
