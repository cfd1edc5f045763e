#include "platform/memory_pages.hpp"

#include <sys/mman.h>

#include <new>

namespace tavik::platform {

char* allocate_pages(std::size_t length) {
  void* address =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(address);
}

void release_pages(char* address, std::size_t length) noexcept {
  ::munmap(address, length);
}

}  // namespace tavik::platform
