// probe_device and merged_device_status against simulated devices on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "device/probe.hpp"
#include "support/elapsed.hpp"
#include "support/process.hpp"
#include "support/simulator_instance.hpp"
#include "support/timestamp_form.hpp"

namespace tavik {
namespace {

using Simulator = testing::SimulatorInstance;

// latency_ms and checked_at vary; they are checked for form and then fixed.
std::string steady_form(Json status) {
  // Values are overwritten in place, which leaves the keys where they were, so comparing the
  // returned text tests the order of the keys as well as their values. The status was passed by
  // value and the caller's copy keeps its real times. A status without these two keys passes
  // through unchecked.
  for (auto it = status.begin(); it != status.end(); ++it) {
    if (it.key() == "latency_ms") {
      // The type test must come first: get<std::int64_t>() on a string would throw, and && stops
      // before it. A failed check is recorded but the loop goes on, so the caller still gets a
      // text to compare.
      EXPECT_TRUE(it->is_number_integer() && it->get<std::int64_t>() >= 0) << it->dump();
      *it = 0;
    } else if (it.key() == "checked_at") {
      // Once its form is checked, the time becomes the literal "T" that the expected texts
      // contain.
      EXPECT_TRUE(testing::is_timestamp(*it)) << it->dump();
      *it = "T";
    }
  }
  return json_bytes(status);
}

// The six battery keys, in order, as they stand when no battery snapshot is shown. The text has no
// opening brace, trailing comma or closing brace, so an expected document puts it last and adds
// "}" itself.
const std::string kHidden =
    R"("battery_visible":false,"battery_valid":0,"battery_percent":null,"battery_mv":null,)"
    R"("battery_runtime_min":null,"battery_runtime_text":"")";

const char* const kDevices = R"({"devices":[
  {"ip":"127.0.0.10","device_id":"TXVA7-0A1B2C3D4E5F",
   "capabilities":{"device":" txva7-0a1b2c3d4e5f ","device_id":"junk","model":"TXVA7","online":"maybe",
                   "battery_present":1,"battery_percent":50,"bat_mv":3700,"name":"自带名称","ip":"x"},
   "display":{"mode":"home","battery_percent":87.5,"brightness":7},
   "brightness":"BRIGHTNESS=128"},
  {"ip":"127.0.0.12","capabilities":{"device":"TXVA7-0A1B2C3D4E5F0"}},
  {"ip":"127.0.0.13","capabilities":{"device":"ABCDE-0A1B2C3D4E5F"}},
  {"ip":"127.0.0.14","capabilities":{"model":"printer"}},
  {"ip":"127.0.0.15","device_id":"RQ-MWPS4-00000000000F",
   "routes":{"GET /api/capabilities":{"status":204,"body":""}}},
  {"ip":"127.0.0.16","device_id":"RQ-MWPS4-000000000010",
   "routes":{"GET /api/capabilities":{"status":404,"body":"Not Found"}}},
  {"ip":"127.0.0.17","device_id":"RQ-MWPS4-000000000011",
   "routes":{"GET /api/capabilities":{"status":200,"body":"hello","content_type":"text/plain"}}},
  {"ip":"127.0.0.19","device_id":"RQ-MWPS4-000000000013",
   "routes":{"GET /api/capabilities":{"status":200,"content_type":"application/json",
             "body":"{\"device\":\"RQ-MWPS4-000000000013\",\"battery_percent\":10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000}"}}},
  {"ip":"127.0.0.18","device_id":"RQ-MWPS4-000000000012",
   "routes":{"GET /api/capabilities":{"hang":true}}},
  {"ip":"127.0.0.20","device_id":"TXVA7-000000000020","capabilities":{"device":"TXVA7-000000000020"},
   "display":[1,2], "routes":{"GET /api/brightness":{"status":500,"body":"oops"}}},
  {"ip":"127.0.0.21","device_id":"TXVA7-000000000021","capabilities":{"device":"TXVA7-000000000021"},
   "routes":{"GET /api/display":{"status":200,"body":"not json","content_type":"text/plain"}},
   "brightness":"BRIGHTNESS= 80"},
  {"ip":"127.0.0.22","device_id":"TXVA7-000000000022","capabilities":{"device":"TXVA7-000000000022"},
   "display":{"brightness":7}, "routes":{"GET /api/brightness":{"status":500,"body":"oops"}}},
  {"ip":"127.0.0.23","device_id":"TXVA7-000000000023","capabilities":{"device":"TXVA7-000000000023"},
   "routes":{"GET /api/display":{"status":201,"json":{"mode":"x"}},"GET /api/brightness":{"status":201,"body":"BRIGHTNESS=9"}}},
  {"ip":"127.0.0.24","device_id":"TXVA7-000000000024","capabilities":{"device":"TXVA7-000000000024"},
   "routes":{"GET /api/display":{"reset":true},"GET /api/brightness":{"hang":true}}},
  {"ip":"127.0.0.30","device_id":"TXVA7-000000000030",
   "capabilities":{"device":"TXVA7-000000000030","battery_present":1,"battery_percent":60},
   "display":{"online":false}},
  {"ip":"127.0.0.31","device_id":"TXVA7-000000000031",
   "capabilities":{"device":"TXVA7-000000000031","battery_present":1,"battery_percent":60,
                   "battery_mv":"abc","bat_mv":6000}}
]})";

