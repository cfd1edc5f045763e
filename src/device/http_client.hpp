#pragma once
// The one way the system talks to a device: one HTTP request on a fresh connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/constants.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"

namespace tavik {

// The device failures of http_request, told apart because the transfer wait
// skips some of them and not others.
// The connection could not be set up, or the request could not be sent whole.
class DeviceUnreachable : public DeviceFailure {
 public:
  using DeviceFailure::DeviceFailure;
};
// Connecting, sending, or one wait for the reply took longer than the time-out.
class DeviceTimeout : public DeviceFailure {
 public:
  using DeviceFailure::DeviceFailure;
};
// After the request was sent the device broke the connection off, or answered
// with something that is not HTTP.
class DeviceBadReply : public DeviceFailure {
 public:
  using DeviceFailure::DeviceFailure;
};

struct HttpReply {
  int status = 0;
  std::string body;
  std::string media_type;  // lower-case type/subtype, "text/plain" when absent
};

struct HttpRequestOptions {
  std::string method = "GET";
  const Json* query = nullptr;  // object of integers or texts, in insertion order
  std::optional<std::string_view> body;
  double timeout = DEVICE_TIMEOUT;  // per connection attempt and per single wait
  std::string content_type = "application/json";
};

// Form encoding: A-Z a-z 0-9 _ . - ~ kept, blank as "+", every other byte %XX.
std::string form_encode(const Json& query);

// "http://{ip}{path}[?{query}]"; InputFailure for an address that is no IP.
std::string device_url(std::string_view ip, std::string_view path, const Json* query = nullptr);

// Any status is returned with its body; connection problems and time-outs are
// DeviceFailure, a malformed address InputFailure.
HttpReply http_request(std::string_view ip, std::string_view path,
                       const HttpRequestOptions& options = {});

// UTF-8 with replacement, NaN/Infinity accepted, non-objects wrapped as {"value": v}.
Json decode_json(std::string_view data);

// Digits after the first "BRIGHTNESS=" that has any; nullopt without one.
std::optional<std::int64_t> parse_brightness(std::string_view data);

}  // namespace tavik
