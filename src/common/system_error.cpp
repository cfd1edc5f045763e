#include "common/system_error.hpp"

namespace tavik {

namespace {

const char* plain_words(platform::FileProblem problem) {
  switch (problem) {
    case platform::FileProblem::no_permission:
      return "没有写入权限";
    case platform::FileProblem::read_only:
      return "文件系统是只读的";
    case platform::FileProblem::disk_full:
      return "磁盘空间不足";
    case platform::FileProblem::quota_exceeded:
      return "超出磁盘配额";
    case platform::FileProblem::missing_folder:
      return "文件夹不存在";
    case platform::FileProblem::disk_fault:
      return "磁盘读写出错";
    case platform::FileProblem::other:
      break;
  }
  return nullptr;
}

}  // namespace

std::string errno_text(int error) {
  return platform::errno_text(error);
}

std::string file_error_reason(int error) {
  const char* words = plain_words(platform::errno_file_problem(error));
  return words != nullptr ? words : errno_text(error);
}

std::string system_file_error_reason(platform::SystemError code) {
  const char* words = plain_words(platform::file_problem(code));
  return words != nullptr ? words : platform::error_text(code);
}

}  // namespace tavik
