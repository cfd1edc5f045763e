// The access key, seen from another computer of the network: inside the
// test's private namespace an interface of its own carries a LAN address,
// and a client that connects to that address is what the server sees as a
// phone or a colleague's computer. This computer (loopback) needs nothing;
// everyone else needs the key of the banner, once in the link and from then
// on in the cookie that the first visit sets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/network.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::RawReply;
using testing::ServerInstance;
using testing::ServerOptions;

constexpr const char* kLan = "10.77.0.1";
constexpr int kPort = 18765;

// Only where the test may shape its own network: inside tests/netns.sh (d0 is
// this test's own interface, left by an earlier case when run by hand).
bool in_private_namespace() {
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  while (std::getline(dev, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo" && name != "d0") return false;
  }
  return true;
}

ServerOptions lan_options(std::vector<std::string> extra_args = {}) {
  ServerOptions options;
  options.host = "0.0.0.0";
  options.port = kPort;
  options.extra_args = std::move(extra_args);
  return options;
}

// One request as a browser on the given address sends it.
RawReply request(const std::string& from, const std::string& method, const std::string& target,
                 const std::vector<std::string>& headers = {}, const std::string& body = {}) {
  std::string head =
      method + " " + target + " HTTP/1.1\r\nHost: " + from + ":" + std::to_string(kPort) + "\r\n";
  for (const std::string& header : headers) head += header + "\r\n";
  if (method == "POST") head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return testing::parse_reply(testing::raw_exchange(from, kPort, head + "\r\n" + body));
}

RawReply lan(const std::string& method, const std::string& target,
             const std::vector<std::string>& headers = {}, const std::string& body = {}) {
  return request(kLan, method, target, headers, body);
}

RawReply local(const std::string& method, const std::string& target, const std::string& body = {}) {
  return request("127.0.0.1", method, target, {}, body);
}

std::string cookie(const std::string& key) {
  return "Cookie: theme=dark; tavik_key=" + key;
}

// The key of the banner's line for the LAN address; "" when there is none.
std::string banner_key(const ServerInstance& server) {
  const std::string output = server.output();
  const std::string start =
      std::string("手机扫码或打开：http://") + kLan + ":" + std::to_string(kPort) + "/?key=";
  const std::size_t at = output.find(start);
  if (at == std::string::npos) return {};
  const std::size_t end = output.find('\n', at);
  const std::string key = output.substr(at + start.size(), end - at - start.size());
  if (key.size() != 22 ||
      key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                            "0123456789-_") != std::string::npos) {
    return {};
  }
  return key;
}

bool wait_for_banner(ServerInstance& server) {
  return testing::wait_for_text(server.dir() / "stdout.log", "数据模式", 20.0);
}

void stop(ServerInstance& server) {
  server.process().signal(SIGINT);
  ASSERT_EQ(server.process().wait(10.0), 0) << server.errors();
}

class AccessKey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_private_namespace())
      GTEST_SKIP() << "needs the private network namespace of tests/netns.sh";
    if (!fs::exists("/sys/class/net/d0"))
      testing::add_lan_interface("d0", std::string(kLan) + "/24");
  }
};

