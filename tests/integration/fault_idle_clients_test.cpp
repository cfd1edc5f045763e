// Clients that stop sending, or send a byte now and then, are cut off at the
// server's 20 s read time-out; five hundred of them at once do not keep the
// API from answering everyone else.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fault_support.hpp"
#include "support/elapsed.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"
#include "support/socket_io.hpp"

namespace tavik {
namespace {

using testing::Clock;
using testing::seconds_since;
using testing::ServerInstance;

constexpr double kReadTimeout = 20.0;

struct Idle {
  const char* kind;
  std::string sent;   // what the client says before it falls silent
  bool body_timeout;  // stalled inside a body: a JSON 400 instead of silence
  int count;
};

TEST(IdleClients, AreCutOffAtTheReadTimeoutWithoutHoldingUpOthers) {
  fault::raise_fd_limit(4096);
  ServerInstance server;
  const int port = server.port();
  const Idle kinds[] = {
      {"silent", "", false, 200},
      {"half a request line", "GET /api/hea", false, 120},
      {"head without its end", "GET /api/health HTTP/1.1\r\nHost: x\r\n", false, 80},
      {"body cut short",
       "POST /api/device/update HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"ip\":", true, 80},
      {"trickle", "G", false, 20},  // then one byte a second, forever
  };

  struct Client {
    int fd;
    const Idle* kind;
  };
  std::vector<Client> clients;
  const auto opened = Clock::now();
  for (const Idle& kind : kinds) {
    for (int i = 0; i < kind.count; ++i) {
      const int fd = testing::connect_loopback(port);
      ASSERT_GE(fd, 0) << "connection " << clients.size();
      if (!kind.sent.empty()) {
        ASSERT_TRUE(testing::send_all(fd, kind.sent));
      }
      clients.push_back({fd, &kind});
    }
  }
  ASSERT_EQ(clients.size(), 500u);

  // The trickling clients never finish a line, so only the deadline of the
  // whole head can stop them.
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    while (!stop) {
      for (const Client& c : clients) {
        if (std::string_view(c.kind->kind) == "trickle") ::send(c.fd, "E", 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });

  // Meanwhile the API answers as usual.
  double slowest = 0;
  for (int i = 0; i < 40; ++i) {
    const auto asked = Clock::now();
    const auto reply = i % 2 == 0
                           ? testing::http_get("127.0.0.1", port, "/api/devices")
                           : testing::http_post("127.0.0.1", port, "/api/device/update",
                                                "{\"ip\":\"10.0.0." + std::to_string(i) + "\"}");
    slowest = std::max(slowest, seconds_since(asked));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_LT(slowest, 2.0);
  RecordProperty("slowest_reply_meanwhile_s", std::to_string(slowest));
  EXPECT_LT(seconds_since(opened), kReadTimeout - 2)
      << "the idle clients were not idle long enough";

  // Then each idle client is cut off at the time-out, not much later.
  std::vector<double> cut_at(clients.size(), -1);
  std::vector<std::string> replies(clients.size());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    bool closed = false;
    const double left = kReadTimeout + 8 - seconds_since(opened);
    replies[i] = testing::read_until_close(clients[i].fd, std::max(left, 0.1), &closed);
    if (closed) cut_at[i] = seconds_since(opened);
  }
  stop = true;
  trickler.join();

  double earliest = 1e9;
  double latest = 0;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const Idle& kind = *clients[i].kind;
    ASSERT_GE(cut_at[i], 0) << kind.kind << " client " << i << " was never cut off";
    earliest = std::min(earliest, cut_at[i]);
    latest = std::max(latest, cut_at[i]);
    if (kind.body_timeout) {
      const auto reply = testing::parse_reply(replies[i]);
      EXPECT_EQ(reply.status, 400) << replies[i];
      EXPECT_EQ(reply.body, R"({"ok":false,"error":"读取请求内容超时：客户端停止发送数据"})");
    } else {
      EXPECT_EQ(replies[i], "") << kind.kind;
    }
    ::close(clients[i].fd);
  }
  EXPECT_GE(earliest, kReadTimeout - 0.5);
  EXPECT_LE(latest, kReadTimeout + 6);
  RecordProperty("first_cut_off_s", std::to_string(earliest));
  RecordProperty("last_cut_off_s", std::to_string(latest));

  // Only the stalled bodies were answered, so only they are in the log.
  const std::string log = server.output();
  std::size_t timeouts = 0;
  for (auto at = log.find("\" 400 -"); at != std::string::npos; at = log.find("\" 400 -", at + 1))
    ++timeouts;
  EXPECT_EQ(timeouts, 80u);
  EXPECT_EQ(testing::http_get("127.0.0.1", port, "/api/devices").status, 200);
}

}  // namespace
}  // namespace tavik
