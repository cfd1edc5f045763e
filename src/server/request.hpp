#pragma once
// What a route gets: the request head, the split target, the body as a lazy
// reader, and the registry and web folder the routes work on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/constants.hpp"
#include "common/json.hpp"
#include "common/pooled_buffer.hpp"
#include "server/request_target.hpp"

namespace tavik {

class Connection;
class DeviceStore;
struct RequestHead;
struct SavedWork;

// The two methods the handler serves; every other one gets 501 before routing.
enum class Method { get, post };

// Deepest nesting of arrays and objects accepted in a JSON request body.
inline constexpr std::size_t MAX_JSON_BODY_DEPTH = 64;
// No route reads more than a dozen members; bodies far beyond that are
// refused while they are read, so that no body up to the size limit costs
// more than a fraction of a second to read.
inline constexpr std::size_t MAX_JSON_BODY_MEMBERS = 1000;
inline constexpr std::size_t MAX_JSON_BODY_VALUES = 100000;

// A request body already read, as the JSON routes take it: no bytes give an
// empty object; otherwise strict UTF-8, JSON nested at most
// MAX_JSON_BODY_DEPTH deep, within MAX_JSON_BODY_MEMBERS members per object
// and MAX_JSON_BODY_VALUES values, and an object. Failures are InputFailures.
Json parse_json_request_body(std::string_view body);

// The body of one request, read from the connection only when a route asks for
// it, so that a route can refuse a request on its query before the upload
// arrives. Only Content-Length delimits it.
class RequestBody {
 public:
  RequestBody(Connection& connection, const RequestHead& head);

  // The whole body, at most limit bytes as declared; a bad or too large
  // Content-Length is an InputFailure and nothing is read.
  std::string read_body(std::int64_t limit = MAX_REQUEST_BYTES);
  // The same into a buffer kept between requests: for uploads of many MiB,
  // whose fresh pages would cost more than reading them.
  // room(n) is the capacity the buffer gets for a body of n bytes; progress,
  // if any, sees the body received so far as it grows.
  PooledBuffer read_large_body(std::int64_t limit, std::size_t (*room)(std::size_t) = nullptr,
                               const std::function<void(std::string_view)>& progress = {});
  // read_body with MAX_REQUEST_BYTES, then parse_json_request_body.
  Json parse_json_body();

  // The Content-Length the client declared, if it is an integer; nullopt when
  // there is none, it is empty, or it is not a number.
  std::optional<std::int64_t> declared_length() const { return declared_; }

  // True when the client announced body bytes that nobody read: closing now,
  // with those bytes still arriving, would make the kernel reset the
  // connection before the client has read the reply.
  bool left_unread() const;

 private:
  // The declared length, checked against limit; 0 without one.
  std::size_t checked_length(std::int64_t limit) const;

  Connection& connection_;
  // The Content-Length header as sent, null without one; read once, here.
  const std::string* declared_text_;
  std::optional<std::int64_t> declared_;
  bool chunked_;
  bool read_ = false;
};

struct Request {
  const RequestHead& head;
  RequestTarget target;
  RequestBody& body;
  DeviceStore& store;
  const std::filesystem::path& web_root;
  // Meetings and shared templates; null when the server runs without them.
  SavedWork* saved_work = nullptr;
  // The client's IPv4 address text, as the request log shows it.
  std::string_view client_ip;

  // Throws an InternalFailure when the server was started without them.
  SavedWork& saved() const;
};

}  // namespace tavik
