#include "common/durable_file.hpp"

#include <string>
#include <system_error>

#include "common/failure.hpp"
#include "common/path_text.hpp"
#include "common/system_error.hpp"
#include "platform/durable_files.hpp"

namespace tavik {

namespace {

using platform::FileError;
using platform::FileFault;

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
std::string replace_reason(const FileError& error, const std::filesystem::path& path, bool folder) {
  switch (error.fault) {
    case FileFault::is_folder:
      return "目标是一个文件夹";
    case FileFault::not_folder:
      return "路径中有一部分不是文件夹";
    case FileFault::too_many_open_files:
      return "打开的文件过多";
    case FileFault::name_too_long:
      return "路径过长";
    case FileFault::is_link:
      return "临时文件是一个符号链接";
    case FileFault::already_exists:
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

// Every message about a file that could not be written or removed is made here.
[[noreturn]] void failed(std::string_view prefix, std::string_view what,
                         const std::filesystem::path& path, const std::string& reason) {
  throw InternalFailure(std::string(prefix) + std::string(what) + " " + shown_path(path) +
                        " 失败（" + reason + "）");
}

}  // namespace

void show_paths_relative_to(const std::filesystem::path& data_root) {
  shown_root() = data_root;
}

void write_file_durably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::string_view bytes, std::string_view failure_prefix) {
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      failed(failure_prefix, "创建文件夹", folder,
             replace_reason(platform::file_error_of(ec), folder, true));
    }
  }
  if (auto failure = platform::replace_file_durably(target, temporary, bytes)) {
    if (failure->step == platform::ReplaceFailure::Step::write)
      failed(failure_prefix, "写入", temporary, replace_reason(failure->error, temporary, false));
    failed(failure_prefix, "替换", target, replace_reason(failure->error, target, false));
  }
}

void remove_file_durably(const std::filesystem::path& target, std::string_view failure_prefix) {
  if (auto error = platform::remove_file_durably(target))
    failed(failure_prefix, "删除", target, file_error_reason(*error));
}

}  // namespace tavik
