#include "server/handler.hpp"

#include "app/console.hpp"
#include "common/failure.hpp"
#include "common/text.hpp"
#include "registry/saved_work.hpp"
#include "server/connection.hpp"
#include "server/origin.hpp"
#include "server/reply.hpp"
#include "server/request_head.hpp"
#include "server/routes.hpp"

namespace tavik {

namespace {

// The declared length as the user wrote it, in plain decimal: the message
// names the length even where it does not fit a 64-bit integer.
std::string decimal_text(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text == "0") negative = false;
  return (negative ? "-" : "") + std::string(text);
}

int status_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::input:
      return 400;
    case FailureKind::device:
      return 502;
    case FailureKind::internal:
      break;
  }
  return 500;
}

}  // namespace

ControlCenterHandler::ControlCenterHandler(Connection& connection, const RequestHead& head,
                                           DeviceStore& store, std::filesystem::path web_root,
                                           SavedWork* saved_work)
    : connection_(connection),
      head_(head),
      store_(store),
      web_root_(std::move(web_root)),
      saved_work_(saved_work) {}

SavedWork& ControlCenterHandler::saved_work() {
  if (saved_work_ == nullptr) throw InternalFailure("会议存储不可用");
  return *saved_work_;
}

const std::string* ControlCenterHandler::header(std::string_view name) const {
  return head_.header(name);
}

const std::string& ControlCenterHandler::client_ip() const {
  return connection_.client_ip();
}

void ControlCenterHandler::log_message(std::string_view message) {
  log_request(client_ip(), message);
}

void ControlCenterHandler::send_reply(int status, std::string_view headers, std::string_view body) {
  std::string head = reply_head_start(status);
  head += headers;
  head += "\r\n";
  log_message(reply_log_message(head_.request_line, status));
  connection_.write_reply(head, body);
  replied_ = true;
}

void ControlCenterHandler::send_json(const Json& value, int status) {
  send_json_text(json_bytes(value), status);
}

void ControlCenterHandler::send_json_text(std::string_view body, int status) {
  std::string headers =
      "Content-Type: application/json; charset=utf-8\r\nCache-Control: "
      "no-store\r\nContent-Length: ";
  headers += std::to_string(body.size());
  headers += "\r\n";
  send_reply(status, headers, body);
}

void ControlCenterHandler::send_error_json(const std::exception& failure, int status) {
  Json reply = Json::object();
  reply["ok"] = false;
  reply["error"] = failure.what();
  send_json(reply, status);
}

void ControlCenterHandler::send_error_page(int status, std::string_view explanation) {
  tavik::send_error_page(connection_, head_.request_line, status, explanation);
  replied_ = true;
}

std::string ControlCenterHandler::read_body(std::int64_t limit) {
  const std::string* declared = head_.header("Content-Length");
  if (declared == nullptr || declared->empty()) {
    body_read_ = true;
    return {};
  }
  const auto length = parse_integer_text(*declared);
  if (!length) throw InputFailure("无法转换为整数：'" + *declared + "'");
  if (*length < 0 || *length > limit) {
    throw InputFailure("请求内容过大：" + decimal_text(*declared) + " bytes");
  }
  std::string body = connection_.read_body(static_cast<std::size_t>(*length));
  body_read_ = true;
  return body;
}

Json parse_json_request_body(std::string_view body) {
  if (body.empty()) return Json::object();
  if (!is_valid_utf8(body)) throw InputFailure("请求内容不是有效的 UTF-8 文本");
  JsonReadOptions options;
  options.max_depth = MAX_JSON_BODY_DEPTH;
  Json value = parse_json_text(body, options);
  if (!value.is_object()) throw InputFailure("请求必须是 JSON 对象");
  return value;
}

Json ControlCenterHandler::parse_json_body() {
  return parse_json_request_body(read_body(MAX_REQUEST_BYTES));
}

void ControlCenterHandler::fail(const std::exception& failure, int status) {
  if (replied_) {
    // A route that throws after its reply went out: a second reply would
    // corrupt the first, so the failure is only reported.
    error_line("请求 " + head_.request_line + " 在回复之后出错：" + failure.what());
    return;
  }
  send_error_json(failure, status);
}

void ControlCenterHandler::do_GET() {
  const RequestTarget target = split_request_target(head_.target);
  try {
    if (const Route* route = find_get_route(target.path)) {
      route->handle(*this, target);
    } else if (target.path.starts_with("/api/")) {
      send_error_json(InputFailure("接口不存在"), 404);
    } else {
      serve_static(target.path);
    }
    if (!replied_) throw InternalFailure("服务器没有生成回复");
  } catch (const std::exception& e) {
    fail(e, 500);
  } catch (...) {
    fail(InternalFailure("未知错误"), 500);
  }
}

void ControlCenterHandler::do_POST() {
  const RequestTarget target = split_request_target(head_.target);
  try {
    // Before any route runs and before the body is read; the connection's
    // lingering close then drains the unread body.
    if (const auto refusal = cross_site_refusal(head_)) {
      send_error_json(InputFailure(*refusal), 403);
      return;
    }
    if (const Route* route = find_post_route(target.path)) {
      route->handle(*this, target);
    } else {
      send_error_json(InputFailure("接口不存在"), 404);
    }
    if (!replied_) throw InternalFailure("服务器没有生成回复");
  } catch (const std::exception& e) {
    fail(e, status_of(failure_kind_of(e)));
  } catch (...) {
    fail(InternalFailure("未知错误"), 500);
  }
}

}  // namespace tavik
