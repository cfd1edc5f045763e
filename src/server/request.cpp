/*
 * Reads the body of one request on demand and turns it into bytes or JSON. The RequestBody
 * constructor only records what the head declares; checked_length makes a byte count of it, or
 * throws, before either reader touches the connection. Both readers set read_ once they succeed,
 * and left_unread uses it afterwards to judge whether announced bytes may still be on their way.
 */
#include "server/request.hpp"

#include "common/failure.hpp"
#include "common/text.hpp"
#include "server/connection.hpp"
#include "server/request_head.hpp"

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
  // The loop above keeps the last digit, so "-000" has become "0" and loses its sign, while " -007
  // " gives "-7".
  if (text == "0") negative = false;
  return (negative ? "-" : "") + std::string(text);
}

}  // namespace

Json parse_json_request_body(std::string_view body) {
  if (body.empty()) return Json::object();
  if (!is_valid_utf8(body)) throw InputFailure("请求内容不是有效的 UTF-8 文本");
  JsonReadOptions options;
  options.max_depth = MAX_JSON_BODY_DEPTH;
  options.max_object_members = MAX_JSON_BODY_MEMBERS;
  options.max_values = MAX_JSON_BODY_VALUES;
  Json value = parse_json_text(body, options);
  if (!value.is_object()) throw InputFailure("请求必须是 JSON 对象");
  return value;
}

// declared_text_ points into the head's header list, so the head must outlive this object and its
// headers must stay unchanged.
RequestBody::RequestBody(Connection& connection, const RequestHead& head)
    : connection_(connection),
      declared_text_(head.header("Content-Length")),
      chunked_(head.header("Transfer-Encoding") != nullptr) {
  if (declared_text_ != nullptr) declared_ = parse_integer_text(*declared_text_);
}

std::size_t RequestBody::checked_length(std::int64_t limit) const {
  if (declared_text_ == nullptr || declared_text_->empty()) return 0;
  if (!declared_) throw InputFailure("无法转换为整数：'" + *declared_text_ + "'");
  // A length equal to limit passes. Negative values are refused here, which makes the cast to
  // size_t below lossless in sign.
  if (*declared_ < 0 || *declared_ > limit) {
    throw InputFailure("请求内容过大：" + decimal_text(*declared_text_) + " bytes");
  }
  return static_cast<std::size_t>(*declared_);
}

std::string RequestBody::read_body(std::int64_t limit) {
  const std::size_t length = checked_length(limit);
  std::string body = length == 0 ? std::string() : connection_.read_body(length);
  // Set only after the read: if checked_length or the connection throws, left_unread still treats
  // the body as pending.
  read_ = true;
  return body;
}

PooledBuffer RequestBody::read_large_body(std::int64_t limit, std::size_t (*room)(std::size_t),
                                          const std::function<void(std::string_view)>& progress) {
  const std::size_t length = checked_length(limit);
  PooledBuffer body(room != nullptr ? room(length) : length);
  if (length > 0) connection_.read_body_into(body, length, progress);
  read_ = true;
  return body;
}

Json RequestBody::parse_json_body() {
  return parse_json_request_body(read_body(MAX_REQUEST_BYTES));
}

bool RequestBody::left_unread() const {
  if (chunked_) return true;  // chunked bodies are never read
  if (!read_ && declared_text_ != nullptr) {
    // Without a usable length nobody can tell how much follows, so the answer is the cautious one.
    if (!declared_ || *declared_ < 0) return true;
    // With 5000 bytes declared and 1200 buffered, the rest is still to come. With 800 declared the
    // body has already arrived, and the connection decides below.
    if (static_cast<std::uint64_t>(*declared_) > connection_.buffered_bytes()) return true;
  }
  return connection_.has_unread_input();
}

SavedWork& Request::saved() const {
  if (saved_work == nullptr) throw InternalFailure("会议存储不可用");
  return *saved_work;
}

}  // namespace tavik
