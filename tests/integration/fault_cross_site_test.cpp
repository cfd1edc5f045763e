// POSTs that a page of another site makes the browser send are refused before
// any route runs; the front end's own requests and clients without Origin
// (scripts, command-line tools) go through.
#include <gtest/gtest.h>

#include <string>

#include "support/raw_http.hpp"
#include "support/server_instance.hpp"

namespace tavik {
namespace {

using testing::RawReply;
using testing::ServerInstance;

class CrossSite : public ::testing::Test {
 protected:
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  RawReply post(const std::string& target, const std::string& extra_headers,
                const std::string& body) {
    return testing::parse_reply(testing::raw_exchange(
        "127.0.0.1", server_.port(),
        "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra_headers +
            "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body));
  }
  std::string devices() {
    return testing::http_get("127.0.0.1", server_.port(), "/api/devices").body;
  }
  ServerInstance server_;
};

TEST_F(CrossSite, ForeignOriginsAreRefusedBeforeAnyRoute) {
  struct Case {
    std::string origin;
    std::string target;
  };
  const Case cases[] = {
      {"http://evil.example", "/api/device/update"},
      {"null", "/api/device/update"},
      {"https://" + host(), "/api/device/update"},
      {"http://127.0.0.1:1", "/api/device/remove"},
      {"http://localhost:" + std::to_string(server_.port()), "/api/device/control"},
      {"http://evil.example", "/api/no-such-route"},
  };
  for (const Case& c : cases) {
    const RawReply reply =
        post(c.target, "Origin: " + c.origin + "\r\n", R"({"ip":"10.0.0.7","name":"x"})");
    EXPECT_EQ(reply.status, 403) << c.origin;
    EXPECT_EQ(reply.status_line, "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"拒绝跨站请求：请求来源 " + c.origin +
                              " 与本机地址 " + host() + " 不一致\"}");
  }
  EXPECT_EQ(devices(), R"({"ok":true,"devices":[]})");
  // One log line per refusal, as for every reply.
  const std::string out = server_.output();
  std::size_t logged = 0;
  for (std::size_t at = out.find("\" 403 -"); at != std::string::npos;
       at = out.find("\" 403 -", at + 1)) {
    ++logged;
  }
  EXPECT_EQ(logged, std::size(cases));
  EXPECT_NE(out.find(" 127.0.0.1 \"POST /api/device/update HTTP/1.1\" 403 -"), std::string::npos);
}

TEST_F(CrossSite, OwnOriginAndClientsWithoutOriginGoThrough) {
  RawReply reply = post("/api/device/update", "Origin: http://" + host() + "\r\n",
                        R"({"ip":"10.0.0.7","name":"same origin"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  reply = post("/api/device/update", "", R"({"ip":"10.0.0.8","name":"no origin"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  const std::string list = devices();
  EXPECT_NE(list.find("same origin"), std::string::npos);
  EXPECT_NE(list.find("no origin"), std::string::npos);
  // GET is not refused: it changes nothing.
  EXPECT_EQ(
      testing::parse_reply(testing::raw_exchange("127.0.0.1", server_.port(),
                                                 "GET /api/devices HTTP/1.1\r\nHost: " + host() +
                                                     "\r\nOrigin: http://evil.example\r\n\r\n"))
          .status,
      200);
}

// The refusal goes out while a large body is still arriving unread; the
// lingering close keeps the reply from being destroyed by a reset.
TEST_F(CrossSite, RefusalReachesAClientStillSendingItsBody) {
  const RawReply reply = post("/api/table/parse?filename=a.csv", "Origin: http://evil.example\r\n",
                              std::string(4 * 1024 * 1024, 'x'));
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body,
            "{\"ok\":false,\"error\":\"拒绝跨站请求：请求来源 http://evil.example 与本机地址 " +
                host() + " 不一致\"}");
  EXPECT_EQ(devices(), R"({"ok":true,"devices":[]})");
}

}  // namespace
}  // namespace tavik
