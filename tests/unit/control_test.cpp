// Control actions: the target lookup, the request each action becomes as the
// device receives it, and how the device's reply is passed back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "device/control.hpp"
#include "registry/device_store.hpp"
#include "support/failure_message.hpp"
#include "support/process.hpp"
#include "support/simulator_instance.hpp"

namespace tavik {
namespace {

using testing::failure_message;
using testing::header_value;
using testing::TempDir;

using Simulator = testing::SimulatorInstance;

// The address is the one the simulators below serve, on the loopback network, so no real device is
// involved.
const Json kTarget = {{"device_id", "TXVA7-0A1B2C3D4E5F"}, {"ip", "127.0.0.9"}};

// Runs in two passes: first the actions are sent and their results compared, then the requests
// recorded by the simulator are matched with the table by index.
TEST(ControlDevice, EachActionAsTheDeviceReceivesIt) {
  Simulator sim(R"({"devices":[{"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E5F"}]})");
  // Fatal, because without a running simulator the cases below would fail for an unrelated reason.
  ASSERT_TRUE(sim.ready());
  struct Case {
    const char* body;
    const char* action;   // normalised, as the result names it
    const char* request;  // method and target as received
  };
  // Brightness falls back to 120 when missing or null and is held within 1 to 255, so 0 becomes 1
  // and 300 becomes 255. Slots fall back to 1 and are held within 1 to 99. Numbers lose their
  // fraction. An argument that belongs to another action is ignored, as with slot "abc" beside
  // brightness. The enabled flag follows truth_of, so the text "false" switches the mode on. The
  // power mode is form-encoded without trimming or case folding: blanks become +, the slash %2F
  // and 夜 %E5%A4%9C.
  const Case cases[] = {
      {R"({"action":"brightness","value":80})", "brightness", "POST /api/brightness?value=80"},
      {R"({"action":" Brightness "})", "brightness", "POST /api/brightness?value=120"},
      {R"({"action":"brightness","value":null})", "brightness", "POST /api/brightness?value=120"},
      {R"({"action":"brightness","value":0})", "brightness", "POST /api/brightness?value=1"},
      {R"({"action":"brightness","value":300})", "brightness", "POST /api/brightness?value=255"},
      {R"({"action":"brightness","value":80.9})", "brightness", "POST /api/brightness?value=80"},
      {R"({"action":"brightness","value":" 80 ","slot":"abc"})", "brightness",
       "POST /api/brightness?value=80"},
      {R"({"action":"brightness","value":true})", "brightness", "POST /api/brightness?value=1"},
      {R"({"action":"sync_time","epoch":"0"})", "sync_time", "GET /api/time?epoch=0"},
      {R"({"action":"sync_time","epoch":1700000000.9})", "sync_time",
       "GET /api/time?epoch=1700000000"},
      {R"({"action":"HOME"})", "home", "POST /api/display?mode=home"},
      {R"({"action":"refresh"})", "refresh", "POST /api/display?mode=refresh"},
      {R"({"action":"slot","slot":3})", "slot", "POST /api/display?mode=image&slot=3"},
      {R"({"action":"slot"})", "slot", "POST /api/display?mode=image&slot=1"},
      {R"({"action":"slot","slot":0})", "slot", "POST /api/display?mode=image&slot=1"},
      {R"({"action":"slot","slot":"150"})", "slot", "POST /api/display?mode=image&slot=99"},
      {R"({"action":"delete_slot","slot":150})", "delete_slot", "POST /api/delete_image?slot=99"},
      {R"({"action":"delete_slot"})", "delete_slot", "POST /api/delete_image?slot=1"},
      {R"({"action":"clear_images","slot":5})", "clear_images", "POST /api/clear_images"},
      {R"({"action":"power"})", "power", "POST /api/power?mode=auto"},
      {R"({"action":"power","mode":" Eco/夜 "})", "power",
       "POST /api/power?mode=+Eco%2F%E5%A4%9C+"},
      {R"({"action":"power","mode":3})", "power", "POST /api/power?mode=3"},
      {R"({"action":"lan_mode"})", "lan_mode", "POST /api/lan_mode?enabled=0"},
      {R"({"action":"lan_mode","enabled":false})", "lan_mode", "POST /api/lan_mode?enabled=0"},
      {R"({"action":"lan_mode","enabled":0})", "lan_mode", "POST /api/lan_mode?enabled=0"},
      {R"({"action":"lan_mode","enabled":""})", "lan_mode", "POST /api/lan_mode?enabled=0"},
      {R"({"action":"lan_mode","enabled":"false"})", "lan_mode", "POST /api/lan_mode?enabled=1"},
      {R"({"action":"lan_mode","enabled":true})", "lan_mode", "POST /api/lan_mode?enabled=1"},
      {R"({"action":"find"})", "find", "POST /api/find"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Json result = control_device(kTarget, parse_json_text(c.body));
    // The result names the action trimmed and in lower case, so " Brightness " comes back as
    // brightness. The response part is what the simulator answers when a device has no routes of
    // its own.
    EXPECT_EQ(json_bytes(result),
              std::string(R"({"ok":true,"action":")") + c.action + R"(","response":{"ok":true}})");
  }

  const auto requests = sim.requests();
  // Must hold before pairing by index: one request more or less, such as a repeated one, would
  // shift the later pairs.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Json& r = requests[i];
    SCOPED_TRACE(cases[i].body);
    // The target is compared as it was sent, still encoded, so both the escaping and the order of
    // mode and slot are fixed.
    EXPECT_EQ(r["method"].get<std::string>() + " " + r["target"].get<std::string>(),
              cases[i].request);
    EXPECT_EQ(header_value(r, "Content-Type"), "application/json");
    EXPECT_EQ(header_value(r, "Connection"), "close");
    EXPECT_EQ(header_value(r, "User-Agent"), "Tavik-LAN-Control/1.1.0");
    // Arguments travel in the query and the body stays empty, although a JSON content type is
    // still sent.
    EXPECT_EQ(r["body_size"], 0);
    // A POST without a body must announce a length of 0. The GET made by sync_time is left out of
    // this check.
    if (r["method"] == "POST") {
      EXPECT_EQ(header_value(r, "Content-Length"), "0");
    }
  }
}

// Without a usable epoch the device gets the current Unix time in seconds.
TEST(ControlDevice, SyncTimeDefaultsToNow) {
  Simulator sim(R"({"devices":[{"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E5F"}]})");
  ASSERT_TRUE(sim.ready());
  // Missing, the number 0 and empty text count as not given. The text "0" is different: it is not
  // empty, so the table above expects epoch=0 for it.
  for (const char* body : {R"({"action":"sync_time"})", R"({"action":"sync_time","epoch":0})",
                           R"({"action":"sync_time","epoch":""})"}) {
    // The clock is read before and after the call, so the check holds even if the second changes
    // while the request is under way.
    const std::int64_t before = unix_seconds();
    control_device(kTarget, parse_json_text(body));
    const std::int64_t after = unix_seconds();
    // The simulator keeps the requests of earlier rounds as well, so the last one belongs to this
    // round.
    const Json r = sim.requests().back();
    ASSERT_EQ(r["method"], "GET") << body;
    const std::string target = r["target"];
    // Fatal, since the cut below takes the prefix for granted.
    ASSERT_TRUE(target.starts_with("/api/time?epoch=")) << target;
    // "/api/time?epoch=" is 16 characters long, so the rest is the number.
    const std::int64_t sent = std::stoll(target.substr(16));
    EXPECT_GE(sent, before) << body;
    EXPECT_LE(sent, after) << body;
  }
}

// Nothing reaches the device when the action or its one argument is bad.
TEST(ControlDevice, RefusedBeforeSending) {
  Simulator sim(R"({"devices":[{"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E5F"}]})");
  ASSERT_TRUE(sim.ready());
  struct Case {
    Json target;
    const char* body;
    FailureKind kind;
    const char* message;  // exact when given
  };
  // Text that is no integer is an input failure, while an array or object in its place is an
  // internal one, as integer_of decides. The target follows a similar split: an address that is
  // malformed or has blanks around it is input, a missing or null one is internal. The message for
  // an unknown action shows the normalised name, so " REBOOT " is reported as reboot, and a
  // missing or null action leaves the name empty.
  const Case cases[] = {
      {kTarget, R"({"action":"reboot"})", FailureKind::input, "不支持的操作：reboot"},
      {kTarget, R"({"action":" REBOOT "})", FailureKind::input, "不支持的操作：reboot"},
      {kTarget, R"({})", FailureKind::input, "不支持的操作："},
      {kTarget, R"({"action":null})", FailureKind::input, "不支持的操作："},
      {kTarget, R"({"action":"brightness","value":"abc"})", FailureKind::input, nullptr},
      {kTarget, R"({"action":"brightness","value":"8.5"})", FailureKind::input, nullptr},
      {kTarget, R"({"action":"brightness","value":[80]})", FailureKind::internal, nullptr},
      {kTarget, R"({"action":"slot","slot":{"n":1}})", FailureKind::internal, nullptr},
      {kTarget, R"({"action":"sync_time","epoch":"soon"})", FailureKind::input, nullptr},
      {Json{{"device_id", "x"}, {"ip", " 127.0.0.9 "}}, R"({"action":"find"})", FailureKind::input,
       nullptr},
      {Json{{"device_id", "x"}, {"ip", "127.0.0.300"}}, R"({"action":"find"})", FailureKind::input,
       nullptr},
      {Json{{"device_id", "x"}}, R"({"action":"find"})", FailureKind::internal, nullptr},
      {Json{{"device_id", "x"}, {"ip", nullptr}}, R"({"action":"find"})", FailureKind::internal,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Starts with a kind that no row expects, so a call that does not fail cannot match by
    // accident.
    FailureKind kind = FailureKind::device;
    const std::string message =
        failure_message([&] { control_device(c.target, parse_json_text(c.body)); }, &kind);
    EXPECT_EQ(kind, c.kind) << message;
    if (c.message) {
      EXPECT_EQ(message, c.message);
    } else {
      // "(no failure)" is the text to expect from the helper when nothing was thrown; these rows
      // need some message but do not fix its wording.
      EXPECT_NE(message, "(no failure)");
      EXPECT_FALSE(message.empty());
    }
  }
  // Checked once after the loop, so a request sent by any row would show up here.
  EXPECT_TRUE(sim.requests().empty());
}

// Each device answers POST /api/find its own way.
TEST(ControlDevice, ReplyDecoding) {
  // Every device has its own loopback address and one route for POST /api/find, which lets a
  // single simulator serve the whole table.
  Simulator sim(R"({"devices":[
    {"ip":"127.0.0.11","device_id":"TXVA7-00000000000B","routes":{"POST /api/find":{"json":[1,2]}}},
    {"ip":"127.0.0.12","device_id":"TXVA7-00000000000C","routes":{"POST /api/find":{"body":"[1,2]"}}},
    {"ip":"127.0.0.13","device_id":"TXVA7-00000000000D","routes":{"POST /api/find":{"body":" \n {\"a\":1.5}"}}},
    {"ip":"127.0.0.14","device_id":"TXVA7-00000000000E","routes":{"POST /api/find":{"body":"  {oops"}}},
    {"ip":"127.0.0.15","device_id":"TXVA7-00000000000F","routes":{"POST /api/find":{"body":""}}},
    {"ip":"127.0.0.16","device_id":"TXVA7-000000000010","routes":{"POST /api/find":{"status":404,"body":"Not Found"}}},
    {"ip":"127.0.0.17","device_id":"TXVA7-000000000011","routes":{"POST /api/find":{"json":"hi"}}},
    {"ip":"127.0.0.18","device_id":"TXVA7-000000000012",
     "routes":{"POST /api/find":{"body":"7","content_type":"Application/JSON; charset=utf-8"}}},
    {"ip":"127.0.0.19","device_id":"TXVA7-000000000013","routes":{"POST /api/find":{"status":204,"body":""}}},
    {"ip":"127.0.0.20","device_id":"TXVA7-000000000014",
     "routes":{"POST /api/find":{"status":500,"body":"内部错误","content_type":"application/json"}}},
    {"ip":"127.0.0.21","device_id":"TXVA7-000000000015",
     "routes":{"POST /api/find":{"body":"not json","content_type":"application/json"}}},
    {"ip":"127.0.0.22","device_id":"TXVA7-000000000016","routes":{"POST /api/find":{"status":302,"body":"moved"}}}
  ]})");
  ASSERT_TRUE(sim.ready());
  struct Case {
    const char* ip;
    const char* expected;  // the result's compact JSON, or the failure's message
    bool fails;
  };
  // A reply is parsed as JSON when its content type says so, whatever its letter case or
  // parameters, as the bare 7 shows. It is also parsed when its first character after blanks is an
  // opening brace. Other text, such as [1,2] without that type, stays a string. If parsing fails
  // the body is returned unchanged, including leading blanks, as with "  {oops". Status 204 with
  // no body gives empty text, while 302, 404 and 500 are failures that carry the status and the
  // body.
  const Case cases[] = {
      {"127.0.0.11", R"({"ok":true,"action":"find","response":[1,2]})", false},
      {"127.0.0.12", R"({"ok":true,"action":"find","response":"[1,2]"})", false},
      {"127.0.0.13", R"({"ok":true,"action":"find","response":{"a":1.5}})", false},
      {"127.0.0.14", R"({"ok":true,"action":"find","response":"  {oops"})", false},
      {"127.0.0.15", R"({"ok":true,"action":"find","response":""})", false},
      {"127.0.0.16", "设备返回 HTTP 404: Not Found", true},
      {"127.0.0.17", R"({"ok":true,"action":"find","response":"hi"})", false},
      {"127.0.0.18", R"({"ok":true,"action":"find","response":7})", false},
      {"127.0.0.19", R"({"ok":true,"action":"find","response":""})", false},
      {"127.0.0.20", "设备返回 HTTP 500: 内部错误", true},
      {"127.0.0.21", R"({"ok":true,"action":"find","response":"not json"})", false},
      {"127.0.0.22", "设备返回 HTTP 302: moved", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    // The ID is not the one the simulator holds for this address; the request is directed by ip.
    const Json target = {{"device_id", "x"}, {"ip", c.ip}};
    const Json body = {{"action", "find"}};
    if (c.fails) {
      // Starts as input so that the check for device proves the kind was really set by the
      // failure.
      FailureKind kind = FailureKind::input;
      EXPECT_EQ(failure_message([&] { control_device(target, body); }, &kind), c.expected);
      EXPECT_EQ(kind, FailureKind::device);
    } else {
      // Comparing compact JSON keeps the string "[1,2]" and the array [1,2] apart, which is the
      // difference under test.
      EXPECT_EQ(json_bytes(control_device(target, body)), c.expected);
    }
  }
}

TEST(ControlDevice, UnreachableDeviceIsADeviceFailure) {
  // Any kind other than device works as a start value; the check below then fails if no failure
  // was reported.
  FailureKind kind = FailureKind::input;
  failure_message(
      [&] {
        // Nothing in this test serves the address, so the connection itself fails. The target has
        // no device_id, which sending does not need.
        control_device(Json{{"ip", "127.0.0.77"}}, Json{{"action", "find"}});
      },
      &kind);
  EXPECT_EQ(kind, FailureKind::device);
}

TEST(ResolveDevice, StoredRecordOrBareIp) {
  TempDir dir;
  DeviceStore store(dir.path() / "devices.json");
  // Keeps the record as the store returns it, with the name and time stamps, so the cases can tell
  // the full record from a bare target made out of the request.
  const Json stored = store.upsert(
      Json{{"device_id", "TXVA7-0A1B2C3D4E5F"}, {"ip", "127.0.0.9"}, {"name", "前台"}});
  struct Case {
    const char* body;
    const char* expected;  // compact JSON of the target; "stored" for the registry record
  };
  // The ID is looked up first, trimmed and without regard to case, so it wins over a different ip
  // in the same request. An ID that is empty, null or 0 counts as not given, and the address is
  // then looked up. If nothing is stored, a given address still makes a target. Its device_id is
  // the requested ID or else the trimmed address, or the raw text when trimming leaves nothing.
  // The ip is passed on untrimmed, and control_device refuses such an address with blanks, as
  // tested above.
  const Case cases[] = {
      {R"({"device_id":"txva7-0a1b2c3d4e5f"})", "stored"},
      {R"({"id":" TXVA7-0A1B2C3D4E5F "})", "stored"},
      {R"({"ip":" 127.0.0.9 "})", "stored"},
      {R"({"device_id":"","id":null,"ip":"127.0.0.9"})", "stored"},
      {R"({"device_id":"TXVA7-0A1B2C3D4E5F","ip":"127.0.0.50"})", "stored"},
      {R"({"ip":"127.0.0.50"})", R"({"device_id":"127.0.0.50","ip":"127.0.0.50"})"},
      {R"({"ip":" 127.0.0.50 "})", R"({"device_id":"127.0.0.50","ip":" 127.0.0.50 "})"},
      {R"({"device_id":"TXVA7-FFFFFFFFFFFF","ip":"127.0.0.50"})",
       R"({"device_id":"TXVA7-FFFFFFFFFFFF","ip":"127.0.0.50"})"},
      {R"({"device_id":0,"ip":"127.0.0.50"})", R"({"device_id":"127.0.0.50","ip":"127.0.0.50"})"},
      {R"({"ip":"  "})", R"({"device_id":"  ","ip":"  "})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Json target = resolve_device(parse_json_text(c.body), store);
    // "stored" is a marker in the table and stands for the whole record; other rows are compared
    // literally.
    EXPECT_EQ(json_bytes(target),
              std::string(c.expected) == "stored" ? json_bytes(stored) : c.expected);
  }
  // Without a stored match there must be an address that is set. An unknown ID alone, an empty
  // body and an empty or null ip end in the same message.
  for (const char* body :
       {R"({"device_id":"TXVA7-FFFFFFFFFFFF"})", "{}", R"({"ip":""})", R"({"ip":null,"id":"x"})"}) {
    // Starts as internal, so the check for input further down shows that the failure set it.
    FailureKind kind = FailureKind::internal;
    EXPECT_EQ(failure_message([&] { resolve_device(parse_json_text(body), store); }, &kind),
              "找不到设备，请先扫描或添加 IP")
        << body;
    EXPECT_EQ(kind, FailureKind::input);
  }
}

}  // namespace
}  // namespace tavik
