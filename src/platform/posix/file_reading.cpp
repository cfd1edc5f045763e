#include "platform/file_reading.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace tavik::platform {

namespace {

std::optional<ReadableFile> regular(OpenFile file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file.native()), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return ReadableFile{std::move(file), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::optional<ReadableFile> open_regular_file(const std::filesystem::path& path) {
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.native() < 0) return std::nullopt;
  return regular(std::move(file));
}

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; a kernel without it refuses the call and
// the caller goes the full way.
std::optional<ReadableFile> open_beneath_without_links(const std::filesystem::path& root,
                                                       std::string_view relative) {
  const int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::nullopt;
  open_how how{};
  // Non-blocking only so that a FIFO cannot hold the thread here; it is no regular file and
  // goes the full way.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const std::string name(relative);
  const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  ::close(folder);
  if (fd < 0) return std::nullopt;
  return regular(OpenFile(fd));
}

}  // namespace tavik::platform
