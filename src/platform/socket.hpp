#pragma once
// A connected TCP socket of this process (a descriptor on POSIX systems, a SOCKET on Windows,
// kept as the integer of either) and the few operations a connection needs on it. None of them
// waits unless its name says so, and none of them throws.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/open_file.hpp"

namespace tavik::platform {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;  // also INVALID_SOCKET, read as this integer

// Makes the system's sockets usable in this process: Winsock's start-up on Windows (once),
// nothing elsewhere. Every facility of this folder that opens a socket calls it first; it may be
// called from any thread, any number of times.
void start_sockets();

// Readies an accepted socket for the calls below (on Windows: non-blocking mode; on POSIX
// nothing, the calls ask for that themselves).
void prepare_connection_socket(Socket socket);

// What has arrived, without waiting: the number of bytes (> 0) copied to `into`; 0 when the peer
// has closed its side or the connection has failed (a reset ends a request like a close); -1
// when nothing has arrived yet or the call was interrupted.
long receive_now(Socket socket, char* into, std::size_t max_bytes);

// True when the socket is readable within timeout_ms, or the wait was interrupted by a signal
// (the caller's own deadline still holds); false on time-out or failure.
bool wait_readable(Socket socket, int timeout_ms);

// False only when the socket still takes no byte after timeout_ms.
bool wait_writable(Socket socket, int timeout_ms);

struct SendResult {
  // sent: `bytes` went out; not_yet: the socket takes nothing now (wait_writable first);
  // again: the call was interrupted, call again at once; failed: see error.
  enum class Status { sent, not_yet, again, failed };
  Status status = Status::sent;
  std::size_t bytes = 0;
  std::string error;  // failed: the system's text
};

// Sends as much of `first` followed by `second` as the socket takes now, in one call where the
// system can (a vectored send). more_follows tells the system that more bytes come at once, so
// that it may hold a short tail back to send it together with them (Linux only).
SendResult send_now(Socket socket, std::string_view first, std::string_view second,
                    bool more_follows);

// Sends bytes of `file` from `offset` on, at most max_bytes, as far as the socket takes them
// now, and advances offset by what was sent (sendfile on Linux; read and send on Windows).
// sent with 0 bytes: the file ended before offset + 1.
SendResult send_file_now(Socket socket, const OpenFile& file, std::uint64_t& offset,
                         std::size_t max_bytes);

// True when the peer has sent bytes that are still waiting in the socket.
bool has_unread_input(Socket socket);

// Shuts the sending side; false when the system refuses (the connection is gone).
bool shutdown_sending(Socket socket);

void close_socket(Socket socket);

}  // namespace tavik::platform
