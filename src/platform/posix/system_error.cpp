#include "platform/system_error.hpp"

#include <cerrno>
#include <system_error>

namespace tavik::platform {

SystemError last_error() {
  return static_cast<SystemError>(errno);
}

std::string error_text(SystemError code) {
  return errno_text(static_cast<int>(code));
}

std::string last_error_text() {
  return error_text(last_error());
}

std::string errno_text(int error) {
  return std::system_category().message(error);
}

}  // namespace tavik::platform
