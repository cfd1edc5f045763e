// The request body reader and its JSON operations, the failure-to-status
// table, and one whole connection served in this process over a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/failure.hpp"
#include "common/json.hpp"
#include "registry/device_store.hpp"
#include "registry/document_refusal.hpp"
#include "server/connection.hpp"
#include "server/failure_status.hpp"
#include "server/request.hpp"
#include "server/request_head.hpp"
#include "server/server.hpp"
#include "server/static_files.hpp"
#include "support/process.hpp"
#include "support/socket_io.hpp"

namespace tavik {
namespace {

using testing::read_until_close;
using testing::send_all;
using testing::TempDir;

// A request body on one end of a socket pair; the test plays the client on the other.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    ConnectionLimits limits;
    limits.body_idle_seconds = 0.3;
    connection_ = std::make_unique<Connection>(fds_[1], "127.0.0.1", 40000, limits);
  }
  void TearDown() override {
    if (writer_.joinable()) writer_.join();
    ::close(fds_[0]);
  }

  // The request carries this Content-Length (none when nullopt); the client
  // sends body and, if close_after, closes its sending side.
  RequestBody& request(std::optional<std::string> content_length, std::string body,
                       bool close_after = true) {
    head_.request_line = "POST /api/x HTTP/1.1";
    head_.method = "POST";
    head_.target = "/api/x";
    if (content_length) head_.headers.push_back({"Content-Length", *content_length});
    writer_ = std::thread([fd = fds_[0], body = std::move(body), close_after] {
      send_all(fd, body);
      if (close_after) ::shutdown(fd, SHUT_WR);
    });
    body_ = std::make_unique<RequestBody>(*connection_, head_);
    return *body_;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<Connection> connection_;
  RequestHead head_;
  std::unique_ptr<RequestBody> body_;
  std::thread writer_;
};

struct BodyCase {
  std::optional<std::string> content_length;
  std::string sent;
  std::int64_t limit;
  std::string expected_body;   // when expected_error is empty
  std::string expected_error;  // input failure message
};

class ReadBody : public HandlerTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(ReadBody, HonoursContentLengthAndLimit) {
  const BodyCase& c = GetParam();
  RequestBody& body = request(c.content_length, c.sent);
  if (c.expected_error.empty()) {
    EXPECT_EQ(body.read_body(c.limit), c.expected_body);
    return;
  }
  try {
    body.read_body(c.limit);
    ADD_FAILURE() << "read_body accepted " << c.content_length.value_or("(none)");
  } catch (const InputFailure& e) {
    EXPECT_EQ(std::string(e.what()), c.expected_error);
  }
  // Refused before reading: whatever was announced is still to be drained.
  if (c.content_length && !c.content_length->empty()) {
    EXPECT_TRUE(body.left_unread());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadBody,
                         ::testing::Values(BodyCase{std::nullopt, "ignored", 10, "", ""},
                                           BodyCase{"", "ignored", 10, "", ""},
                                           BodyCase{"5", "hello world", 10, "hello", ""},
                                           BodyCase{"+5", "hello", 10, "hello", ""},
                                           BodyCase{"10", "hello world", 10, "hello worl", ""},
                                           // The client closing early leaves what has arrived.
                                           BodyCase{"10", "abc", 10, "abc", ""},
                                           BodyCase{"0", "abc", 10, "", ""},
                                           BodyCase{"11", "", 10, "", "请求内容过大：11 bytes"},
                                           BodyCase{"-1", "", 10, "", "请求内容过大：-1 bytes"},
                                           BodyCase{"0012", "", 10, "", "请求内容过大：12 bytes"},
                                           BodyCase{"99999999999999999999999", "", 10, "",
                                                    "请求内容过大：99999999999999999999999 bytes"},
                                           BodyCase{"abc", "", 10, "", "无法转换为整数：'abc'"},
                                           BodyCase{"1.5", "", 10, "", "无法转换为整数：'1.5'"},
                                           BodyCase{"5, 5", "", 10, "", "无法转换为整数：'5, 5'"}));

TEST_F(HandlerTest, ReadBodyAcceptsTheWholeDefaultLimit) {
  const std::string sent(static_cast<std::size_t>(MAX_REQUEST_BYTES), 'x');
  RequestBody& body = request(std::to_string(MAX_REQUEST_BYTES), sent);
  EXPECT_EQ(body.read_body().size(), sent.size());
}

TEST_F(HandlerTest, ReadBodyGivesUpOnASilentClient) {
  RequestBody& body = request("10", "abc", /*close_after=*/false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(body.read_body(), InputFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

struct JsonCase {
  std::string body;
  std::string expected;  // compact JSON of the result, or the failure message
  bool fails;
};

class ParseJsonBody : public HandlerTest, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(ParseJsonBody, ReturnsAnObjectOrAnInputFailure) {
  const JsonCase& c = GetParam();
  RequestBody& body = request(std::to_string(c.body.size()), c.body);
  if (!c.fails) {
    EXPECT_EQ(json_bytes(body.parse_json_body()), c.expected);
    return;
  }
  try {
    body.parse_json_body();
    ADD_FAILURE() << "accepted " << c.body;
  } catch (const InputFailure& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(c.expected)) << e.what();
  }
}

std::string nested(int depth) {
  return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// {"k0":0,...} with that many members; with repeat, every key a second time
// (value -i) after all the first ones.
std::string members(std::size_t count, bool repeat = false) {
  std::string out = "{";
  for (std::size_t i = 0; i < count; ++i)
    out += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
  if (repeat) {
    for (std::size_t i = 0; i < count; ++i)
      out += ",\"k" + std::to_string(i) + "\":-" + std::to_string(i);
  }
  return out + "}";
}

// {"l":[0,0,...]} with that many values in all (the list itself included).
std::string values(std::size_t count) {
  std::string out = "{\"l\":[";
  for (std::size_t i = 0; i + 2 < count; ++i) out += i ? ",0" : "0";
  return out + "]}";
}

// Filling a large object by key is quadratic in nlohmann's ordered JSON:
// 200 000 members would cost half a minute of CPU. Objects beyond what any
// route reads are refused while they are read, and large ones within the
// bounds are filled in linear time.
TEST_F(HandlerTest, LargeObjectsAreReadInLinearTimeOrRefused) {
  const std::string too_many_members = "JSON 内容过于复杂：一个对象最多只能有 1000 个成员";
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {members(200000), too_many_members},
           {members(MAX_JSON_BODY_MEMBERS + 1), too_many_members},
           {"{\"a\":" + members(1001) + "}", too_many_members},
           // Repeated keys count: the reader cannot know that they repeat for free.
           {members(600, true), too_many_members},
           {values(MAX_JSON_BODY_VALUES + 1), "JSON 内容过于复杂：最多只能有 100000 个值"},
       }) {
    try {
      parse_json_request_body(body);
      ADD_FAILURE() << "accepted " << body.substr(0, 40);
    } catch (const InputFailure& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
  }
  EXPECT_EQ(parse_json_request_body(values(MAX_JSON_BODY_VALUES))["l"].size(),
            MAX_JSON_BODY_VALUES - 2);
  // Up to the bounds, the members keep their order; a repeated key keeps its
  // first place and takes its last value, below and above the size from
  // which the reader indexes the keys.
  for (const std::size_t count : {std::size_t{5}, std::size_t{40}, std::size_t{500}}) {
    const Json object = parse_json_request_body(members(count, true));
    ASSERT_EQ(object.size(), count);
    std::size_t i = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++i) {
      EXPECT_EQ(it.key(), "k" + std::to_string(i));
      EXPECT_EQ(it.value(), -static_cast<std::int64_t>(i));
    }
  }
  EXPECT_EQ(parse_json_request_body(members(MAX_JSON_BODY_MEMBERS)).size(), MAX_JSON_BODY_MEMBERS);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseJsonBody,
    ::testing::Values(JsonCase{"", "{}", false},
                      JsonCase{" {\"名\":\"张三\"} \n", "{\"名\":\"张三\"}", false},
                      // The last value wins and keeps the first place.
                      JsonCase{"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}", false},
                      JsonCase{nested(MAX_JSON_BODY_DEPTH), nested(MAX_JSON_BODY_DEPTH), false},
                      JsonCase{nested(MAX_JSON_BODY_DEPTH + 1), "JSON 嵌套层数超过", true},
                      JsonCase{"   ", "JSON 格式错误", true},
                      JsonCase{"{\"a\":", "JSON 格式错误", true},
                      JsonCase{"\xEF\xBB\xBF{}", "JSON 格式错误", true},
                      JsonCase{"{\"a\":NaN}", "JSON 格式错误", true},
                      JsonCase{"{\"a\":\"\xFF\"}", "请求内容不是有效的 UTF-8 文本", true},
                      JsonCase{"[]", "请求必须是 JSON 对象", true},
                      JsonCase{"null", "请求必须是 JSON 对象", true},
                      JsonCase{"\"text\"", "请求必须是 JSON 对象", true}));

TEST(FailureStatus, GetAnswers500ForEveryKindPostMapsTheKind) {
  const struct {
    FailureKind kind;
    int get;
    int post;
  } cases[] = {{FailureKind::input, 500, 400},
               {FailureKind::device, 500, 502},
               {FailureKind::internal, 500, 500}};
  for (const auto& c : cases) {
    EXPECT_EQ(failure_status(c.kind, Method::get), c.get);
    EXPECT_EQ(failure_status(c.kind, Method::post), c.post);
  }
  // Exceptions that are not ours count as internal failures.
  EXPECT_EQ(failure_status(std::runtime_error("x"), Method::post), 500);
  EXPECT_EQ(failure_status(DeviceFailure("x"), Method::post), 502);
}

// Every kind has exactly one row, so that a new kind cannot fall through to
// 500 unnoticed; the refusals made before a request has a served method answer
// alike for both columns, which failure_reply without a method relies on.
TEST(FailureStatus, EveryKindHasOneRowAndEarlyRefusalsIgnoreTheMethod) {
  const auto last = static_cast<int>(FailureKind::method_not_implemented);
  for (int k = 0; k <= last; ++k) {
    const auto rows =
        std::count_if(std::begin(FAILURE_STATUSES), std::end(FAILURE_STATUSES),
                      [&](const FailureStatus& row) { return static_cast<int>(row.kind) == k; });
    EXPECT_EQ(rows, 1) << "kind " << k;
  }
  for (const FailureKind kind : {FailureKind::malformed_request, FailureKind::request_line_too_long,
                                 FailureKind::header_too_large, FailureKind::version_not_supported,
                                 FailureKind::method_not_implemented}) {
    EXPECT_EQ(failure_status(kind, Method::get), failure_status(kind, Method::post));
  }
  const Reply page = failure_reply(PageFailure(FailureKind::not_found, "找不到请求的文件。"));
  EXPECT_EQ(page.status, 404);
  EXPECT_TRUE(page.headers.starts_with("Connection: close\r\nContent-Type: text/html"));
  const Reply json = failure_reply(DocumentRefusal(FailureKind::conflict, "x"), Method::get);
  EXPECT_EQ(json.status, 409);
  EXPECT_EQ(json.body, R"({"ok":false,"error":"x"})");
}

TEST(MediaType, ByExtensionWithoutRegardToCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"PAGE.HTM", "text/html; charset=utf-8"},
      {"site.css", "text/css; charset=utf-8"},
      {"app.js", "application/javascript; charset=utf-8"},
      {"APP.JS", "application/javascript; charset=utf-8"},
      {"mod.mjs", "application/javascript; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"app.js.map", "application/json; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"logo.png", "image/png"},
      {"photo.JPG", "image/jpeg"},
      {"photo.jpeg", "image/jpeg"},
      {"anim.gif", "image/gif"},
      {"icon.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"pic.webp", "image/webp"},
      {"font.woff", "font/woff"},
      {"font.woff2", "font/woff2"},
      {"archive.js.gz", "application/octet-stream"},
      {"file.unknownext", "application/octet-stream"},
      {"no_extension", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(media_type_for(name), type) << name;
}

// One whole connection through serve_connection, as a connection thread runs it.
class ServeConnection : public ::testing::Test {
 protected:
  std::string exchange(const std::string& request, ConnectionLimits limits,
                       bool close_after = true) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::thread client_writer([fd = fds[0], &request, close_after] {
      send_all(fd, request);
      if (close_after) ::shutdown(fd, SHUT_WR);
    });
    std::string reply;
    std::thread client_reader([fd = fds[0], &reply] { reply = read_until_close(fd, 60.0); });
    {
      Connection connection(fds[1], "127.0.0.1", 40000, limits);
      serve_connection(connection, store_, dir_.path());
    }
    client_writer.join();
    client_reader.join();
    ::close(fds[0]);
    return reply;
  }

  TempDir dir_;
  DeviceStore store_{dir_.path() / "devices.json"};
};

TEST_F(ServeConnection, SilentClientIsDroppedAfterTheHeadTimeOut) {
  ConnectionLimits limits;
  limits.head_seconds = 0.3;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange("GET / HT", limits, /*close_after=*/false), "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// With the whole-body deadline barely past the pause limit (as with the
// defaults and a small body), a client that fell silent is told it stopped,
// not that it was slow.
TEST_F(ServeConnection, StalledBodyGetsTheErrorReply) {
  ConnectionLimits limits;
  limits.body_idle_seconds = 0.3;
  limits.body_base_seconds = 0.3;
  limits.body_min_bytes_per_second = 1e9;
  limits.linger_idle_seconds = 0.1;
  const std::string reply = exchange(
      "POST /api/device/update HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"ip\":", limits, false);
  EXPECT_TRUE(reply.starts_with("HTTP/1.0 400 Bad Request\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with(R"({"ok":false,"error":"读取请求内容超时：客户端停止发送数据"})"))
      << reply;
}

// A client that sends one byte just before every pause would run out keeps
// the body under the pause limit for ever; the whole body has a deadline.
TEST_F(ServeConnection, TrickledBodyMeetsTheWholeBodyDeadline) {
  ConnectionLimits limits;
  limits.body_idle_seconds = 0.5;
  limits.body_base_seconds = 1.0;
  limits.linger_idle_seconds = 0.1;
  limits.linger_seconds = 0.5;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::atomic<bool> stop{false};
  std::thread trickler([fd = fds[0], &stop] {
    send_all(fd, "POST /api/device/update HTTP/1.1\r\nContent-Length: 400\r\n\r\n");
    while (!stop) {
      send_all(fd, " ");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::string reply;
  std::thread reader([fd = fds[0], &reply] { reply = read_until_close(fd, 60.0); });
  const auto start = std::chrono::steady_clock::now();
  {
    Connection connection(fds[1], "127.0.0.1", 40000, limits);
    serve_connection(connection, store_, dir_.path());
  }
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  trickler.join();
  ::shutdown(fds[0], SHUT_RDWR);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(reply.starts_with("HTTP/1.0 400 Bad Request\r\n")) << reply;
  EXPECT_NE(reply.find("读取请求内容超时：客户端发送数据过慢"), std::string::npos) << reply;
  // 400 bytes at 200 ms each would take 80 s.
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tavik
