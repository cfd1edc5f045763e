// Devices that send one byte just before every wait of the client would run
// out: each wait is short, but the exchange never ends unless the whole of it
// is bounded. The status round, a scan and a control request must still end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "support/elapsed.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"
#include "support/simulator_instance.hpp"

namespace tavik {
namespace {

using testing::Clock;
using testing::seconds_since;
using Json = nlohmann::ordered_json;
using testing::RawReply;
using testing::ServerInstance;

// .29 drips every reply (a byte every 300 ms, far inside each wait); .30
// answers normally. Both lie in 127.0.0.28/30. .33 answers its capability
// document but drips its display and brightness documents.
const char* const kDevices = R"({"devices":[
  {"ip":"127.0.0.29","device_id":"TXVA7-000000000029","drip_ms":300},
  {"ip":"127.0.0.30","device_id":"TXVA7-000000000030"},
  {"ip":"127.0.0.33","device_id":"TXVA7-000000000033","routes":{
    "GET /api/display":{"drip_ms":300},"GET /api/brightness":{"drip_ms":300}}}
]})";

class DrippingDevice : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(devices_.ready()) << devices_.errors(); }
  RawReply get(const std::string& target) {
    return testing::http_get("127.0.0.1", server_.port(), target);
  }
  RawReply post(const std::string& target, const std::string& body) {
    return testing::http_post("127.0.0.1", server_.port(), target, body);
  }

  testing::SimulatorInstance devices_{kDevices};
  ServerInstance server_;
};

TEST_F(DrippingDevice, StatusRoundEnds) {
  for (const char* ip : {"127.0.0.29", "127.0.0.30", "127.0.0.33"}) {
    ASSERT_EQ(post("/api/device/update", std::string(R"({"ip":")") + ip + "\"}").status, 200);
  }
  const auto start = Clock::now();
  const RawReply reply = get("/api/devices/status");
  const double took = seconds_since(start);
  std::printf("status round with dripping devices: %.1f s\n", took);
  RecordProperty("status_round_seconds", std::to_string(took));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json devices = Json::parse(reply.body)["devices"];
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0]["online"], false);
  EXPECT_EQ(devices[0]["error"], "设备 127.0.0.29 响应超时") << devices[0];
  EXPECT_EQ(devices[1]["online"], true);
  // The capability document came; the dripping details are left out.
  EXPECT_EQ(devices[2]["online"], true) << devices[2];
  EXPECT_FALSE(devices[2].contains("mode")) << devices[2];
  EXPECT_LT(took, 30.0);
}

TEST_F(DrippingDevice, ScanEnds) {
  const auto start = Clock::now();
  const RawReply reply = post("/api/discover", R"({"subnet":"127.0.0.28/30"})");
  const double took = seconds_since(start);
  std::printf("scan of a /30 with a dripping device: %.1f s\n", took);
  RecordProperty("scan_seconds", std::to_string(took));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json found = Json::parse(reply.body)["devices"];
  ASSERT_EQ(found.size(), 1u) << reply.body;
  EXPECT_EQ(found[0]["ip"], "127.0.0.30");
  EXPECT_LT(took, 10.0);
}

TEST_F(DrippingDevice, ControlRequestEndsWithTheTimeOutMessage) {
  const auto start = Clock::now();
  // Longer than the usual client's 30 s: the server's own bound is what is tested.
  const std::string body = R"({"ip":"127.0.0.29","action":"find"})";
  const RawReply reply = testing::parse_reply(testing::raw_exchange(
      "127.0.0.1", server_.port(),
      "POST /api/device/control HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body,
      60.0));
  const double took = seconds_since(start);
  std::printf("control request to a dripping device: %.1f s\n", took);
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"设备 127.0.0.29 响应超时"})");
  // Three control time-outs of 12 s.
  EXPECT_GE(took, 35.0);
  EXPECT_LT(took, 45.0);
}

}  // namespace
}  // namespace tavik
