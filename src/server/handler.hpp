#pragma once
// One request on one connection: read the head, dispatch by method and exact
// path, write exactly one reply.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "common/json.hpp"
#include "registry/device_store.hpp"
#include "server/request_target.hpp"

namespace tavik {

class Connection;    // the accepted socket with its read time-out (server/connection.hpp)
struct RequestHead;  // request line and headers (server/request_head.hpp)
struct SavedWork;    // meetings and templates (registry/saved_work.hpp)

// Deepest nesting of arrays and objects accepted in a JSON request body.
inline constexpr std::size_t MAX_JSON_BODY_DEPTH = 64;

// A request body already read, as the JSON routes take it: no bytes give an
// empty object; otherwise strict UTF-8, JSON nested at most
// MAX_JSON_BODY_DEPTH deep, and an object. Failures are InputFailures.
Json parse_json_request_body(std::string_view body);

class ControlCenterHandler {
 public:
  ControlCenterHandler(Connection& connection, const RequestHead& head, DeviceStore& store,
                       std::filesystem::path web_root, SavedWork* saved_work = nullptr);

  void do_GET();
  void do_POST();

  // Used by the route bodies.
  void send_json(const Json& value, int status = 200);
  // A reply whose JSON text is already encoded.
  void send_json_text(std::string_view text, int status = 200);
  void send_error_json(const std::exception& failure, int status = 400);
  std::string read_body(std::int64_t limit = MAX_REQUEST_BYTES);
  Json parse_json_body();
  void serve_static(std::string_view path);
  void log_message(std::string_view message);

  DeviceStore& store() { return store_; }
  // Throws InternalFailure when the server was started without one.
  SavedWork& saved_work();

  // The HTTP layer's plain HTML error page (with its extra log line).
  void send_error_page(int status, std::string_view explanation);

  // First request header of that name (any case), or nullptr.
  const std::string* header(std::string_view name) const;
  const std::string& client_ip() const;

  // Whether read_body has run, and whether a whole reply has gone out.
  bool body_read() const { return body_read_; }
  bool replied() const { return replied_; }

 private:
  void send_reply(int status, std::string_view headers, std::string_view body);
  void fail(const std::exception& failure, int status);

  Connection& connection_;
  const RequestHead& head_;
  DeviceStore& store_;
  std::filesystem::path web_root_;
  SavedWork* saved_work_;
  bool body_read_ = false;
  bool replied_ = false;
};

}  // namespace tavik
