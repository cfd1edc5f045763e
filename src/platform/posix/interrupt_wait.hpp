#pragma once
// Between the POSIX interrupt handler and the listener's wait (private to src/platform/posix).
#include <signal.h>

namespace tavik::platform {

// The signal mask for Listener::wait: the thread's mask with SIGINT let through, once
// install_interrupt_handler has run; nullptr (the thread's own mask) before.
const sigset_t* interrupt_wait_mask();

}  // namespace tavik::platform
