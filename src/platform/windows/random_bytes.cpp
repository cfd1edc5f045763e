#include "platform/random_bytes.hpp"

#include <windows.h>

#include <climits>
#include <stdexcept>

// RtlGenRandom of advapi32 (linked already), the system's own generator that the C runtime's
// rand_s uses; its header, ntsecapi.h, declares it under this name.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace tavik::platform {

void random_bytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!SystemFunction036(out, chunk)) {
      throw std::runtime_error("无法读取系统的随机数源（RtlGenRandom 失败）");
    }
    out += chunk;
    size -= chunk;
  }
}

}  // namespace tavik::platform
