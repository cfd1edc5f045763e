// Start-up, command line, banner, browser launch and Ctrl+C of the real
// executable, each in the test's own network namespace.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/network.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"
#include "support/socket_io.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testing::Process;
using testing::ServerInstance;
using testing::ServerOptions;
using Clock = std::chrono::steady_clock;

const std::string kBannerEnd = "数据模式：仅局域网，不上传云端\n";

// A TCP socket of the test's own on 127.0.0.1:port; listening when asked.
class PortHolder {
 public:
  PortHolder(int port, bool listen_too) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             (!listen_too || ::listen(fd_, 4) == 0);
  }
  ~PortHolder() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

ServerOptions not_waiting(std::vector<std::string> extra_args) {
  ServerOptions options;
  options.extra_args = std::move(extra_args);
  options.wait_until_listening = false;
  return options;
}

bool wait_for_banner(ServerInstance& server) {
  return testing::wait_for_text(server.dir() / "stdout.log", kBannerEnd, 20.0);
}

TEST(Startup, BannerWithoutLanAddresses) {
  testing::set_host_name("localhost");
  ServerInstance server;
  ASSERT_TRUE(wait_for_banner(server));
  EXPECT_EQ(server.output(),
            "Tavik LAN Control v1.1.0\n"
            "电脑访问：http://127.0.0.1:18765\n"
            "数据模式：仅局域网，不上传云端\n");
  EXPECT_TRUE(fs::is_directory(server.data_dir()));
  EXPECT_EQ(server.errors(), "");
}

TEST(Startup, BannerListsEveryLanAddressWithThePort) {
  TAVIK_LINUX_ONLY("LAN addresses on the loopback interface, which Windows leaves out of its adapters");
  testing::set_host_name("10.8.0.2");
  testing::add_loopback_address("10.8.0.2/24");
  testing::add_loopback_address("192.168.1.20/24");
  testing::add_default_route("192.168.1.20");
  ServerOptions options;
  options.port = 9123;
  ServerInstance server(options);
  ASSERT_TRUE(wait_for_banner(server));
  // The lines of the banner, then one link with the access key per LAN address.
  const std::string output = server.output();
  const std::string lines =
      "Tavik LAN Control v1.1.0\n"
      "电脑访问：http://127.0.0.1:9123\n"
      "手机访问：http://10.8.0.2:9123\n"
      "手机访问：http://192.168.1.20:9123\n"
      "数据模式：仅局域网，不上传云端\n";
  EXPECT_TRUE(output.starts_with(lines)) << output;
  const std::string key_lines = output.substr(std::min(lines.size(), output.size()));
  const std::string first = "手机扫码或打开：http://10.8.0.2:9123/?key=";
  ASSERT_TRUE(key_lines.starts_with(first)) << output;
  const std::string key = key_lines.substr(first.size(), 22);
  EXPECT_EQ(key_lines,
            first + key + "\n手机扫码或打开：http://192.168.1.20:9123/?key=" + key + "\n");
  EXPECT_EQ(
      key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // Listening on 127.0.0.1 only: the LAN addresses are not served.
  EXPECT_EQ(testing::http_get("127.0.0.1", 9123, "/").status, 200);
  EXPECT_FALSE(testing::wait_for_port("10.8.0.2", 9123, 0.3));
  // Leave the namespace as found, for runs that share one namespace.
  testing::remove_default_route();
  testing::remove_loopback_address("10.8.0.2/24");
  testing::remove_loopback_address("192.168.1.20/24");
}

TEST(Startup, HostMayBeAHostName) {
  ServerOptions options;
  options.host = "127.0.0.1";
  options.extra_args = {"--host", "localhost"};  // the last --host wins
  ServerInstance server(options);
  EXPECT_EQ(testing::http_get("127.0.0.1", server.port(), "/").status, 200);
}

TEST(Startup, HelpPrintsTheOptionsAndExitsZero) {
  ServerInstance server(not_waiting({"--help"}));
  EXPECT_EQ(server.process().wait(20.0), 0);
  const std::string help = server.output();
  for (const char* text : {"Tavik LAN Control", "--host", "--port", "--no-browser"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text << " missing from:\n" << help;
  }
  EXPECT_EQ(server.errors(), "");
  // The data folder is made before the command line is read.
  EXPECT_TRUE(fs::is_directory(server.data_dir()));
}

TEST(Startup, LicensesPrintsTheNoticesAndExitsZero) {
  ServerInstance server(not_waiting({"--licenses"}));
  EXPECT_EQ(server.process().wait(20.0), 0);
  const std::string printed = server.output();
  EXPECT_TRUE(printed.starts_with("Tavik LAN Control v1.1.0\n\n")) << printed.substr(0, 200);
  // The whole of the committed notices, linked into the program at build time.
  const std::string notices = testing::read_file(fs::path(TAVIK_SOURCE_DIR) / "web/licenses.txt");
  ASSERT_FALSE(notices.empty());
  EXPECT_TRUE(printed.ends_with(notices));
  EXPECT_EQ(server.errors(), "");
  EXPECT_FALSE(testing::wait_for_port("127.0.0.1", server.port(), 0.2));
}

TEST(Startup, MalformedCommandLinesExitTwoWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},    {"--port"}, {"--port", "abc"},    {"--port", "1.5"},
      {"--port", ""}, {"extra"},  {"--no-browser=yes"}, {"--host"}};
  for (const auto& args : cases) {
    ServerInstance server(not_waiting(args));
    EXPECT_EQ(server.process().wait(20.0), 2) << args.front();
    const std::string errors = server.errors();
    EXPECT_TRUE(errors.starts_with("用法：")) << errors;
    // A usage line and an error line.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
    EXPECT_EQ(server.output(), "");
    EXPECT_TRUE(fs::is_directory(server.data_dir()));
  }
}

