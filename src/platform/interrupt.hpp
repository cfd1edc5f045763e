#pragma once
// The console interrupt that stops the program: Ctrl+C everywhere; on Windows also Ctrl+Break
// and closing the console window.
#include <atomic>

namespace tavik::platform {

// Installs a handler that sets `flag` on an interrupt; the serve loop's wait (Listener::wait)
// then ends within its wake time. Call once, on the main thread, before other threads start.
// POSIX: SIGINT is blocked in the calling thread and every thread it starts afterwards, and let
// through only while Listener::wait waits, so that an interrupt always ends that wait at once;
// SIGPIPE is ignored (a peer that has gone away is reported by the send that fails).
// Windows: SetConsoleCtrlHandler; the system calls the handler on a thread of its own.
void install_interrupt_handler(std::atomic<bool>& flag);

// Says that the program has stopped after an interrupt (stop line written, listening socket
// closed). On Windows a console window that is being closed ends the process as soon as the
// handler returns: the handler waits for this call, so that the stop is complete first. Does
// nothing on POSIX, or when no interrupt came.
void interrupt_handled();

}  // namespace tavik::platform
