#include "platform/allocator_tuning.hpp"

#include <malloc.h>

namespace tavik::platform {

// Every connection is a new thread that builds its reply and exits. By default
// the allocator hands the freed memory of each reply back to the kernel at once
// (above 128 KiB), so the next thread faults the same pages in again, page by
// page; the device list costs dozens of page faults per request that way.
// Keeping up to 512 KiB at the top of each heap, and taking blocks up to
// 256 KiB from the heap instead of mapping them one by one, lets the next
// connection reuse those pages. Larger values gained nothing measurable but
// kept twice as much memory after a burst of connections. Larger blocks
// (uploads, big name lists) are still mapped and returned at once.
void keep_reply_memory() {
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
    return true;
  }();
  (void)done;
}

}  // namespace tavik::platform
