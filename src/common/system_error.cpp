#include "common/system_error.hpp"

namespace tavik {

std::string errno_text(int error) {
  return platform::errno_text(error);
}

std::string file_error_reason(const platform::FileError& error) {
  using platform::FileFault;
  switch (error.fault) {
    case FileFault::no_permission:
      return "没有写入权限";
    case FileFault::read_only:
      return "文件系统是只读的";
    case FileFault::disk_full:
      return "磁盘空间不足";
    case FileFault::quota_exceeded:
      return "超出磁盘配额";
    case FileFault::missing_folder:
      return "文件夹不存在";
    case FileFault::disk_fault:
      return "磁盘读写出错";
    case FileFault::in_use:
      return "文件正被其他程序使用";
    default:
      return error.system_text;
  }
}

}  // namespace tavik
