#pragma once
// The listening IPv4 TCP socket of the server and its accept loop's calls.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/socket.hpp"

namespace tavik::platform {

// Why a listener could not be set up; what() is the system's own text for it.
class ListenFailure : public std::runtime_error {
 public:
  enum class Step { resolve, create, bind, listen };
  // The reasons a user can do something about; bind failures only.
  enum class Reason { address_in_use, address_not_available, permission, other };
  ListenFailure(Step failed_step, Reason failure_reason, const std::string& system_text)
      : std::runtime_error(system_text), step(failed_step), reason(failure_reason) {}
  Step step;
  Reason reason;
};

struct AcceptResult {
  enum class Status {
    accepted,   // socket, client_ip and client_port are set
    none,       // no connection is waiting any more
    skipped,    // a connection that failed before it was taken; the next may be fine
    exhausted,  // out of descriptors or memory for now: error says which
    failed,     // accepting fails for good: error says why
  };
  Status status = Status::none;
  Socket socket = kNoSocket;
  std::string client_ip;  // dotted decimal
  int client_port = 0;
  std::string error;
};

class Listener {
 public:
  Listener() = default;
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds to host:port and listens. host "" is every IPv4 interface; anything else is resolved
  // by the system (an address literal or a host name) and its first IPv4 answer is taken. The
  // address can be reused at once after a previous listener closed (SO_REUSEADDR on POSIX; on
  // Windows, where that option would let another program take the port over,
  // SO_EXCLUSIVEADDRUSE, which keeps the port to this program). Throws ListenFailure.
  void open(const std::string& host, std::uint16_t port);

  bool is_open() const { return socket_ != kNoSocket; }
  // The port actually bound (that of open, or the one the system chose for port 0).
  int port() const { return port_; }

  enum class Wait { ready, quiet, failed };
  // Waits up to `seconds` for a connection: ready when one may be waiting; quiet when the time
  // passed or a console interrupt (platform/interrupt.hpp) ended the wait early; failed, with the
  // system's text in error, when waiting itself fails.
  Wait wait(double seconds, std::string& error);

  // Takes one waiting connection without blocking. The accepted socket does not pass to
  // programs that this process starts.
  AcceptResult accept();

  // Closes the listening socket; accepted sockets are not touched.
  void close();

 private:
  Socket socket_ = kNoSocket;
  int port_ = 0;
};

}  // namespace tavik::platform
