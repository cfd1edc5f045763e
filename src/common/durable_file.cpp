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

// Writing a fresh temporary file beside the target meets errors of its own;
// the rest have the plain reasons every file operation shares.
std::string replace_reason(const FileError& error) {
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
      return "临时文件已存在且无法删除";
    default:
      return file_error_reason(error);
  }
}

// Every message about a file that could not be written or removed is made here.
[[noreturn]] void failed(std::string_view prefix, std::string_view what,
                         std::string_view shown_path, const std::string& reason) {
  throw InternalFailure(std::string(prefix) + std::string(what) + " " + std::string(shown_path) +
                        " 失败（" + reason + "）");
}

}  // namespace

void write_file_durably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::string_view bytes, std::string_view failure_prefix) {
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      failed(failure_prefix, "创建文件夹", path_utf8(folder),
             replace_reason(platform::file_error_of(ec)));
    }
  }
  if (auto failure = platform::replace_file_durably(target, temporary, bytes)) {
    if (failure->step == platform::ReplaceFailure::Step::write)
      failed(failure_prefix, "写入", path_utf8(temporary), replace_reason(failure->error));
    failed(failure_prefix, "替换", path_utf8(target), replace_reason(failure->error));
  }
}

void remove_file_durably(const std::filesystem::path& target, std::string_view failure_prefix) {
  if (auto error = platform::remove_file_durably(target))
    failed(failure_prefix, "删除", path_utf8(target.filename()), file_error_reason(*error));
}

}  // namespace tavik
