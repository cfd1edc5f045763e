#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tavik::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

int fd_of(const OpenFile& file) {
  return static_cast<int>(file.native());
}

}  // namespace

FolderCheck check_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return {FolderFault::kMissing, last_error(), folder};
    return {FolderFault::kUnreadable, last_error(), folder};
  }
  if (S_ISLNK(info.st_mode)) return {FolderFault::kLink, {}, folder};
  if (!S_ISDIR(info.st_mode)) return {FolderFault::kNotFolder, {}, folder};
  if (info.st_uid != ::geteuid()) return {FolderFault::kForeignOwner, {}, folder};
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {FolderFault::kOpenToOthers, {}, folder};
  return {};
}

FolderCheck check_folders_above(const fs::path& folder) {
  std::error_code error;
  // Links above are fine as long as where they lead is safe: that is what is walked.
  fs::path above = fs::canonical(folder.parent_path(), error);
  if (error) return {FolderFault::kUnreadable, error, folder.parent_path()};
  for (;;) {
    struct stat info {};
    if (::lstat(above.c_str(), &info) != 0) return {FolderFault::kUnreadable, last_error(), above};
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return {FolderFault::kOpenAbove, {}, above};
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
      return {FolderFault::kOpenAbove, {}, above};
    if (!above.has_relative_path()) return {};
    above = above.parent_path();
  }
}

std::error_code make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  return last_error();
}

OpenFile create_new_file(const fs::path& path, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = last_error();
    return OpenFile();
  }
  error.clear();
  return OpenFile(fd);
}

std::error_code write_all(const OpenFile& file, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_of(file), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code close_written(OpenFile& file) {
  const int fd = static_cast<int>(file.release());
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

OpenFile open_plain_file(const fs::path& path, std::uint64_t& size, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP: the last part of the path is a link.
    error = errno == ELOOP ? std::make_error_code(std::errc::invalid_argument) : last_error();
    return OpenFile();
  }
  OpenFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = last_error();
    return OpenFile();
  }
  if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return OpenFile();
  }
  size = static_cast<std::uint64_t>(info.st_size);
  error.clear();
  return file;
}

std::size_t read_some(const OpenFile& file, std::span<unsigned char> bytes,
                      std::error_code& error) {
  for (;;) {
    const ssize_t n = ::read(fd_of(file), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = last_error();
      return 0;
    }
    error.clear();
    return static_cast<std::size_t>(n);
  }
}

std::error_code rename_folder(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno == EEXIST || errno == ENOTEMPTY) return std::make_error_code(std::errc::file_exists);
  return last_error();
}

std::string unique_name_suffix() {
  unsigned int random = 0;
  // getrandom never blocks once the system has started; a short read leaves fewer random bits,
  // which the process id and the exclusive creation of the folder make up for.
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) < 0) random = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%ld-%08x", static_cast<long>(::getpid()), random);
  return text;
}

std::string folder_error_reason(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category())
    return error.message();
  switch (error.value()) {
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case EROFS:
      return "位于只读的磁盘上";
    case ENOSPC:
      return "磁盘空间不足";
    case EDQUOT:
      return "超出了磁盘配额";
    case ENOTDIR:
      return "路径中有一个同名的文件挡住了文件夹";
    case EIO:
      return "磁盘读写出错";
    default:
      // The system's own text (the platform module sits below common/system_error).
      return std::system_category().message(error.value());
  }
}

}  // namespace tavik::platform
