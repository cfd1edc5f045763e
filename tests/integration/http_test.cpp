// The HTTP layer of the real executable as a peer sees it: status lines,
// header order, exact bodies, the request log, refusals, routing, body limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.hpp"
#include "support/server_instance.hpp"
#include "support/socket_io.hpp"

namespace tavik {
namespace {

using testing::header_names;
using testing::RawReply;
using testing::ServerInstance;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Log lines after the three banner lines.
std::vector<std::string> log_lines(const ServerInstance& server) {
  std::vector<std::string> lines = lines_of(server.output());
  lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(3, lines.size()));
  return lines;
}

// An IMF-fixdate such as "Sun, 06 Nov 1994 08:49:37 GMT", checked by shape:
// A = upper-case letter, a = lower-case letter, 9 = digit, others literal.
bool is_imf_fixdate(const std::string& text) {
  const std::string shape = "Aaa, 99 Aaa 9999 99:99:99 GMT";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ok = shape[i] == 'A'   ? std::isupper(c) != 0
                    : shape[i] == 'a' ? std::islower(c) != 0
                    : shape[i] == '9' ? std::isdigit(c) != 0
                                      : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// The message of a log line "[HH:MM:SS] 127.0.0.1 {message}" (checked by
// hand: std::regex recurses per character and overflows on long lines).
std::string log_message_of(const std::string& line) {
  const std::string frame = "[00:00:00] 127.0.0.1 ";
  if (line.size() < frame.size()) return "(no log frame) " + line;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const bool digit_slot = frame[i] == '0' && i < 10;
    if (digit_slot ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != frame[i]) {
      return "(no log frame) " + line;
    }
  }
  return line.substr(frame.size());
}

void expect_log_line(const std::string& line, const std::string& message) {
  EXPECT_EQ(log_message_of(line), message);
}

class Http : public ::testing::Test {
 protected:
  RawReply exchange(const std::string& request) {
    return testing::parse_reply(testing::raw_exchange("127.0.0.1", server_.port(), request));
  }
  RawReply get(const std::string& target) {
    return testing::http_get("127.0.0.1", server_.port(), target);
  }
  RawReply post(const std::string& target, const std::string& body) {
    return testing::http_post("127.0.0.1", server_.port(), target, body);
  }
  ServerInstance server_;
};

TEST_F(Http, JsonReplyHasItsExactShapeAndOneLogLine) {
  const RawReply reply = get("/api/missing");
  EXPECT_EQ(reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(header_names(reply), (std::vector<std::string>{"Server", "Date", "Content-Type",
                                                           "Cache-Control", "Content-Length"}));
  EXPECT_EQ(reply.header("Server"), "TavikLANControl/1.1.0 TavikHTTP/1.0");
  EXPECT_TRUE(is_imf_fixdate(*reply.header("Date"))) << *reply.header("Date");
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  // Characters beyond ASCII go out as UTF-8, not as escapes.
  EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"接口不存在\"}");
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
  const auto log = log_lines(server_);
  ASSERT_EQ(log.size(), 1u);
  expect_log_line(log[0], "\"GET /api/missing HTTP/1.1\" 404 -");
}

struct RouteCase {
  std::string method;
  std::string target;
  std::string body;  // POST only
  int status;
  std::string body_start;  // the reply body begins with this
};

TEST_F(Http, RoutesByMethodAndExactPath) {
  const std::string not_found = "{\"ok\":false,\"error\":\"接口不存在\"}";
  const std::vector<RouteCase> cases = {
      {"GET", "/api/devices/", "", 404, not_found},
      {"GET", "/api/%68ealth", "", 404, not_found},
      {"GET", "/api/nothing?x=1", "", 404, not_found},
      {"GET", "/API/health", "", 200, "<"},  // not an API path: the front end's index page
      {"GET", "/api", "", 200, "<"},
      {"GET", "/api/health?x=1", "", 200, "{\"ok\":true,"},
      {"GET", "/api/devices#frag", "", 200, "{\"ok\":true,"},
      {"POST", "/api/health", "{}", 404, not_found},
      {"POST", "/index.html", "{}", 404, not_found},
      {"POST", "/api/device/Remove", "{}", 404, not_found},
      // Every GET failure is a 500, whatever its kind.
      {"GET", "/api/device/status?device_id=TXVA7-000000000000", "", 500,
       "{\"ok\":false,\"error\":\"设备不存在\"}"},
      // POST failures by kind: input 400 ...
      {"POST", "/api/device/remove", "[]", 400,
       "{\"ok\":false,\"error\":\"请求必须是 JSON 对象\"}"},
      {"POST", "/api/device/remove", "null", 400,
       "{\"ok\":false,\"error\":\"请求必须是 JSON 对象\"}"},
      {"POST", "/api/device/remove", "   ", 400, "{\"ok\":false,\"error\":\"JSON 格式错误"},
      {"POST", "/api/device/remove", "{\"ip\":\"\xFF\"}", 400, "{\"ok\":false,\"error\":\""},
      // ... device 502 (nothing listens on that loopback address) ...
      {"POST", "/api/device/control", "{\"ip\":\"127.0.0.9\",\"action\":\"refresh\"}", 502,
       "{\"ok\":false,"},
  };
  for (const RouteCase& c : cases) {
    const RawReply reply = c.method == "GET" ? get(c.target) : post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n" << reply.raw;
    EXPECT_TRUE(reply.body.starts_with(c.body_start)) << c.method << " " << c.target << "\n"
                                                      << reply.body;
  }
}

TEST_F(Http, PostWithoutBodyHandsTheRouteAnEmptyObject) {
  // The remove route answers an empty object with ok false: nothing to remove.
  const RawReply reply = exchange("POST /api/device/remove HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":false}");
}

struct RefusalCase {
  std::string request;
  int status;
  std::string reason;
  std::string logged_request_line;
};

TEST_F(Http, RefusedRequestsGetThePlainErrorPage) {
  std::string many_headers = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many_headers += "X-" + std::to_string(i) + ": v\r\n";
  const std::string long_target = "/" + std::string(9000, 'a');
  const std::vector<RefusalCase> cases = {
      {"HEAD / HTTP/1.1\r\n\r\n", 501, "Not Implemented", "HEAD / HTTP/1.1"},
      {"PUT /api/device HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 501, "Not Implemented",
       "PUT /api/device HTTP/1.1"},
      {"get / HTTP/1.1\r\n\r\n", 501, "Not Implemented", "get / HTTP/1.1"},
      {"GET / HTTP/2.0\r\n\r\n", 505, "HTTP Version Not Supported", "GET / HTTP/2.0"},
      {"GET /\r\n\r\n", 400, "Bad Request", "GET /"},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400, "Bad Request", "GET / HTTP/1.1"},
      {"GET " + long_target + " HTTP/1.1\r\n\r\n", 414, "URI Too Long",
       ("GET " + long_target).substr(0, 8192)},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'b') + "\r\n\r\n", 431,
       "Request Header Fields Too Large", "GET / HTTP/1.1"},
      {many_headers + "\r\n", 431, "Request Header Fields Too Large", "GET / HTTP/1.1"},
  };
  std::size_t logged = 0;
  for (const RefusalCase& c : cases) {
    const RawReply reply = exchange(c.request);
    const std::string code = std::to_string(c.status);
    EXPECT_EQ(reply.status_line, "HTTP/1.0 " + code + " " + c.reason);
    EXPECT_EQ(header_names(reply), (std::vector<std::string>{"Server", "Date", "Connection",
                                                             "Content-Type", "Content-Length"}));
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    EXPECT_TRUE(reply.body.starts_with("<!DOCTYPE html>")) << reply.body;
    EXPECT_NE(reply.body.find(code + " " + c.reason), std::string::npos) << reply.body;

    // Two log lines: the error page's own, then the request line's.
    const auto log = log_lines(server_);
    ASSERT_EQ(log.size(), logged + 2) << c.request.substr(0, 40);
    const std::string page_message = log_message_of(log[logged]);
    EXPECT_TRUE(page_message.starts_with("错误 " + code + "：")) << page_message;
    EXPECT_GT(page_message.size(), std::string("错误 " + code + "：").size());
    expect_log_line(log[logged + 1], "\"" + c.logged_request_line + "\" " + code + " -");
    logged += 2;
  }
}