TEST_F(AccessKey, LanClientsWithoutTheKeyAreRefusedOnEveryPathWithoutReadingTheBody) {
  ServerInstance server(lan_options());
  ASSERT_TRUE(wait_for_banner(server));
  const std::string key = banner_key(server);
  ASSERT_FALSE(key.empty()) << server.output();
  // The banner's own lines stay as they were; the key line follows them.
  EXPECT_TRUE(server.output().starts_with(
      std::string("Tavik LAN Control v1.1.0\n"
                  "电脑访问：http://127.0.0.1:18765\n"
                  "手机访问：http://") +
      kLan + ":18765\n数据模式：仅局域网，不上传云端\n手机扫码或打开："))
      << server.output();

  const std::string before = local("GET", "/api/devices").body;
  const std::string wrong(22, 'A');
  const std::string update = R"({"ip":"10.0.0.7","name":"x"})";
  struct Case {
    std::string method, target;
    std::vector<std::string> headers;
    bool api;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/devices", {}, true},
      {"GET", "/api/meetings", {}, true},
      {"GET", "/api/access", {}, true},
      {"GET", "/api/no-such-route", {}, true},
      {"POST", "/api/device/update", {}, true},
      {"POST", "/api/access/renew", {}, true},
      {"GET", "/", {}, false},
      {"GET", "/index.html", {}, false},
      {"GET", "/js/main.js", {}, false},
      {"GET", "/../../etc/passwd", {}, false},
      {"GET", "/api/devices?key=" + wrong, {}, true},
      {"GET", "/?key=" + wrong, {}, false},
      {"GET", "/api/devices", {cookie(wrong)}, true},
      {"GET", "/?key=" + key.substr(0, 21), {}, false},
      {"GET", "/?KEY=" + key, {}, false},  // names are compared exactly
  };
  for (const Case& c : cases) {
    const RawReply reply = lan(c.method, c.target, c.headers, c.method == "POST" ? update : "");
    EXPECT_EQ(reply.status, 401) << c.method << " " << c.target;
    if (c.api) {
      EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8") << c.target;
      const Json body = Json::parse(reply.body);
      EXPECT_EQ(body.begin().key(), "ok");
      EXPECT_EQ(body["ok"], false);
      EXPECT_NE(body["error"].get<std::string>().find("二维码"), std::string::npos) << reply.body;
    } else {
      EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8") << c.target;
      EXPECT_NE(reply.body.find("扫描"), std::string::npos) << reply.body;
    }
    EXPECT_FALSE(reply.header("Set-Cookie")) << c.target;
  }
  EXPECT_EQ(local("GET", "/api/devices").body, before);

  // A body announced but never sent: the refusal does not wait for it.
  const auto started = std::chrono::steady_clock::now();
  const RawReply unread = testing::parse_reply(testing::raw_exchange_half_closed(
      kLan, kPort,
      "POST /api/device/update HTTP/1.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 10000000\r\n\r\n{\"ip\":",
      10.0));
  EXPECT_EQ(unread.status, 401);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0);

  // The Host check answers first; a method served nowhere is 401 too, not 501.
  EXPECT_EQ(request(kLan, "GET", "/api/devices", {"Host: evil.example"}).status, 421);
  EXPECT_EQ(lan("PUT", "/api/devices").status, 401);
  EXPECT_EQ(lan("PUT", "/api/devices", {cookie(key)}).status, 501);

  // Loopback needs nothing: the browser this computer opens.
  EXPECT_EQ(local("GET", "/").status, 200);
  EXPECT_EQ(local("GET", "/api/devices").status, 200);
  EXPECT_EQ(local("POST", "/api/device/update", update).status, 200);
}

TEST_F(AccessKey, FirstVisitSetsTheCookieWhichThenServesEverything) {
  ServerInstance server(lan_options());
  ASSERT_TRUE(wait_for_banner(server));
  const std::string key = banner_key(server);
  ASSERT_FALSE(key.empty()) << server.output();

  const RawReply first = lan("GET", "/?from=qr&key=" + key + "&x=1");
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.header("Location"), "/?from=qr&x=1");
  EXPECT_EQ(first.header("Set-Cookie"),
            "tavik_key=" + key + "; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict");
  EXPECT_EQ(lan("GET", "/designer?key=" + key).header("Location"), "/designer");

  for (const char* target : {"/", "/index.html", "/js/main.js", "/api/devices", "/api/meetings"}) {
    EXPECT_EQ(lan("GET", target, {cookie(key)}).status, 200) << target;
  }
  // Cookie headers as browsers and scripts send them: several, quoted, among others.
  EXPECT_EQ(lan("GET", "/api/devices", {"Cookie: a=1", "Cookie: tavik_key=\"" + key + "\""}).status,
            200);
  const RawReply saved =
      lan("POST", "/api/device/update", {cookie(key), "Content-Type: application/json"},
          R"({"ip":"10.0.0.8","name":"三号会议室"})");
  EXPECT_EQ(saved.status, 200) << saved.body;
  // A script may give the key with every request instead.
  EXPECT_EQ(lan("GET", "/api/devices?key=" + key).status, 200);

  // The phone may learn the key (to show the QR code to the next phone), but only
  // this computer may replace it.
  EXPECT_EQ(Json::parse(lan("GET", "/api/access", {cookie(key)}).body)["key"], key);
  const RawReply renew_lan = lan("POST", "/api/access/renew", {cookie(key)}, "{}");
  EXPECT_EQ(renew_lan.status, 403);
  EXPECT_EQ(lan("GET", "/api/devices", {cookie(key)}).status, 200);

  // The key is a password: it is in the banner and nowhere in the request log.
  stop(server);
  const std::string output = server.output();
  const std::string log = output.substr(output.find("数据模式"));
  const std::size_t banner_line = log.find(key);
  ASSERT_NE(banner_line, std::string::npos);
  EXPECT_EQ(log.find(key, banner_line + key.size()), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /?from=qr&key=***&x=1 HTTP/1.1\" 303 -"), std::string::npos) << log;
}

