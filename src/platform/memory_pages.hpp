#pragma once
// Memory straight from the system in whole pages, for large buffers that are kept and reused:
// the pages are reserved and committed at once but cost physical memory only when they are
// first written, and they go back to the system, not to the heap, when released.
#include <cstddef>

namespace tavik::platform {

// length bytes of zero-filled, readable and writable pages. Throws std::bad_alloc when the
// system has no memory (or no address space) to give.
char* allocate_pages(std::size_t length);

// Gives back what allocate_pages returned; length is the length it was asked for.
void release_pages(char* address, std::size_t length) noexcept;

}  // namespace tavik::platform