TEST(Startup, MissingWebFolderExitsOneWithoutListening) {
  ServerOptions options = not_waiting({});
  options.with_web = false;
  ServerInstance server(options);
  EXPECT_EQ(server.process().wait(20.0), 1);
  EXPECT_EQ(server.errors(),
            "找不到网页资源：" + testing::native_path(fs::canonical(server.dir()) / "web") + "\n");
  EXPECT_EQ(server.output(), "");
  EXPECT_TRUE(fs::is_directory(server.data_dir()));
  EXPECT_FALSE(testing::wait_for_port("127.0.0.1", server.port(), 0.2));
}

TEST(Startup, WebThatIsAFileCountsAsMissing) {
  ServerOptions options = not_waiting({});
  options.with_web = false;
  ServerInstance server(options, true);
  testing::write_file(server.web_dir(), "not a folder");
  server.start();
  EXPECT_EQ(server.process().wait(20.0), 1);
  EXPECT_TRUE(server.errors().starts_with("找不到网页资源：")) << server.errors();
}

TEST(Startup, UnusableDataFolderFailsBeforeTheCommandLine) {
  ServerInstance server(not_waiting({"--help"}), true);
  testing::write_file(server.data_dir(), "a file where the folder belongs");
  server.start();
  const auto status = server.process().wait(20.0);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(*status, 2);
  EXPECT_EQ(server.output(), "");  // no help text: the command line was never read
  EXPECT_NE(server.errors(), "");
}

TEST(Startup, BindFailuresEndWithoutBanner) {
  PortHolder busy(18765, /*listen_too=*/true);
  ASSERT_TRUE(busy.bound());
  struct Case {
    std::string host;
    std::string port;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "18765"},  // in use
      {"127.0.0.1", "70000"},  // beyond the TCP port range
      {"127.0.0.1", "-1"},     // below it
      {"10.9.9.9", "18766"},   // not an address of this computer
      {"no-such-host.invalid", "18766"},
  };
  for (const Case& c : cases) {
    ServerOptions options = not_waiting({"--host", c.host, "--port", c.port});
    ServerInstance server(options);
    const auto status = server.process().wait(30.0);
    ASSERT_TRUE(status.has_value()) << c.host << ":" << c.port;
    EXPECT_EQ(*status, 1) << c.host << ":" << c.port;
    EXPECT_EQ(server.output(), "") << c.host << ":" << c.port;
    EXPECT_NE(server.errors(), "") << c.host << ":" << c.port;
  }
}

TEST(Startup, InterruptStopsPromptlyAndFreesThePort) {
  ServerInstance server;
  ASSERT_TRUE(wait_for_banner(server));
  EXPECT_EQ(testing::http_get("127.0.0.1", server.port(), "/api/missing").status, 404);
  // A client that never sends anything does not hold the process up.
  const int silent = testing::connect_loopback(server.port());
  ASSERT_GE(silent, 0);

  const auto start = Clock::now();
  server.process().signal(SIGINT);
  EXPECT_EQ(server.process().wait(10.0), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  ::close(silent);

  const std::string output = server.output();
  EXPECT_TRUE(output.ends_with(" 404 -\n\n控制中心已停止\n")) << output;
  EXPECT_TRUE(PortHolder(server.port(), true).bound());
}

// The desktop's URL opener, replaced by a script that notes its arguments.
class BrowserLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_.path());
    testing::write_file(bin_.path() / "xdg-open",
                        "#!/bin/sh\necho \"$@\" >> \"" + opened().string() + "\"\n");
    fs::permissions(bin_.path() / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  fs::path opened() const { return bin_.path() / "opened.txt"; }

  // The server without --no-browser (ServerInstance always passes it).
  Process start(ServerInstance& server, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "9321"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Process::start(server.command(args), server.dir(), server.dir() / "stdout.log",
                          server.dir() / "stderr.log");
  }

  testing::TempDir bin_;
};

TEST_F(BrowserLaunch, OpensTheLoopbackAddressAfterTheBanner) {
  TAVIK_LINUX_ONLY("the desktop's URL opener xdg-open");
  ServerInstance server(ServerOptions{}, true);
  Process process = start(server, {});
  ASSERT_TRUE(testing::wait_for_text(server.dir() / "stdout.log", kBannerEnd, 20.0));
  // Not before its delay of 0.8 s ...
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(opened()));
  // ... and then exactly once, with the port of the command line.
  ASSERT_TRUE(testing::wait_for_text(opened(), "\n", 10.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testing::read_file(opened()), "http://127.0.0.1:9321\n");
  process.signal(SIGINT);
  EXPECT_EQ(process.wait(10.0), 0);
}

TEST_F(BrowserLaunch, NoBrowserOpensNothing) {
  TAVIK_LINUX_ONLY("the desktop's URL opener xdg-open");
  ServerInstance server(ServerOptions{}, true);
  Process process = start(server, {"--no-browser"});
  ASSERT_TRUE(testing::wait_for_text(server.dir() / "stdout.log", kBannerEnd, 20.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(fs::exists(opened()));
  EXPECT_EQ(testing::http_get("127.0.0.1", 9321, "/").status, 200);
  process.signal(SIGINT);
  EXPECT_EQ(process.wait(10.0), 0);
}

}  // namespace
}  // namespace tavik
