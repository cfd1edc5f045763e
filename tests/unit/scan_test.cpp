// The discovery scan: which subnets it accepts, which hosts it probes, what it
// keeps and in which order it registers, with a stand-in probe and against
// simulated devices on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.hpp"
#include "common/ip_address.hpp"
#include "common/json.hpp"
#include "device/scan.hpp"
#include "device/subnet.hpp"
#include "registry/device_store.hpp"
#include "support/failure_message.hpp"
#include "support/process.hpp"
#include "support/simulator_instance.hpp"

namespace tavik {
namespace {

using testing::failure_message;
using testing::TempDir;

const std::string kTooLarge = "第一版扫描范围最大为 /24（256个地址）";

using Simulator = testing::SimulatorInstance;

TEST(ScanSubnet, HostListAndWorkerCount) {
  struct Case {
    const char* subnet;
    std::size_t hosts;
    const char* first;
    const char* last;
    std::size_t workers;
  };
  const Case cases[] = {
      {"192.168.1.0/24", 254, "192.168.1.1", "192.168.1.254", 64},
      {"192.168.1.77/24", 254, "192.168.1.1", "192.168.1.254", 64},
      {"192.168.1.77/255.255.255.0", 254, "192.168.1.1", "192.168.1.254", 64},
      {"192.168.1.77/0.0.0.255", 254, "192.168.1.1", "192.168.1.254", 64},
      {"10.0.0.200/25", 126, "10.0.0.129", "10.0.0.254", 64},
      {"192.168.1.64/26", 62, "192.168.1.65", "192.168.1.126", 62},
      {"192.168.1.40/29", 6, "192.168.1.41", "192.168.1.46", 6},
      {"192.168.1.8/30", 2, "192.168.1.9", "192.168.1.10", 4},
      {"192.168.1.8/31", 2, "192.168.1.8", "192.168.1.9", 4},
      {"192.168.1.9/31", 2, "192.168.1.8", "192.168.1.9", 4},
      {"192.168.1.50", 1, "192.168.1.50", "192.168.1.50", 4},
      {"192.168.1.50/32", 1, "192.168.1.50", "192.168.1.50", 4},
      {"192.168.1.50/255.255.255.255", 1, "192.168.1.50", "192.168.1.50", 4},
      {"255.255.255.255/24", 254, "255.255.255.1", "255.255.255.254", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subnet);
    const auto hosts = scan_hosts(parse_scan_network(c.subnet));
    ASSERT_EQ(hosts.size(), c.hosts);
    EXPECT_EQ(hosts.front(), c.first);
    EXPECT_EQ(hosts.back(), c.last);
    for (std::size_t i = 1; i < hosts.size(); ++i) {
      ASSERT_EQ(*parse_ipv4(hosts[i]), *parse_ipv4(hosts[i - 1]) + 1) << hosts[i];
    }
    EXPECT_EQ(scan_worker_count(hosts.size()), c.workers);
  }
}

// Both refusals come before any probe: the stand-in probe must never be called
// and the registry file never written.
TEST(ScanSubnet, RefusedSubnetsProbeNothing) {
  struct Case {
    const char* subnet;
    bool too_large;  // else malformed, with a message of its own
  };
  const Case cases[] = {
      {"192.168.0.0/23", true},
      {"10.0.0.0/16", true},
      {"0.0.0.0/0", true},
      {"192.168.1.0/255.255.254.0", true},
      {"fe80::/120", true},
      {"fe80::1", true},
      {"::/128", true},
      {"abc", false},
      {"", false},
      {"192.168.1.0/33", false},
      {"192.168.1.0/", false},
      {"192.168.1.0/24/24", false},
      {"192.168.1.300/24", false},
      {"192.168.1/24", false},
      {" 192.168.1.0/24", false},
      {"192.168.1.0/255.0.255.0", false},
      {"192.168.1.0/24x", false},
      {"fe80::/129", false},
  };
  TempDir dir;
  DeviceStore store(dir.path() / "data" / "devices.json");
  std::atomic<int> probes{0};
  const ScanProbe probe = [&probes](const std::string&) {
    ++probes;
    return Json::object();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subnet);
    FailureKind kind = FailureKind::internal;
    const std::string message =
        failure_message([&] { scan_network(c.subnet, store, probe); }, &kind);
    EXPECT_EQ(kind, FailureKind::input) << message;
    if (c.too_large) {
      EXPECT_EQ(message, kTooLarge);
    } else {
      EXPECT_NE(message, kTooLarge);
      EXPECT_NE(message, "(no failure)");
    }
  }
  EXPECT_EQ(probes.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

Json live(const std::string& ip, const std::string& id) {
  return Json{{"device", id}, {"device_id", id}, {"ip", ip}, {"online", true}, {"latency_ms", 3}};
}

// The slowest answer comes from the lowest address; registration still waits
// for it and then follows address order. Offline results, foreign IDs and
// results with `online` false are dropped.
TEST(ScanNetwork, KeepsDesksAndRegistersInAddressOrderAfterAllProbes) {
  TempDir dir;
  DeviceStore store(dir.path() / "devices.json");
  std::atomic<bool> registered_early{false};
  const ScanProbe probe = [&](const std::string& ip) -> Json {
    if (ip == "192.168.1.9") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (!store.all().empty()) registered_early = true;
      return live(ip, "TXVA7-000000000009");
    }
    if (ip == "192.168.1.10") return live(ip, "RQ-MWPS4-00000000000A");
    if (ip == "192.168.1.11") {
      return Json{{"ip", ip},
                  {"online", false},
                  {"error", "连接被拒绝"},
                  {"latency_ms", 0},
                  {"checked_at", "T"}};
    }
    if (ip == "192.168.1.12") return live(ip, "TXVA7-12");
    if (ip == "192.168.1.13") {
      Json j = live(ip, "txva7-00000000000d");
      j["online"] = "yes";  // set, by truth
      return j;
    }
    Json j = live(ip, "TXVA7-00000000000E");
    j["online"] = 0;
    return j;
  };

  const Json found = scan_network("192.168.1.8/29", store, probe);

  EXPECT_FALSE(registered_early.load());
  ASSERT_EQ(found.size(), 3u) << found.dump();
  EXPECT_EQ(found[0], live("192.168.1.9", "TXVA7-000000000009"));  // the probe's result, whole
  EXPECT_EQ(found[1]["ip"], "192.168.1.10");
  EXPECT_EQ(found[2]["ip"], "192.168.1.13");
  const auto records = store.all();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["device_id"], "TXVA7-000000000009");
  EXPECT_EQ(records[1]["device_id"], "RQ-MWPS4-00000000000A");
  EXPECT_EQ(records[2]["device_id"], "TXVA7-00000000000D");
}

// A registry that cannot be written ends the scan at the first device in
// address order; the next one is never registered.
TEST(ScanNetwork, FailingRegistryWriteEndsTheScan) {
  TempDir dir;
  testing::write_file(dir.path() / "not-a-folder", "x");
  DeviceStore store(dir.path() / "not-a-folder" / "devices.json");
  const ScanProbe probe = [](const std::string& ip) {
    return live(ip, ip == "192.168.1.9" ? "TXVA7-000000000009" : "TXVA7-00000000000A");
  };
  FailureKind kind = FailureKind::input;
  failure_message([&] { scan_network("192.168.1.8/30", store, probe); }, &kind);
  EXPECT_EQ(kind, FailureKind::internal);
  const auto records = store.all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["ip"], "192.168.1.9");
}

