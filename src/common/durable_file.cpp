#include "common/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/failure.hpp"
#include "common/path_text.hpp"
#include "common/system_error.hpp"

namespace tavik {

namespace {

// What stands at a name that cannot be created: a link (dangling or not) is
// named as such, since that is what the user has to remove.
std::string existing_reason(const std::filesystem::path& path, bool folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    return fs::exists(fs::status(path, ec)) ? "该位置是一个符号链接"
                                            : "该位置是一个指向不存在位置的符号链接";
  }
  return folder ? "该位置已有一个同名的文件" : "临时文件已存在且无法删除";
}

// Writing a fresh temporary file beside the target meets errors of its own;
// the rest have the plain reasons every file operation shares.
std::string reason_of(int error, const std::filesystem::path& path, bool folder) {
  switch (error) {
    case EISDIR:
      return "目标是一个文件夹";
    case ENOTDIR:
      return "路径中有一部分不是文件夹";
    case EMFILE:
    case ENFILE:
      return "打开的文件过多";
    case ENAMETOOLONG:
      return "路径过长";
    case ELOOP:
      return "临时文件是一个符号链接";
    case EEXIST:
      return existing_reason(path, folder);
    default:
      return file_error_reason(error);
  }
}

std::filesystem::path& shown_root() {
  static std::filesystem::path* const root = new std::filesystem::path;
  return *root;
}

// The path as a message names it: relative to the data folder, so that a reply
// never tells a client where the program keeps its files on this computer.
std::string shown_path(const std::filesystem::path& path) {
  const std::filesystem::path& root = shown_root();
  if (!root.empty()) {
    const std::filesystem::path relative = path.lexically_relative(root);
    if (relative == ".") return "数据文件夹";
    if (!relative.empty() && *relative.begin() != "..") return path_utf8(relative);
  }
  return path_utf8(path.filename());
}

[[noreturn]] void failed(std::string_view prefix, const std::string& what,
                         const std::filesystem::path& path, int error) {
  throw InternalFailure(std::string(prefix) + what + " " + shown_path(path) + " 失败（" +
                        reason_of(error, path, what == "创建文件夹") + "）");
}

// Writes the whole text to a fresh file and forces it to disk, so that the
// rename that follows never exposes an empty or half-written file after a
// power cut.
void write_fresh(const std::filesystem::path& path, std::string_view bytes,
                 std::string_view prefix) {
  // Whatever sits at the name is a leftover of a write that was cut off (or
  // something planted there): it is never written through, only removed. A
  // folder cannot be unlinked, and its error says so.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) failed(prefix, "写入", path, errno);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) failed(prefix, "写入", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      failed(prefix, "写入", path, error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    failed(prefix, "写入", path, error);
  }
  if (::close(fd) != 0) failed(prefix, "写入", path, errno);
}

}  // namespace

void show_paths_relative_to(const std::filesystem::path& data_root) {
  shown_root() = data_root;
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void write_file_durably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::string_view bytes, std::string_view failure_prefix) {
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) failed(failure_prefix, "创建文件夹", folder, ec.value());
  }
  write_fresh(temporary, bytes, failure_prefix);
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    failed(failure_prefix, "替换", target, errno);
  sync_folder(folder);
}

}  // namespace tavik