// GoogleTest builds a new fixture for each test, so every test runs against its own simulator and
// requests logged by one test can't disturb the counts of another.
class ProbeTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so a simulator that didn't start
  // is reported once with its own errors and not as a row of failed probes.
  void SetUp() override { ASSERT_TRUE(simulator_.ready()) << simulator_.errors(); }
  // Member construction comes before SetUp, so the simulator has been given its devices by the
  // time ready() is asked.
  Simulator simulator_{kDevices};
};

// Keys that the capability document already has keep their place when overwritten. battery_percent
// starts as 50, becomes 87.5 from the display document and ends as the whole number 88. brightness
// goes from the display's 7 to the 128 read from "BRIGHTNESS=128". battery_mv is filled from
// bat_mv, 3700, since the device sends no battery_mv.
TEST_F(ProbeTest, LiveStatusTakesKeysInItsOrder) {
  // Capability keys in their places with the probe's values; then the display
  // document over them, the brightness read, and the battery snapshot.
  EXPECT_EQ(
      steady_form(probe_device("127.0.0.10")),
      R"({"device":" txva7-0a1b2c3d4e5f ","device_id":"TXVA7-0A1B2C3D4E5F","model":"TXVA7","online":true,)"
      R"("battery_present":1,"battery_percent":88,"bat_mv":3700,"name":"自带名称","ip":"127.0.0.10",)"
      R"("latency_ms":0,"checked_at":"T","mode":"home","brightness":128,"battery_visible":true,)"
      R"("battery_valid":1,"battery_mv":3700,"battery_runtime_min":null,"battery_runtime_text":""})");

  // Without detail: one request, the capability document alone.
  const auto before = simulator_.request_lines().size();
  // With the third argument false, battery_percent stays at the capability document's 50, and mode
  // and brightness are absent. The battery snapshot is still added, since it can be worked out
  // from the capability keys.
  EXPECT_EQ(
      steady_form(probe_device("127.0.0.10", 1.0, false)),
      R"({"device":" txva7-0a1b2c3d4e5f ","device_id":"TXVA7-0A1B2C3D4E5F","model":"TXVA7","online":true,)"
      R"("battery_present":1,"battery_percent":50,"bat_mv":3700,"name":"自带名称","ip":"127.0.0.10",)"
      R"("latency_ms":0,"checked_at":"T","battery_visible":true,)"
      R"("battery_valid":1,"battery_mv":3700,"battery_runtime_min":null,"battery_runtime_text":""})");
  const auto requests = simulator_.request_lines();
  // The earlier detailed probe has logged requests too, so the count is compared with the size
  // taken just before this call. It must be an ASSERT, because back() on an empty list is
  // undefined.
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back(), "127.0.0.10 GET /api/capabilities");
}

