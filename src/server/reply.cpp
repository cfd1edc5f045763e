#include "server/reply.hpp"

#include <utility>

#include "common/clock.hpp"
#include "common/constants.hpp"

namespace tavik {

namespace {

constexpr std::string_view kLayerToken = "TavikHTTP/1.0";

}  // namespace

std::string server_header_value() {
  std::string value = "TavikLANControl/";
  value += APP_VERSION;
  value += ' ';
  value += kLayerToken;
  return value;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

std::string reply_head_start(int status) {
  std::string head;
  head.reserve(160);
  head += "HTTP/1.0 ";
  head += std::to_string(status);
  head += ' ';
  head += reason_phrase(status);
  head += "\r\nServer: ";
  head += server_header_value();
  head += "\r\nDate: ";
  head += http_date_text();
  head += "\r\n";
  return head;
}

std::string error_page_body(int status, std::string_view explanation) {
  const std::string code = std::to_string(status);
  std::string body;
  body += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>错误 ";
  body += code;
  body += "</title>\n</head>\n<body>\n<h1>";
  body += code;
  body += ' ';
  body += reason_phrase(status);
  body += "</h1>\n<p>";
  body += explanation;  // always one of our own fixed sentences: nothing to escape
  body += "</p>\n</body>\n</html>\n";
  return body;
}

Reply json_text_reply(std::string text, int status) {
  Reply reply;
  reply.status = status;
  reply.headers =
      "Content-Type: application/json; charset=utf-8\r\nCache-Control: "
      "no-store\r\nContent-Length: ";
  reply.headers += std::to_string(text.size());
  reply.headers += "\r\n";
  reply.body = std::move(text);
  return reply;
}

Reply json_reply(const Json& value, int status) {
  return json_text_reply(json_bytes(value), status);
}

Reply error_json_reply(const std::exception& failure, int status) {
  Json value = Json::object();
  value["ok"] = false;
  value["error"] = failure.what();
  return json_reply(value, status);
}

Reply error_page_reply(int status, std::string_view explanation) {
  Reply reply;
  reply.status = status;
  reply.body = error_page_body(status, explanation);
  reply.headers = "Connection: close\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  reply.headers += std::to_string(reply.body.size());
  reply.headers += "\r\n";
  std::string note(explanation);
  if (note.ends_with("。")) note.resize(note.size() - std::string_view("。").size());
  reply.page_note = std::move(note);
  return reply;
}

std::string reply_head(const Reply& reply) {
  std::string head = reply_head_start(reply.status);
  head += reply.headers;
  head += "\r\n";
  return head;
}

}  // namespace tavik
