// A thousand clients at once: every one is connected before any sends, then
// all send, and every request gets its whole reply; the server stays up and
// its connection threads are gone afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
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

// Not a multiple of the six request kinds: 1000 = 6 * 166 + 4, so the first four kinds get 167
// clients and the last two 166. The log count at the end relies on this.
constexpr int kClients = 1000;

struct Kind {
  std::string request;
  int status;
};

TEST(Load, ThousandConcurrentConnectionsAreAllAnswered) {
  // Has to come before the server is constructed, since a child process takes over the limit in
  // force when it starts.
  fault::raise_fd_limit(8192);
  ServerInstance server;
  const int port = server.port();
  // This warm-up request adds one line to the log, counted below. The pause after it gives its
  // connection thread time to end, so that the baseline holds only the threads of an idle server.
  ASSERT_EQ(testing::http_get("127.0.0.1", port, "/api/devices").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int idle_threads = fault::thread_count(server.process().pid());

  const std::string update_body = R"({"ip":"10.9.0.1","name":"load"})";
  const Kind kinds[] = {
      {"GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\n\r\n", 200},  // the front page from web/
      {"GET /api/nothing HTTP/1.1\r\n\r\n", 404},
      {"POST /api/device/update HTTP/1.1\r\nContent-Length: " + std::to_string(update_body.size()) +
           "\r\n\r\n" + update_body,
       200},
      {"POST /api/device/remove HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 200},
      {"BREW /pot HTTP/1.1\r\n\r\n", 501},
  };

  const auto start = Clock::now();
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    const int fd = testing::connect_loopback(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    fds.push_back(fd);
  }
  const double connected = seconds_since(start);
  for (int i = 0; i < kClients; ++i) {
    // Kinds are dealt out in turn: client 8 sends kinds[2] and expects 404. The reading loop uses
    // the same index to find the expected status.
    ASSERT_TRUE(testing::send_all(fds[i], kinds[i % std::size(kinds)].request)) << i;
  }

  std::map<int, int> statuses;
  int unanswered = 0;
  for (int i = 0; i < kClients; ++i) {
    bool closed = false;
    // Clients are read one after another, so the 120 s apply to each read and not to the whole
    // loop.
    const std::string raw = testing::read_until_close(fds[i], 120.0, &closed);
    ::close(fds[i]);
    const auto reply = testing::parse_reply(raw);
    ++statuses[reply.status];
    const Kind& kind = kinds[i % std::size(kinds)];
    // The right status is not enough: a connection still open when the read gives up counts as
    // unanswered too.
    if (!closed || reply.status != kind.status) {
      ++unanswered;
      ADD_FAILURE() << "client " << i << ": " << kind.request.substr(0, 30) << " -> "
                    << raw.substr(0, 200);
      continue;
    }
    if (const auto length = reply.header("Content-Length")) {
      EXPECT_EQ(reply.body.size(), std::stoul(*length)) << "client " << i;
    }
  }
  const double answered = seconds_since(start);
  EXPECT_EQ(unanswered, 0);
  RecordProperty("connect_s", std::to_string(connected));
  RecordProperty("all_answered_s", std::to_string(answered));

  // One log line per reply (two for the plain error pages of BREW).
  const std::string log = server.output();
  // Three banner lines, the warm-up request, one line per client and a second one for each BREW: 3
  // + 1 + 1000 + 166 = 1170. BREW is the last kind, so the rounded-down division gives its exact
  // count. The log is taken before the closing request, which would add a line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3 + 1 + kClients + kClients / 6);
  // Equality also catches a server that has died, for which the thread count is -1.
  EXPECT_EQ(fault::wait_for_threads(server.process().pid(), idle_threads, 10.0), idle_threads);
  EXPECT_EQ(testing::http_get("127.0.0.1", port, "/api/devices").status, 200);
  EXPECT_EQ(server.errors(), "");
}

}  // namespace
}  // namespace tavik
