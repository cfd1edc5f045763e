// The registry and status endpoints through the real executable, with
// simulated devices on loopback addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/elapsed.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"
#include "support/simulator_instance.hpp"
#include "support/timestamp_form.hpp"

namespace tavik {
namespace {

using Json = nlohmann::ordered_json;
using testing::http_get;
using testing::http_post;
using testing::RawReply;
using testing::ServerInstance;
using testing::ServerOptions;

using Simulator = testing::SimulatorInstance;

// A server whose registry file holds these records before it starts.
class Server {
 public:
  explicit Server(const std::string& records = "") : instance_(ServerOptions{}, true) {
    if (!records.empty()) {
      std::filesystem::create_directories(instance_.data_dir());
      testing::write_file(
          store_file(),
          R"({"version":1,"updated_at":"2026-01-01T00:00:00","devices":[)" + records + "]}");
    }
    instance_.start();
  }
  RawReply get(const std::string& target) {
    return http_get("127.0.0.1", instance_.port(), target);
  }
  RawReply post(const std::string& target, const std::string& body) {
    return http_post("127.0.0.1", instance_.port(), target, body);
  }
  std::filesystem::path store_file() const { return instance_.data_dir() / "devices.json"; }

 private:
  ServerInstance instance_;
};

// Latencies and timestamps vary; everything else is compared byte for byte.
std::string steady(std::string body) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = 0; (at = body.find("\"latency_ms\":", at)) != std::string::npos;) {
    at += 13;
    std::size_t end = at;
    while (end < body.size() && is_digit(body[end])) ++end;
    if (end > at) body.replace(at, end - at, "0");
  }
  constexpr std::size_t length = 19;  // 2026-03-01T09:05:00
  for (const std::string key : {"created_at", "updated_at", "checked_at"}) {
    const std::string prefix = "\"" + key + "\":\"";
    for (std::size_t at = 0; (at = body.find(prefix, at)) != std::string::npos;) {
      at += prefix.size();
      if (body.size() > at + length && body[at + length] == '"' &&
          testing::is_timestamp(body.substr(at, length))) {
        body.replace(at, length, "T");
      }
    }
  }
  return body;
}

const std::string kHidden =
    R"("battery_visible":false,"battery_valid":0,"battery_percent":null,"battery_mv":null,)"
    R"("battery_runtime_min":null,"battery_runtime_text":"")";

// A plain desk sign whose capability document is {"device": id, "model": "TXVA7"}.
std::string plain_device(const std::string& ip, const std::string& id,
                         const std::string& extra = "") {
  return R"({"ip":")" + ip + R"(","device_id":")" + id + R"(","capabilities":{"device":")" + id +
         R"(","model":"TXVA7"})" + extra + "}";
}

std::string record(const std::string& id, const std::string& ip, const std::string& name = "") {
  return R"({"device_id":")" + id + R"(","ip":")" + ip + R"(","name":")" + name +
         R"(","group":"默认分组","created_at":"2026-01-01T00:00:00","updated_at":"2026-01-01T00:00:00"})";
}

TEST(RegistryRoutes, EmptyStore) {
  Server server;
  const RawReply health = server.get("/api/health");
  ASSERT_EQ(health.status, 200) << health.raw;
  const Json parsed = Json::parse(health.body);
  ASSERT_TRUE(parsed["addresses"].is_array());
  ASSERT_TRUE(parsed["subnet"].is_string());
  EXPECT_EQ(health.body, R"({"ok":true,"name":"Tavik LAN Control","version":"1.1.0","addresses":)" +
                             parsed["addresses"].dump() + R"(,"subnet":)" +
                             parsed["subnet"].dump() +
                             R"(,"device_count":0,"data_local_only":true})");

  EXPECT_EQ(server.get("/api/devices").body, R"({"ok":true,"devices":[]})");
  const RawReply all = server.get("/api/devices/status");
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(steady(all.body), R"({"ok":true,"devices":[],"checked_at":"T"})");
}

TEST(RegistryRoutes, DeviceListIsTheStoreAsLoaded) {
  const std::string records =
      record("TXVA7-00000000000A", "127.0.0.10", "前台") +
      R"(,{"device_id":"IP-127.0.0.11","ip":"127.0.0.11","name":"","group":"g","note":{"floor":3},"x":null})";
  Server server(records);
  EXPECT_EQ(server.get("/api/devices").body, R"({"ok":true,"devices":[)" + records + "]}");
  EXPECT_NE(server.get("/api/health").body.find(R"("device_count":2,)"), std::string::npos);
}