// Whatever goes wrong, callers get a normal record instead of an exception, with the same five
// keys in the same order. This holds for a foreign device, an HTTP error, a refused connection and
// an address that can't be parsed.
TEST_F(ProbeTest, FailuresGiveTheFiveKeyOfflineRecord) {
  struct Case {
    std::string ip;
    std::string error;  // exact, or "" for any non-empty platform message
  };
  // The device checks give a fixed message and the status checks give "HTTP " plus the code. Even
  // 204, a success code in HTTP, counts as a failure here because it brings no capability
  // document.
  const std::vector<Case> cases = {
      {"127.0.0.12", "不是电子桌牌设备"},  // thirteen hex digits
      {"127.0.0.13", "不是电子桌牌设备"},  // another model prefix
      {"127.0.0.14", "不是电子桌牌设备"},  // no device key
      {"127.0.0.15", "HTTP 204"},
      {"127.0.0.16", "HTTP 404"},
      {"127.0.0.17", ""},  // not JSON
      {"127.0.0.11", ""},  // nothing listens: refused
      {"", ""},
      {"abc", ""},
      {"192.168.1.300", ""},
  };
  for (const Case& c : cases) {
    const Json record = probe_device(c.ip, 1.0);
    ASSERT_TRUE(record.is_object());
    std::vector<std::string> keys;
    // Collecting the keys in iteration order makes the comparison below fail on an extra, missing
    // or misplaced key.
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ip", "online", "error", "latency_ms", "checked_at"}))
        << c.ip;
    // The address comes back exactly as it was passed, even when it is empty or malformed.
    EXPECT_EQ(record["ip"], c.ip);
    EXPECT_EQ(record["online"], false);
    const std::string error = record["error"].get<std::string>();
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty()) << c.ip;
      // A connection, parse or address failure must not be reported as a foreign device, since in
      // these cases no device was ever identified.
      EXPECT_NE(error, "不是电子桌牌设备") << c.ip;
    } else {
      EXPECT_EQ(error, c.error) << c.ip;
    }
    // Called for its checks on latency_ms and checked_at; the returned text isn't needed.
    steady_form(record);
  }
}

// One unusable number must not cost the whole document: the device stays online under its ID, and
// just the battery is treated as absent.
TEST_F(ProbeTest, BatteryNumberBeyondAnyDoubleReadsAsNoValue) {
  const Json status = probe_device("127.0.0.19", 1.0, false);
  EXPECT_EQ(status["online"], true);
  EXPECT_EQ(status["device_id"], "RQ-MWPS4-000000000013");
  EXPECT_EQ(status["battery_visible"], false);
  EXPECT_TRUE(status["battery_percent"].is_null());
}

// The device accepts the request for its capabilities and then stays silent, so the probe can end
// only through the 0.3 passed as its time-out. The limit of 5 seconds is wide so that a slow
// machine doesn't fail the test.
TEST_F(ProbeTest, SilentDeviceEndsWithinTheTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  const Json record = probe_device("127.0.0.18", 0.3);
  const double seconds = testing::seconds_since(start);
  EXPECT_EQ(record["online"], false);
  steady_form(record);
  EXPECT_LT(seconds, 5.0);
}

// Once the capability document has identified the device, a failed display or brightness read
// leaves it online and adds no error key. A display document that isn't an object is kept under
// "value". A brightness reply without digits right after the sign, as in "BRIGHTNESS= 80", gives
// null, while a failed read leaves brightness as it was.
TEST_F(ProbeTest, DetailReadsNeverFailTheProbe) {
  struct Case {
    std::string ip;
    std::string tail;  // what follows checked_at, before the battery keys
  };
  const std::vector<Case> cases = {
      {"127.0.0.20", R"("value":[1,2],)"},      // array display; brightness 500
      {"127.0.0.21", R"("brightness":null,)"},  // display not JSON; no digits after the sign
      {"127.0.0.22", R"("brightness":7,)"},     // brightness 500 keeps the document's value
      {"127.0.0.23", ""},                       // 201 is not 200, for both reads
      {"127.0.0.24", ""},                       // display reset, brightness silent
  };
  for (const Case& c : cases) {
    const std::string id = "TXVA7-0000000000" + c.ip.substr(8);
    EXPECT_EQ(steady_form(probe_device(c.ip, 0.5)),
              R"({"device":")" + id + R"(","device_id":")" + id + R"(","ip":")" + c.ip +
                  R"(","online":true,"latency_ms":0,"checked_at":"T",)" + c.tail + kHidden + "}");
  }
}

