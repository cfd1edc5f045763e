#pragma once
// One request on one connection: read the head, dispatch by method and exact
// path, write exactly one reply.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "common/json.hpp"
#include "registry/device_store.hpp"
#include "server/request_target.hpp"

namespace tavik {

class Connection;  // the accepted socket with its read time-out (server/connection.hpp)
struct RequestHead;  // request line and headers (server/request_head.hpp)

class ControlCenterHandler {
 public:
  ControlCenterHandler(Connection& connection, const RequestHead& head, DeviceStore& store,
                       std::filesystem::path web_root);

  void do_GET();
  void do_POST();

  // Used by the route bodies.
  void send_json(const Json& value, int status = 200);
  void send_error_json(const std::exception& failure, int status = 400);
  std::string read_body(std::int64_t limit = MAX_REQUEST_BYTES);
  Json parse_json_body();
  void serve_static(std::string_view path);
  void log_message(std::string_view message);

  DeviceStore& store() { return store_; }

 private:
  Connection& connection_;
  const RequestHead& head_;
  DeviceStore& store_;
  std::filesystem::path web_root_;
  bool body_read_ = false;
};

}  // namespace tavik
