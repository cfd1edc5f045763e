#include "platform/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace tavik::platform {

void random_bytes(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // Blocks only until the kernel's pool has been seeded once after boot.
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("无法读取系统的随机数源（getrandom 失败，错误 " +
                               std::to_string(errno) + "）");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tavik::platform