TEST(RegistryRoutes, AllStatusesFollowTheStoreOrder) {
  Simulator devices(R"({"devices":[)" + plain_device("127.0.0.10", "TXVA7-00000000000A") + "," +
                    plain_device("127.0.0.11", "TXVA7-00000000000B",
                                 R"(,"routes":{"GET /api/capabilities":{"delay_ms":1200}})") +
                    "," + plain_device("127.0.0.12", "TXVA7-00000000000C") + "," +
                    plain_device("127.0.0.13", "TXVA7-000000000013") + "," +
                    plain_device("127.0.0.14", "TXVA7-000000000014",
                                 R"(,"routes":{"GET /api/capabilities":{"delay_ms":700}})") +
                    "]}");
  ASSERT_TRUE(devices.ready()) << devices.errors();
  // Stored order: a placeholder record whose device now reports its real ID,
  // A, B (answers last), an offline record, a record whose device reports
  // another ID, C, and an offline record without any device_id.
  Server server(record("IP-127.0.0.13", "127.0.0.13") + "," +
                record("TXVA7-00000000000A", "127.0.0.10", "A") + "," +
                record("TXVA7-00000000000B", "127.0.0.11", "B") + "," +
                record("TXVA7-00000000000E", "127.0.0.20", "E") + "," +
                record("TXVA7-FFFFFFFFFFFF", "127.0.0.14", "F") + "," +
                record("TXVA7-00000000000C", "127.0.0.12", "C") +
                R"(,{"ip":"127.0.0.21","name":"G"})");

  const auto start = std::chrono::steady_clock::now();
  const RawReply reply = server.get("/api/devices/status");
  EXPECT_LT(testing::seconds_since(start), 30.0);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  const Json body = Json::parse(reply.body);
  std::vector<std::string> order;
  for (const Json& status : body["devices"]) {
    order.push_back(status.value("name", "?") + " " + status.value("device_id", "-") + " " +
                    (status["online"].get<bool>() ? "online" : "offline"));
  }
  // Unknown IDs go last, in the order in which their probes completed.
  EXPECT_EQ(order,
            (std::vector<std::string>{"A TXVA7-00000000000A online", "B TXVA7-00000000000B online",
                                      "E TXVA7-00000000000E offline", "C TXVA7-00000000000C online",
                                      "G - offline", "TXVA7-000000000013 TXVA7-000000000013 online",
                                      "F TXVA7-000000000014 online"}));

  // The whole reply: ok, devices, then checked_at.
  std::string a = steady(body["devices"][0].dump());
  EXPECT_EQ(
      a,
      R"({"device_id":"TXVA7-00000000000A","ip":"127.0.0.10","name":"A","group":"默认分组",)"
      R"("created_at":"T","updated_at":"T","device":"TXVA7-00000000000A","model":"TXVA7","online":true,)"
      R"("latency_ms":0,"checked_at":"T","mode":"home","brightness":120,)" +
          kHidden + "}");
  EXPECT_TRUE(reply.body.starts_with(R"({"ok":true,"devices":[)"));
  EXPECT_TRUE(steady(reply.body).ends_with(R"(],"checked_at":"T"})"));
}

TEST(RegistryRoutes, OneDeviceStatusByQuery) {
  Simulator devices(R"({"devices":[)" + plain_device("127.0.0.10", "TXVA7-00000000000A") + "]}");
  ASSERT_TRUE(devices.ready()) << devices.errors();
  Server server(record("TXVA7-00000000000A", "127.0.0.10", "前台") + "," +
                record("TXVA7-00000000000E", "127.0.0.20", "E"));

  const RawReply a = server.get("/api/device/status?id=&ip=127.0.0.10");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(
      steady(a.body),
      R"({"ok":true,"device":{"device_id":"TXVA7-00000000000A","ip":"127.0.0.10","name":"前台",)"
      R"("group":"默认分组","created_at":"T","updated_at":"T","device":"TXVA7-00000000000A","model":"TXVA7",)"
      R"("online":true,"latency_ms":0,"checked_at":"T","mode":"home","brightness":120,)" +
          kHidden + "}}");

  const std::string not_found = R"({"ok":false,"error":"设备不存在"})";
  struct Case {
    std::string target;
    std::string found;  // name of the record, or "" for "设备不存在"
  };
  const std::vector<Case> cases = {
      {"/api/device/status?id=txva7-00000000000a", "前台"},
      {"/api/device/status?device_id=+TXVA7-00000000000A+", "前台"},
      {"/api/device/status?id=TXVA7-00000000000A&ip=127.0.0.20", "前台"},
      {"/api/device/status?ip=127.0.0.20&id=TXVA7-00000000000A", "前台"},
      {"/api/device/status?device_id=TXVA7-00000000000E&ip=127.0.0.10", "E"},
      {"/api/device/status?ip=127.0.0.20", "E"},
      {"/api/device/status?id=nope&ip=127.0.0.20", ""},
      {"/api/device/status?ip=+127.0.0.20", ""},
      {"/api/device/status", ""},
      {"/api/device/status?name=E", ""},
  };
  for (const Case& c : cases) {
    const RawReply reply = server.get(c.target);
    if (c.found.empty()) {
      EXPECT_EQ(reply.status, 500) << c.target;
      EXPECT_EQ(reply.body, not_found) << c.target;
    } else {
      ASSERT_EQ(reply.status, 200) << c.target << "\n" << reply.raw;
      EXPECT_EQ(Json::parse(reply.body)["device"]["name"], c.found) << c.target;
    }
  }
  // An offline record is still a status: online false with the reason.
  const Json offline = Json::parse(server.get("/api/device/status?ip=127.0.0.20").body)["device"];
  EXPECT_EQ(offline["online"], false);
  EXPECT_FALSE(offline["error"].get<std::string>().empty());
  EXPECT_EQ(offline["battery_visible"], false);
}