TEST_F(Http, ControlBytesInTheRequestLineCannotForgeLogLines) {
  const RawReply reply = exchange("GET /a\x1b[31m HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.status, 400);
  const auto log = log_lines(server_);
  ASSERT_EQ(log.size(), 2u);
  expect_log_line(log[1], "\"GET /a\\x1b[31m HTTP/1.1\" 400 -");
}

// C1 controls drive a terminal like C0 ones (U+009B opens a control
// sequence); bidirectional and invisible format characters make a line read
// as something else. All are escaped; other characters beyond ASCII are not.
TEST_F(Http, ControlAndFormatCharactersInTheRequestLineAreEscapedInTheLog) {
  const std::string target =
      "/a\xC2\x9B"
      "31m\xC2\x80\xC2\x9F\xC2\xA0"                        // U+009B, U+0080, U+009F; U+00A0 stays
      "\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE"   // U+200E U+200F U+202A U+202E
      "\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8B\xE5\x90\x8D";  // U+2066 U+2069; U+200B, 名 stay
  const RawReply reply = exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  const auto log = log_lines(server_);
  ASSERT_EQ(log.size(), 1u);
  expect_log_line(log[0],
                  "\"GET /a\\x9b31m\\x80\\x9f\xC2\xA0\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069"
                  "\xE2\x80\x8B\xE5\x90\x8D HTTP/1.1\" 200 -");
}

TEST_F(Http, ClientThatClosesBeforeARequestLineGetsNothing) {
  for (const std::string& partial : {std::string(), std::string("GET / HTTP/1.1")}) {
    EXPECT_EQ(testing::raw_exchange_half_closed("127.0.0.1", server_.port(), partial), "");
  }
  EXPECT_EQ(get("/api/missing").status, 404);
  EXPECT_EQ(log_lines(server_).size(), 1u);
}

TEST_F(Http, SilentClientDoesNotHoldUpOthers) {
  const int silent = testing::connect_loopback(server_.port());
  ASSERT_GE(silent, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/api/missing").status, 404);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::close(silent);
}

TEST_F(Http, BodyLimitOnAJsonRoute) {
  auto declared = [&](const std::string& length) {
    return exchange("POST /api/device/remove HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n");
  };
  RawReply reply = declared("20971521");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"请求内容过大：20971521 bytes\"}");
  reply = declared("-1");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"请求内容过大：-1 bytes\"}");
  reply = declared("abc");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"无法转换为整数：'abc'\"}");

  // Exactly the limit is read and parsed.
  std::string body = "{\"ip\":\"10.1.2.3\"}";
  body.resize(20971520, ' ');
  reply = post("/api/device/remove", body);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{\"ok\":false}");
}

// Replies that go out while the client is still sending a body nobody reads
// arrive, and the server goes on (the case where the reset would destroy a
// queued reply is StaticFiles.WholeFileReachesAClientThatSentAnUnreadBody).
TEST_F(Http, ReplyBeforeTheBodyIsReadSurvives) {
  const std::string big(4 * 1024 * 1024, 'x');
  // An unrouted POST never reads its body.
  RawReply reply = post("/api/not-a-route", big);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"接口不存在\"}");
  // A refused length: the body is sent anyway.
  reply = exchange("POST /api/device/remove HTTP/1.1\r\nContent-Length: 20971521\r\n\r\n" +
                   std::string(20971521, ' '));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"请求内容过大：20971521 bytes\"}");
  // A refused method with a body.
  reply =
      exchange("PUT /x HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n" + std::string(2000000, 'y'));
  EXPECT_EQ(reply.status, 501);
  // The server is still there.
  EXPECT_EQ(get("/api/missing").status, 404);
}

}  // namespace
}  // namespace tavik
