#pragma once
// The mapping from a control action to one request of the device interface.
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tavik {

struct ControlRequest {
  std::string action;  // trimmed, lower-cased
  std::string method;  // "GET" or "POST"
  std::string path;
  Json query;  // members in the order they go into the URL; empty for none
};

// Reads the body's action and only the argument that action uses. An action
// outside the table is an InputFailure "不支持的操作：{action}"; a bad argument
// fails as its integer conversion does.
ControlRequest control_request(const Json& body);

// JSON (any type) when announced as application/json or when the text starts
// with "{" after white space and parses; otherwise the text itself.
Json decode_control_response(const std::string& text, std::string_view media_type);

}  // namespace tavik