TEST(RegistryRoutes, AddDeviceStoresOnlyWhatAnswered) {
  Simulator devices(
      R"({"devices":[)" + plain_device("127.0.0.10", "TXVA7-00000000000A") + "," +
      plain_device("127.0.0.30", "TXVA7-000000000030", R"(,"display":{"online":false})") + "," +
      plain_device("127.0.0.31", "TXVA7-000000000031",
                   R"(,"display":{"online":false,"error":"休眠中"})") +
      "]}");
  ASSERT_TRUE(devices.ready()) << devices.errors();
  Server server;

  // Refusals are device failures and leave the store alone.
  const RawReply empty = server.post("/api/device", "");
  EXPECT_EQ(empty.status, 502);
  EXPECT_TRUE(empty.body.starts_with(R"({"ok":false,"error":"无法连接 ：)")) << empty.body;
  EXPECT_GT(empty.body.size(), std::string(R"({"ok":false,"error":"无法连接 ："})").size());
  const RawReply offline = server.post("/api/device", R"({"ip":"127.0.0.20"})");
  EXPECT_EQ(offline.status, 502);
  EXPECT_TRUE(offline.body.starts_with(R"({"ok":false,"error":"无法连接 127.0.0.20：)"))
      << offline.body;
  const RawReply asleep = server.post("/api/device", R"({"ip":" 127.0.0.30 "})");
  EXPECT_EQ(asleep.status, 502);
  EXPECT_EQ(asleep.body, R"({"ok":false,"error":"无法连接 127.0.0.30：未知错误"})");
  EXPECT_EQ(server.post("/api/device", R"({"ip":"127.0.0.31"})").body,
            R"({"ok":false,"error":"无法连接 127.0.0.31：休眠中"})");
  EXPECT_EQ(server.get("/api/devices").body, R"({"ok":true,"devices":[]})");
  EXPECT_FALSE(std::filesystem::exists(server.store_file()));

  // The record takes the reported ID, whatever the body says, and the body's
  // name and group; the reply lays the live status over it.
  const RawReply added = server.post(
      "/api/device",
      R"({"ip":" 127.0.0.10 ","device_id":"TXVA7-999999999999","name":"会议室","group":"A组","x":1})");
  ASSERT_EQ(added.status, 200) << added.raw;
  const std::string stored =
      R"({"device_id":"TXVA7-00000000000A","ip":"127.0.0.10","name":"会议室","group":"A组","created_at":"T","updated_at":"T")";
  EXPECT_EQ(
      steady(added.body),
      R"({"ok":true,"device":)" + stored +
          R"(,"device":"TXVA7-00000000000A","model":"TXVA7","online":true,"latency_ms":0,"checked_at":"T",)"
          R"("mode":"home","brightness":120,)" +
          kHidden + "}}");
  EXPECT_EQ(steady(server.get("/api/devices").body), R"({"ok":true,"devices":[)" + stored + "}]}");

  // Adding again refreshes the same record.
  ASSERT_EQ(server.post("/api/device", R"({"ip":"127.0.0.10"})").status, 200);
  EXPECT_EQ(steady(server.get("/api/devices").body), R"({"ok":true,"devices":[)" + stored + "}]}");
}

TEST(RegistryRoutes, UpdateAndRemoveNeverContactADevice) {
  Simulator devices(R"({"devices":[)" + plain_device("127.0.0.40", "TXVA7-000000000040") + "]}");
  ASSERT_TRUE(devices.ready()) << devices.errors();
  Server server;

  EXPECT_EQ(
      steady(server.post("/api/device/update", R"({"ip":"127.0.0.40"})").body),
      R"({"ok":true,"device":{"device_id":"IP-127.0.0.40","ip":"127.0.0.40","name":"127.0.0.40",)"
      R"("group":"默认分组","created_at":"T","updated_at":"T"}})");
  EXPECT_EQ(
      steady(server.post("/api/device/update", R"({"ip":"127.0.0.40","name":"新名","group":"B"})")
                 .body),
      R"({"ok":true,"device":{"device_id":"IP-127.0.0.40","ip":"127.0.0.40","name":"新名",)"
      R"("group":"B","created_at":"T","updated_at":"T"}})");
  for (const std::string body : {"", R"({"ip":"  "})", R"({"device_id":"TXVA7-000000000040"})"}) {
    const RawReply refused = server.post("/api/device/update", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"ok":false,"error":"缺少设备 IP"})") << body;
  }
  EXPECT_EQ(server.post("/api/device/update", R"({"ip":"300.1.2.3"})").status, 400);

  ASSERT_EQ(
      server.post("/api/device/update", R"({"device_id":"txva7-00000000000a","ip":"127.0.0.10"})")
          .status,
      200);
  ASSERT_EQ(server.post("/api/device/update", R"({"ip":"127.0.0.11"})").status, 200);

  // With both keys set only the device ID counts; an empty one falls through to ip.
  struct Case {
    std::string body;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {R"({"device_id":" txva7-00000000000a ","ip":"127.0.0.11"})", R"({"ok":true})"},
      {R"({"device_id":" txva7-00000000000a ","ip":"127.0.0.11"})", R"({"ok":false})"},
      {R"({})", R"({"ok":false})"},
      {R"({"ip":" 127.0.0.11"})", R"({"ok":false})"},
      {R"({"device_id":"","ip":"127.0.0.11"})", R"({"ok":true})"},
  };
  for (const Case& c : cases) {
    const RawReply reply = server.post("/api/device/remove", c.body);
    EXPECT_EQ(reply.status, 200) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  EXPECT_EQ(steady(server.get("/api/devices").body),
            R"({"ok":true,"devices":[{"device_id":"IP-127.0.0.40","ip":"127.0.0.40","name":"新名",)"
            R"("group":"B","created_at":"T","updated_at":"T"}]})");
  EXPECT_EQ(devices.recorded(), "");
}

}  // namespace
}  // namespace tavik