// A device that reports a name or group too long for a record is still
// registered, without that text: it cannot make the scan fail for the others.
TEST(ScanNetwork, ADevicesOverLongTextsAreLeftOutOfItsRecord) {
  TempDir dir;
  DeviceStore store(dir.path() / "devices.json");
  const ScanProbe probe = [](const std::string& ip) {
    Json j = live(ip, ip == "192.168.1.9" ? "TXVA7-000000000009" : "TXVA7-00000000000A");
    if (ip == "192.168.1.9") {
      j["name"] = std::string(MAX_DEVICE_TEXT_CHARS + 1, 'n');
      j["group"] = "一层";
    }
    return j;
  };
  EXPECT_EQ(scan_network("192.168.1.8/30", store, probe).size(), 2u);
  const auto records = store.all();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["name"], "TXVA7-000000000009");
  EXPECT_EQ(records[0]["group"], "一层");
  EXPECT_EQ(records[1]["device_id"], "TXVA7-00000000000A");
}

// Real probes: .9 answers after .10, one request each, registered .9 first.
TEST(ScanNetwork, SimulatedDevicesRegisteredInAddressOrder) {
  Simulator sim(R"({"devices":[
    {"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E09",
     "capabilities":{"model":"TXVA7","battery_present":1,"battery_percent":50},
     "routes":{"GET /api/capabilities":{"delay_ms":300}}},
    {"ip":"127.0.0.10","device_id":"TXVA7-0A1B2C3D4E10","capabilities":{"name":"前台"}},
    {"ip":"127.0.0.11","capabilities":{"model":"other"}}
  ]})");
  ASSERT_TRUE(sim.ready());
  TempDir dir;
  DeviceStore store(dir.path() / "devices.json");

  const Json found = scan_network("127.0.0.8/29", store);

  ASSERT_EQ(found.size(), 2u) << found.dump();
  EXPECT_EQ(found[0]["device_id"], "TXVA7-0A1B2C3D4E09");
  EXPECT_EQ(found[0]["ip"], "127.0.0.9");
  EXPECT_EQ(found[0]["online"], true);
  EXPECT_EQ(found[0]["battery_percent"], 50);
  EXPECT_FALSE(found[0].contains("mode"));  // no display document in a scan
  EXPECT_FALSE(found[0].contains("brightness"));
  EXPECT_EQ(found[1]["device_id"], "TXVA7-0A1B2C3D4E10");

  const Json file = parse_json_text(testing::read_file(dir.path() / "devices.json"));
  ASSERT_EQ(file["devices"].size(), 2u);
  EXPECT_EQ(file["devices"][0]["device_id"], "TXVA7-0A1B2C3D4E09");
  EXPECT_EQ(file["devices"][1]["device_id"], "TXVA7-0A1B2C3D4E10");
  EXPECT_EQ(file["devices"][1]["name"], "前台");

  auto requests = sim.request_lines();
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{"127.0.0.10 GET /api/capabilities",
                                                "127.0.0.11 GET /api/capabilities",
                                                "127.0.0.9 GET /api/capabilities"}));
}

TEST(ScanNetwork, PlaceholderBecomesDeviceAndEmptyScanWritesNothing) {
  Simulator sim(R"({"devices":[{"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E09"}]})");
  ASSERT_TRUE(sim.ready());

  TempDir dir;
  DeviceStore store(dir.path() / "devices.json");
  store.upsert(Json{{"ip", "127.0.0.9"}, {"name", "会议室"}});
  ASSERT_EQ(store.all().at(0)["device_id"], "IP-127.0.0.9");
  const Json found = scan_network("127.0.0.9", store);
  ASSERT_EQ(found.size(), 1u);
  const auto records = store.all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["device_id"], "TXVA7-0A1B2C3D4E09");
  EXPECT_EQ(records[0]["name"], "会议室");

  TempDir empty;
  DeviceStore untouched(empty.path() / "devices.json");
  EXPECT_EQ(scan_network("127.0.0.20/30", untouched), Json::array());
  EXPECT_FALSE(std::filesystem::exists(empty.path() / "devices.json"));
}

}  // namespace
}  // namespace tavik