// The record's keys come first in their own order, unknown ones such as "extra" included, and the
// offline keys follow. An empty name is replaced by the address. Unlike a bare offline record, the
// merged one also carries the hidden battery keys.
TEST_F(ProbeTest, MergedStatusOfAnOfflineRecord) {
  const Json record = parse_json_text(
      R"({"device_id":"TXVA7-AAAAAAAAAAAA","ip":"127.0.0.11","name":"","group":"g","created_at":"c",)"
      R"("updated_at":"u","extra":[1]})");
  const Json merged = merged_device_status(record);
  // The text of a refused connection depends on the platform, so it is only checked for being
  // non-empty and then fixed as "E".
  EXPECT_FALSE(merged["error"].get<std::string>().empty());
  Json fixed = merged;
  fixed["error"] = "E";
  EXPECT_EQ(
      steady_form(fixed),
      R"({"device_id":"TXVA7-AAAAAAAAAAAA","ip":"127.0.0.11","name":"127.0.0.11","group":"g",)"
      R"("created_at":"c","updated_at":"u","extra":[1],"online":false,"error":"E","latency_ms":0,)"
      R"("checked_at":"T",)" +
          kHidden + "}");

  // A named record keeps its name; a record without "ip" is probed as "".
  EXPECT_EQ(merged_device_status(parse_json_text(R"({"device_id":"X","name":"前台"})"))["name"],
            "前台");
  // With neither a name nor an address to fall back on, the name ends up null.
  const Json no_ip = merged_device_status(parse_json_text(R"({"device_id":"X"})"));
  EXPECT_EQ(no_ip["online"], false);
  EXPECT_TRUE(no_ip["name"].is_null());
}

TEST_F(ProbeTest, MergedStatusOfAnOnlineDevice) {
  // The placeholder ID gives way to the reported one, which also names the
  // device; the device's own "name" never reaches the merged status.
  const Json record = parse_json_text(
      R"({"device_id":"IP-127.0.0.10","ip":"127.0.0.10","name":"","group":"默认分组","created_at":"c","updated_at":"u"})");
  // device_id, ip and name stay in the record's places with their new values, and the keys known
  // only to the probe follow.
  EXPECT_EQ(
      steady_form(merged_device_status(record)),
      R"({"device_id":"TXVA7-0A1B2C3D4E5F","ip":"127.0.0.10","name":"TXVA7-0A1B2C3D4E5F","group":"默认分组",)"
      R"("created_at":"c","updated_at":"u","device":" txva7-0a1b2c3d4e5f ","model":"TXVA7","online":true,)"
      R"("battery_present":1,"battery_percent":88,"bat_mv":3700,"latency_ms":0,"checked_at":"T",)"
      R"("mode":"home","brightness":128,"battery_visible":true,"battery_valid":1,"battery_mv":3700,)"
      R"("battery_runtime_min":null,"battery_runtime_text":""})");

  // A display document that says offline hides the snapshot the probe showed.
  const Json asleep = merged_device_status(
      parse_json_text(R"({"device_id":"TXVA7-000000000030","ip":"127.0.0.30"})"));
  EXPECT_EQ(probe_device("127.0.0.30")["battery_visible"], true);
  EXPECT_EQ(asleep["online"], false);
  // The merge works out the snapshot again from the merged fields. The 60 percent is still there,
  // but online is now false, and that hides it.
  EXPECT_EQ(asleep["battery_visible"], false);
  // This record has no name at all, and the device ID fills in just as it does for an empty one.
  EXPECT_EQ(asleep["name"], "TXVA7-000000000030");

  // The second pass reads bat_mv where the first wrote null into battery_mv.
  const Json probed = probe_device("127.0.0.31");
  EXPECT_EQ(probed["battery_visible"], true);
  // In the probe, battery_mv is "abc", which yields null without hiding the 60 percent; bat_mv
  // isn't consulted because battery_mv is present.
  EXPECT_TRUE(probed["battery_mv"].is_null());
  const Json merged = merged_device_status(parse_json_text(R"({"ip":"127.0.0.31"})"));
  EXPECT_EQ(merged["battery_visible"], false);
  EXPECT_EQ(merged["battery_mv"], nullptr);
}

}  // namespace
}  // namespace tavik
