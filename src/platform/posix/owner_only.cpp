#include "platform/owner_only.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavik::platform {

namespace {

std::error_code last_error_code() {
  return {errno, std::system_category()};
}

}  // namespace

std::error_code restrict_to_user(const std::filesystem::path& path, EntryKind kind) {
  const bool folder = kind == EntryKind::kFolder;
  // Changing the mode through the descriptor of what was opened, with O_NOFOLLOW, so that a
  // link put at the name can never hand the change (or the key) to what it points to.
  // O_NONBLOCK: a pipe planted at the name must not hang the open.
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return last_error_code();
  struct stat info {};
  std::error_code error;
  if (::fstat(fd, &info) != 0)
    error = last_error_code();
  else if (!folder && !S_ISREG(info.st_mode))
    error = {S_ISDIR(info.st_mode) ? EISDIR : EINVAL, std::system_category()};
  else if (::fchmod(fd, folder ? 0700 : 0600) != 0)
    error = last_error_code();
  ::close(fd);
  return error;
}

}  // namespace tavik::platform
