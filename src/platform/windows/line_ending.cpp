#include "platform/line_ending.hpp"

namespace tavik::platform {

std::string_view native_line_ending() {
  return "\r\n";
}

}  // namespace tavik::platform
