// A page whose own name was made to resolve to this computer (DNS rebinding)
// sends its requests with Host naming its site and an Origin that matches it.
// Every such request is refused before any route or file, GET included; the
// names and addresses of this computer, and names allowed on the command
// line, are served.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "support/raw_http.hpp"
#include "support/server_instance.hpp"

namespace tavik {
namespace {

using testing::RawReply;
using testing::ServerInstance;
using testing::ServerOptions;

std::string own_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  ::gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

class ForeignHost : public ::testing::Test {
 protected:
  static ServerOptions options() {
    ServerOptions o;
    o.extra_args = {"--allow-host", "signs.office.example", "--allow-host", "Tafel.LAN"};
    return o;
  }
  // A request as a page of that host sends it; a GET when body is empty.
  RawReply request(const std::string& host, const std::string& target,
                   const std::string& body = {}) {
    std::string head = (body.empty() ? "GET " : "POST ") + target + " HTTP/1.1\r\n";
    if (!host.empty()) head += "Host: " + host + "\r\nOrigin: http://" + host + "\r\n";
    if (!body.empty()) {
      head += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return testing::parse_reply(
        testing::raw_exchange("127.0.0.1", server_.port(), head + "\r\n" + body));
  }
  std::string devices() {
    return testing::http_get("127.0.0.1", server_.port(), "/api/devices").body;
  }

  ServerInstance server_{options()};
};

TEST_F(ForeignHost, RefusedOnEveryPathAndMethodWithoutReadingTheBody) {
  const std::string port = std::to_string(server_.port());
  const std::string update = R"({"ip":"10.0.0.7","name":"x"})";
  ASSERT_EQ(request("127.0.0.1:" + port, "/api/device/update", update).status, 200);
  const std::string before = devices();

  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "evil.example", "EVIL.example:" + port,
                                "127.0.0.1.evil.example:" + port}) {
    const std::string name = host.substr(0, host.find(':'));
    const std::string message = "拒绝访问：主机名 " + name +
                                " 不是本机的名称或地址；如需通过该名称访问，请用 --allow-host " +
                                name + " 启动本程序";
    // API paths: the JSON error reply with 421.
    for (const auto& [target, body] :
         std::vector<std::pair<std::string, std::string>>{{"/api/devices", ""},
                                                          {"/api/health", ""},
                                                          {"/api/device/update", update},
                                                          {"/api/device/remove", update},
                                                          {"/api/nothing", update}}) {
      const RawReply reply = request(host, target, body);
      EXPECT_EQ(reply.status_line, "HTTP/1.0 421 Misdirected Request") << host << target;
      EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(reply.body, "{\"ok\":false,\"error\":\"" + message + "\"}") << host << target;
    }
    // Everything else: the plain error page, also for the front end's files.
    for (const std::string target : {"/", "/index.html", "/js/main.js", "/missing"}) {
      const RawReply reply = request(host, target);
      EXPECT_EQ(reply.status_line, "HTTP/1.0 421 Misdirected Request") << host << target;
      EXPECT_EQ(reply.header("Connection"), "close");
      EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(reply.body.find("<p>" + message + "。</p>"), std::string::npos) << reply.body;
    }
  }
  EXPECT_EQ(devices(), before);

  // The body of a refused POST is never read: a client still sending a large
  // one gets the whole refusal (the lingering close drains the rest).
  const std::string big(4 * 1024 * 1024, ' ');
  const RawReply reply = request("evil.example:" + port, "/api/device/update", big);
  EXPECT_EQ(reply.status, 421);
  EXPECT_NE(reply.body.find("evil.example"), std::string::npos);
  EXPECT_EQ(devices(), before);
}

TEST_F(ForeignHost, OwnNamesAddressesAndAllowedNamesAreServed) {
  const std::string port = std::to_string(server_.port());
  const std::string name = own_name();
  std::vector<std::string> hosts = {"127.0.0.1:" + port,
                                    "127.0.0.1",
                                    "10.1.2.3:" + port,
                                    "[::1]:" + port,
                                    "localhost:" + port,
                                    "LOCALHOST",
                                    "signs.office.example:" + port,
                                    "tafel.lan",
                                    "",  // no Host: HTTP/1.0 clients and scripts
                                    name + ":" + port,
                                    name + ".local:" + port};
  int n = 0;
  for (const std::string& host : hosts) {
    EXPECT_EQ(request(host, "/api/health").status, 200) << host;
    EXPECT_EQ(request(host, "/").status, 200) << host;
    const std::string ip = "10.0.1." + std::to_string(++n);
    const RawReply reply = request(host, "/api/device/update", R"({"ip":")" + ip + "\"}");
    EXPECT_EQ(reply.status, 200) << host << "\n" << reply.body;
  }
  EXPECT_NE(devices().find("10.0.1." + std::to_string(n) + "\""), std::string::npos);
}

}  // namespace
}  // namespace tavik
