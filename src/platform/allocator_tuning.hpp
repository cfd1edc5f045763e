#pragma once
// Tuning of the C library's allocator for a server whose every connection is a short-lived
// thread that builds its reply and exits.
namespace tavik::platform {

// Once per process, any number of calls. With glibc: keeps freed reply memory in the heap for the
// next connection instead of handing it back to the kernel at once (see the POSIX side). Does
// nothing on Windows, whose heap has no such thresholds.
void keep_reply_memory();

}  // namespace tavik::platform
