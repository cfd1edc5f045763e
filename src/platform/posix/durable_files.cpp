#include "platform/durable_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/posix/errno_file_error.hpp"

namespace tavik::platform {

namespace {

// A rename or removal reaches the disk with the folder's own entry list, which needs a sync of
// its own.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes the whole text to a fresh file and forces it to disk, so that the rename that follows
// never exposes an empty or half-written file after a power cut.
std::optional<FileError> write_fresh(const std::filesystem::path& path, std::string_view bytes) {
  // Whatever sits at the name is a leftover of a write that was cut off (or something planted
  // there): it is never written through, only removed. A folder cannot be unlinked, and its
  // error says so.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return posix_file_error(errno);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return posix_file_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return posix_file_error(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return posix_file_error(error);
  }
  if (::close(fd) != 0) return posix_file_error(errno);
  return std::nullopt;
}

}  // namespace

std::optional<ReplaceFailure> replace_file_durably(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary,
                                                   std::string_view bytes) {
  if (auto error = write_fresh(temporary, bytes))
    return ReplaceFailure{ReplaceFailure::Step::write, std::move(*error)};
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return ReplaceFailure{ReplaceFailure::Step::replace, posix_file_error(errno)};
  sync_folder(target.parent_path());
  return std::nullopt;
}

std::optional<FileError> remove_file_durably(const std::filesystem::path& target) {
  if (::unlink(target.c_str()) != 0) return posix_file_error(errno);
  sync_folder(target.parent_path());
  return std::nullopt;
}

}  // namespace tavik::platform
