#pragma once
// Threads that nobody joins: each connection's thread, with a stack smaller than the system's
// default, which does not keep the process alive.
#include <cstddef>
#include <string>

namespace tavik::platform {

// Runs run(argument) on a new detached thread with a stack of stack_bytes. Returns "" when the
// thread has started (it owns argument then); otherwise the system's reason, and run is never
// called.
std::string start_detached_thread(std::size_t stack_bytes, void (*run)(void*), void* argument);

}  // namespace tavik::platform
