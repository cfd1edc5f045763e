// A connection whose thread cannot be started is closed at once and the
// server goes on serving: the operating system's limit on threads is lowered
// for the running server, then lifted again.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "support/raw_http.hpp"
#include "support/server_instance.hpp"

namespace tavik {
namespace {

using testing::ServerInstance;

TEST(ThreadExhaustion, ConnectionIsClosedAndTheServerGoesOn) {
  TAVIK_LINUX_ONLY("the process limit RLIMIT_NPROC");
  ServerInstance server;
  ASSERT_EQ(testing::http_get("127.0.0.1", server.port(), "/api/health").status, 200);
  const pid_t pid = server.process().pid();
  rlimit saved{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NPROC, nullptr, &saved), 0);
  const rlimit lowered{1, saved.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NPROC, &lowered, nullptr), 0);
  // A process of the machine's own administrator is exempt from the limit (a
  // private user namespace keeps that exemption): then nothing can be shown here.
  const std::string first = testing::raw_exchange(
      "127.0.0.1", server.port(), "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5.0);
  if (!first.empty()) {
    ::prlimit(pid, RLIMIT_NPROC, &saved, nullptr);
    GTEST_SKIP() << "the thread limit is not enforced for this user";
  }
  // No thread for these: each connection is closed without a reply.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(testing::raw_exchange("127.0.0.1", server.port(),
                                    "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5.0),
              "");
  }
  ASSERT_EQ(::prlimit(pid, RLIMIT_NPROC, &saved, nullptr), 0);
  EXPECT_EQ(testing::http_get("127.0.0.1", server.port(), "/api/health").status, 200);
  EXPECT_NE(server.errors().find("无法为新连接创建线程，连接已关闭："), std::string::npos)
      << server.errors();
}

}  // namespace
}  // namespace tavik
