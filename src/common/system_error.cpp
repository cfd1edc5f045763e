#include "common/system_error.hpp"

#include <cerrno>
#include <system_error>

namespace tavik {

std::string errno_text(int error) {
  return std::system_category().message(error);
}

std::string file_error_reason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case EROFS:
      return "文件系统是只读的";
    case ENOSPC:
      return "磁盘空间不足";
    case EDQUOT:
      return "超出磁盘配额";
    case ENOENT:
      return "文件夹不存在";
    case EIO:
      return "磁盘读写出错";
    default:
      return errno_text(error);
  }
}

}  // namespace tavik
