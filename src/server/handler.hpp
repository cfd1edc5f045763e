#pragma once
// One connection, one request, one reply: ControlCenterHandler::handle reads
// the head, runs the guards, finds the route by method and path, runs it, and
// writes the reply it returns.
#include <filesystem>
#include <string_view>

#include "server/reply.hpp"
#include "server/request.hpp"

namespace tavik {

class Connection;
class DeviceStore;
struct SavedWork;

class ControlCenterHandler {
 public:
  ControlCenterHandler(Connection& connection, DeviceStore& store,
                       const std::filesystem::path& web_root, SavedWork* saved_work = nullptr);

  // The whole connection, closed on return. A reply that cannot be written is
  // reported on the error stream and the connection closed; nothing is thrown.
  void handle();

  // A GET or POST request: guards, route, failures mapped to the error reply.
  Reply do_GET(Request& request) { return respond(request, Method::get); }
  Reply do_POST(Request& request) { return respond(request, Method::post); }

  // One line of the request log for this client.
  void log_message(std::string_view message);

 private:
  Reply respond(Request& request, Method method);
  void write(std::string_view request_line, const Reply& reply);

  Connection& connection_;
  DeviceStore& store_;
  const std::filesystem::path& web_root_;
  SavedWork* saved_work_;
};

}  // namespace tavik
