#include "platform/program_file.hpp"

namespace tavik::platform {

std::filesystem::path program_file() {
  return std::filesystem::canonical("/proc/self/exe");
}

}  // namespace tavik::platform