TEST_F(AccessKey, KeyAndCookiesSurviveARestartAndAReplacedKeyLocksThemOut) {
  ServerInstance server(lan_options(), true);
  server.start();
  ASSERT_TRUE(wait_for_banner(server));
  const std::string key = banner_key(server);
  ASSERT_FALSE(key.empty()) << server.output();
  EXPECT_EQ(Json::parse(local("GET", "/api/access").body),
            Json::parse(R"({"ok":true,"local":true,"open_lan":false,"key":")" + key + "\"}"));
  // Only the user may read it (file modes; the Windows program's folder rights are no Linux
  // modes under Wine).
  if (!testing::windows_program()) {
    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(::lstat((server.data_dir() / "private").c_str(), &folder), 0);
    ASSERT_EQ(::lstat((server.data_dir() / "private/access_key.json").c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
  }

  stop(server);
  server.start();
  ASSERT_TRUE(wait_for_banner(server));
  EXPECT_EQ(banner_key(server), key);
  EXPECT_EQ(lan("GET", "/api/devices", {cookie(key)}).status, 200);

  // The button of the front end: a new key at once, the old cookie refused.
  const RawReply renewed = local("POST", "/api/access/renew", "{}");
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  const Json reply = Json::parse(renewed.body);
  EXPECT_EQ(reply.begin().key(), "ok");
  const std::string second = reply["key"];
  EXPECT_NE(second, key);
  EXPECT_EQ(second.size(), 22u);
  EXPECT_EQ(lan("GET", "/api/devices", {cookie(key)}).status, 401);
  EXPECT_EQ(lan("GET", "/?key=" + key).status, 401);
  EXPECT_EQ(lan("GET", "/api/devices", {cookie(second)}).status, 200);

  // --new-access-key at start: the key of before is refused, the program serves on.
  stop(server);
  ServerInstance renewed_server(lan_options({"--new-access-key"}), true);
  fs::copy(server.data_dir(), renewed_server.data_dir(), fs::copy_options::recursive);
  renewed_server.start();
  ASSERT_TRUE(wait_for_banner(renewed_server));
  const std::string third = banner_key(renewed_server);
  ASSERT_FALSE(third.empty()) << renewed_server.output();
  EXPECT_NE(third, second);
  EXPECT_EQ(lan("GET", "/api/devices", {cookie(second)}).status, 401);
  EXPECT_EQ(lan("GET", "/api/devices", {cookie(third)}).status, 200);
  stop(renewed_server);
  // And it is kept: the next start without the option has the same key.
  ServerInstance later(lan_options(), true);
  fs::copy(renewed_server.data_dir(), later.data_dir(), fs::copy_options::recursive);
  later.start();
  ASSERT_TRUE(wait_for_banner(later));
  EXPECT_EQ(banner_key(later), third);
}

TEST_F(AccessKey, OpenLanServesEveryoneAndSaysSo) {
  ServerInstance server(lan_options({"--open-lan"}));
  ASSERT_TRUE(wait_for_banner(server));
  EXPECT_NE(server.output().find("--open-lan"), std::string::npos) << server.output();
  EXPECT_EQ(banner_key(server), "");
  EXPECT_EQ(lan("GET", "/").status, 200);
  EXPECT_EQ(lan("GET", "/api/devices").status, 200);
  EXPECT_EQ(
      lan("POST", "/api/device/update", {"Content-Type: application/json"}, R"({"ip":"10.0.0.9"})")
          .status,
      200);
  // The key is still not handed out: it protects again once the option is dropped.
  EXPECT_EQ(Json::parse(lan("GET", "/api/access").body)["key"], nullptr);
  EXPECT_EQ(lan("POST", "/api/access/renew", {}, "{}").status, 403);
}

}  // namespace
}  // namespace tavik
