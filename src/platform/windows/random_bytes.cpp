#include "platform/random_bytes.hpp"

// clang-format off: ntsecapi.h needs the types of windows.h
#include <ntsecapi.h>
#include <windows.h>
// clang-format on

#include <climits>
#include <stdexcept>

namespace tavik::platform {

void random_bytes(unsigned char* out, std::size_t size) {
  // RtlGenRandom (advapi32) is the system's own generator, the one the C runtime's rand_s uses.
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!RtlGenRandom(out, chunk))
      throw std::runtime_error("无法读取系统的随机数源（RtlGenRandom 失败）");
    out += chunk;
    size -= chunk;
  }
}

}  // namespace tavik::platform
