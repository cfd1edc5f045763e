#include "common/system_error.hpp"

#include <system_error>

namespace tavik {

std::string errno_text(int error) {
  return std::system_category().message(error);
}

}  // namespace tavik