namespace tavik {
namespace {

// Texts of a record are bounded when they are set: a name of millions of
// characters would be rewritten with every save and sent with every page. A
// registry file that already holds one still loads, every record kept; only
// the change that sets such a text is refused, and the message names it.
TEST(RegistryRoutes, OverLongTextsAreRefusedOnChangeButOldFilesStillLoad) {
  const std::string old_name(5000, 'x');
  Server server(R"({"device_id":"IP-10.0.0.1","ip":"10.0.0.1","name":")" + old_name +
                R"(","group":"默认分组"},{"device_id":"IP-10.0.0.2","ip":"10.0.0.2","name":"b"})");
  const std::string before = server.get("/api/devices").body;
  ASSERT_NE(before.find(old_name), std::string::npos);

  std::string at_limit;  // 1000 characters of three bytes each
  for (int i = 0; i < 1000; ++i) at_limit += "名";
  const std::string over = at_limit + "名";
  struct Case {
    Json body;
    const char* message;
  };
  const std::vector<Case> refused = {
      {{{"ip", "10.0.0.2"}, {"name", over}}, "设备名称（name）过长：最多 1000 个字"},
      {{{"ip", "10.0.0.2"}, {"group", over}}, "分组（group）过长：最多 1000 个字"},
      {{{"ip", "10.0.0.3"}, {"device_id", std::string(1001, 'A')}},
       "设备 ID（device_id）过长：最多 1000 个字"},
      {{{"ip", "10.0.0.1"}, {"name", old_name}}, "设备名称（name）过长：最多 1000 个字"},
  };
  for (const Case& c : refused) {
    const RawReply reply = server.post("/api/device/update", c.body.dump());
    EXPECT_EQ(reply.status, 400) << c.message;
    EXPECT_EQ(reply.body, Json({{"ok", false}, {"error", c.message}}).dump()) << c.message;
  }
  EXPECT_EQ(server.get("/api/devices").body, before);

  // At the limit (blanks around it are trimmed first) a text is kept; the old
  // long name survives a change of its group.
  EXPECT_EQ(server
                .post("/api/device/update",
                      Json({{"ip", "10.0.0.2"}, {"name", "  " + at_limit + "  "}}).dump())
                .status,
            200);
  EXPECT_EQ(server.post("/api/device/update", Json({{"ip", "10.0.0.1"}, {"group", "一层"}}).dump())
                .status,
            200);
  const Json devices = Json::parse(server.get("/api/devices").body)["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["name"], old_name);
  EXPECT_EQ(devices[0]["group"], "一层");
  EXPECT_EQ(devices[1]["name"], at_limit);
}

}  // namespace
}  // namespace tavik
