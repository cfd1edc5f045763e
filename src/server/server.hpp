#pragma once
// The listening server: an IPv4 socket with address reuse, accepted on the
// calling thread, each connection served on a detached thread of its own.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/listener.hpp"
#include "registry/device_store.hpp"
#include "server/connection.hpp"

namespace tavik {

struct SavedWork;

// Serves one request on an accepted connection and closes it. The connection
// threads run this; tests call it on one end of a socket pair.
void serve_connection(Connection& connection, DeviceStore& store,
                      const std::filesystem::path& web_root, SavedWork* saved_work = nullptr);

class ControlCenterServer {
 public:
  // Binds host:port (an IPv4 address or a host name) and starts listening.
  // Throws std::runtime_error with a message for the user when it cannot.
  ControlCenterServer(const std::string& host, std::int64_t port, DeviceStore& store,
                      std::filesystem::path web_root, SavedWork* saved_work = nullptr);
  ~ControlCenterServer();
  ControlCenterServer(const ControlCenterServer&) = delete;
  ControlCenterServer& operator=(const ControlCenterServer&) = delete;

  // Accepts connections until stop is set, waking at least every
  // wake_seconds to look at it; a console interrupt (platform/interrupt.hpp)
  // ends the wait early. Throws when accepting fails for good.
  void serve_forever(const std::atomic<bool>& stop, double wake_seconds);

  // Closes the listening socket; connection threads go on undisturbed.
  void server_close();

  int port() const { return listener_.port(); }

 private:
  struct Shared;
  platform::Listener listener_;
  std::shared_ptr<const Shared> shared_;  // outlives the server in running connection threads
};

}  // namespace tavik
