// Devices that break off, hang or answer with something that is not HTTP,
// during a probe, a control action and an upload: each request gets its
// documented status and message, and no connection thread stays behind.
// (Hangs that last the upload's 180 s or the transfer wait's 120 s are in
// bench/fault_device_hang.sh.)
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "fault_support.hpp"
#include "support/elapsed.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"
#include "support/simulator_instance.hpp"

namespace tavik {
namespace {

using testing::Clock;
using testing::RawReply;
using testing::seconds_since;
using testing::ServerInstance;

// .21 resets, .22 hangs, .23 sends a line that is no HTTP, .24 answers too
// late, .25 answers its capabilities slowly but in time while its display and
// brightness reads fail, .26 and .27 break their transfer polls, .28 cuts its
// upload reply short.
const char* const kDevices = R"({"devices":[
  {"ip":"127.0.0.21","device_id":"TXVA7-000000000021","routes":{
    "GET /api/capabilities":{"reset":true},"POST /api/find":{"reset":true},
    "POST /upload":{"reset":true}}},
  {"ip":"127.0.0.22","device_id":"TXVA7-000000000022","routes":{
    "GET /api/capabilities":{"hang":true},"POST /api/find":{"hang":true}}},
  {"ip":"127.0.0.23","device_id":"TXVA7-000000000023","routes":{
    "GET /api/capabilities":{"garbage":true,"body":"SSH-2.0-OpenSSH_9.2\r\n"},
    "POST /api/find":{"garbage":true,"body":"\u0000\u0001\u0002"},
    "POST /upload":{"garbage":true,"body":"<html>hello</html>"}}},
  {"ip":"127.0.0.24","device_id":"TXVA7-000000000024","routes":{
    "GET /api/capabilities":{"delay_ms":3500}}},
  {"ip":"127.0.0.25","device_id":"TXVA7-000000000025","routes":{
    "GET /api/capabilities":{"delay_ms":800},"GET /api/display":{"reset":true},
    "GET /api/brightness":{"garbage":true,"body":"BRIGHTNESS=9"}}},
  {"ip":"127.0.0.26","device_id":"TXVA7-000000000026","routes":{
    "GET /api/transfer_status":{"reset":true}}},
  {"ip":"127.0.0.27","device_id":"TXVA7-000000000027","routes":{
    "GET /api/transfer_status":{"garbage":true,"body":"state=idle"}}},
  {"ip":"127.0.0.28","device_id":"TXVA7-000000000028","routes":{
    "POST /upload":{"garbage":true,"body":"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"}}}
]})";

const std::string kReset = "在回复前断开了连接：连接被对方重置";
const std::string kNotHttp = " 的回复不是有效的 HTTP 回复";

class DeviceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(devices_.ready()) << devices_.errors();
    // A request first, so that the count below is the idle server's.
    ASSERT_EQ(get("/api/devices").status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    idle_threads_ = fault::thread_count(server_.process().pid());
    ASSERT_GT(idle_threads_, 0);
  }
  void TearDown() override {
    // Every connection thread has ended once its reply is out.
    EXPECT_EQ(fault::wait_for_threads(server_.process().pid(), idle_threads_, 5.0), idle_threads_);
    EXPECT_EQ(get("/api/devices").status, 200);
  }
  RawReply get(const std::string& target) {
    return testing::http_get("127.0.0.1", server_.port(), target);
  }
  RawReply post(const std::string& target, const std::string& body,
                const std::string& type = "application/json") {
    return testing::http_post("127.0.0.1", server_.port(), target, body, type);
  }
  static std::string error_body(const std::string& message) {
    return "{\"ok\":false,\"error\":\"" + message + "\"}";
  }
  // The failure reply a case expects. Wine (not Windows itself, whose sockets say "reset" as
  // Linux does) now and then reports a reset that arrives while a read is pending as the end of
  // the stream; for the Windows program under Wine a reset case accepts that reading as well.
  static ::testing::AssertionResult is_failure_reply(const std::string& body,
                                                     const std::string& error) {
    if (body == error_body(error)) return ::testing::AssertionSuccess();
    if (testing::windows_program() && error.ends_with(kReset)) {
      const std::string closed =
          error.substr(0, error.size() - kReset.size() - 1) + " 没有回复就关闭了连接";
      if (body == error_body(closed)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << body << "\n  expected: " << error_body(error);
  }

  testing::SimulatorInstance devices_{kDevices};
  ServerInstance server_;
  int idle_threads_ = 0;
};

TEST_F(DeviceFaults, ProbeOfADeviceThatFails) {
  struct Case {
    const char* ip;
    std::string error;  // what follows "无法连接 {ip}："
    double min_seconds, max_seconds;
  };
  const Case cases[] = {
      {"127.0.0.21", "设备 127.0.0.21 " + kReset, 0, 2},
      {"127.0.0.22", "设备 127.0.0.22 响应超时", 2.4, 4.5},
      {"127.0.0.23", "设备 127.0.0.23" + kNotHttp, 0, 2},
      {"127.0.0.24", "设备 127.0.0.24 响应超时", 2.4, 4.5},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    const RawReply reply = post("/api/device", std::string(R"({"ip":")") + c.ip + "\"}");
    const double took = seconds_since(start);
    EXPECT_EQ(reply.status, 502) << c.ip;
    EXPECT_TRUE(is_failure_reply(reply.body, std::string("无法连接 ") + c.ip + "：" + c.error))
        << c.ip;
    EXPECT_GE(took, c.min_seconds) << c.ip;
    EXPECT_LE(took, c.max_seconds) << c.ip;
  }
  // Nothing of them reached the registry.
  EXPECT_EQ(get("/api/devices").body, R"({"ok":true,"devices":[]})");

  // A slow capability document within the time-out is fine; the display and
  // brightness reads that fail leave their keys out.
  const RawReply reply = post("/api/device", R"({"ip":"127.0.0.25","name":"慢"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("device_id":"TXVA7-000000000025")"), std::string::npos);
  EXPECT_NE(reply.body.find(R"("online":true)"), std::string::npos);
  EXPECT_EQ(reply.body.find(R"("mode")"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find(R"("brightness")"), std::string::npos) << reply.body;
}

TEST_F(DeviceFaults, ControlActionOnADeviceThatFails) {
  // The hang takes the control time-out of 12 s; meanwhile the server answers
  // everyone else at once.
  const auto start = Clock::now();
  auto hung = std::async(std::launch::async, [&] {
    return post("/api/device/control", R"({"ip":"127.0.0.22","action":"find"})");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  struct Case {
    const char* ip;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.21", "设备 127.0.0.21 " + kReset},
      {"127.0.0.23", "设备 127.0.0.23" + kNotHttp},
  };
  for (const Case& c : cases) {
    const auto asked = Clock::now();
    const RawReply reply =
        post("/api/device/control", std::string(R"({"ip":")") + c.ip + R"(","action":"find"})");
    EXPECT_LT(seconds_since(asked), 2.0) << c.ip;
    EXPECT_EQ(reply.status, 502) << c.ip;
    EXPECT_TRUE(is_failure_reply(reply.body, c.error));
  }
  const auto asked = Clock::now();
  EXPECT_EQ(get("/api/devices").status, 200);
  EXPECT_LT(seconds_since(asked), 1.0);

  const RawReply reply = hung.get();
  const double took = seconds_since(start);
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, error_body("设备 127.0.0.22 响应超时"));
  EXPECT_GE(took, 11.9);
  EXPECT_LE(took, 15.0);
}

TEST_F(DeviceFaults, UploadToADeviceThatFails) {
  for (const char* n : {"21", "23", "26", "27", "28"}) {
    ASSERT_EQ(post("/api/device/update", std::string(R"({"ip":"127.0.0.)") + n +
                                             R"(","device_id":"TXVA7-0000000000)" + n + "\"}")
                  .status,
              200);
  }
  const std::string jpeg(4096, 'j');
  struct Case {
    const char* ip;
    std::string error;
  };
  const Case cases[] = {
      // The upload itself breaks.
      {"127.0.0.21", "设备 127.0.0.21 " + kReset},
      {"127.0.0.23", "设备 127.0.0.23" + kNotHttp},
      {"127.0.0.28", "设备 127.0.0.28 的回复不完整：连接中途断开"},
      // The upload goes through and a transfer poll breaks: that ends the wait.
      {"127.0.0.26", "设备 127.0.0.26 " + kReset},
      {"127.0.0.27", "设备 127.0.0.27" + kNotHttp},
  };
  for (const Case& c : cases) {
    const auto start = Clock::now();
    const RawReply reply =
        post(std::string("/api/device/upload?ip=") + c.ip + "&slot=3", jpeg, "image/jpeg");
    EXPECT_LT(seconds_since(start), 4.0) << c.ip;
    EXPECT_EQ(reply.status, 502) << c.ip;
    EXPECT_TRUE(is_failure_reply(reply.body, c.error));
  }
}

}  // namespace
}  // namespace tavik
