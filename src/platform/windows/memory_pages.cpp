#include "platform/memory_pages.hpp"

#include <windows.h>

#include <new>

namespace tavik::platform {

// Committed pages count against the system's commit limit at once, but, as with an anonymous
// mapping, a page takes physical memory only when it is first touched.
char* allocate_pages(std::size_t length) {
  void* address = ::VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (address == nullptr) throw std::bad_alloc();
  return static_cast<char*>(address);
}

// MEM_RELEASE frees the whole reservation, which must be named by its base and a size of 0.
void release_pages(char* address, std::size_t) noexcept {
  ::VirtualFree(address, 0, MEM_RELEASE);
}

}  // namespace tavik::platform
