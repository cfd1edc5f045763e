// The discovery, control and upload endpoints through the real executable,
// with simulated devices on loopback addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/elapsed.hpp"
#include "support/network.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"
#include "support/simulator_instance.hpp"

namespace tavik {
namespace {

using Json = nlohmann::ordered_json;
using testing::RawReply;
using testing::seconds_since;
using testing::ServerInstance;
using testing::ServerOptions;

// "METHOD target" of every request one address received, in order.
class Simulator : public testing::SimulatorInstance {
 public:
  using SimulatorInstance::SimulatorInstance;
  // Hides the base method of the same name and reduces its JSON records to short strings that
  // compare easily with a fixed list.
  std::vector<std::string> requests(const std::string& ip) const {
    std::vector<std::string> out;
    // The class name is needed here: a plain requests(ip) would call this method again without
    // end.
    for (const Json& r : SimulatorInstance::requests(ip)) {
      out.push_back(r["method"].get<std::string>() + " " + r["target"].get<std::string>());
    }
    return out;
  }
};

// Wraps a server that is ready for requests once constructed; the tests here never call a start
// method. Each test has its own instance and data folder, so no device registered by one test is
// known to the next.
class Server {
 public:
  Server() : instance_(ServerOptions{}) {}
  RawReply post(const std::string& target, const std::string& body,
                const std::string& content_type = "application/json") {
    return testing::http_post("127.0.0.1", instance_.port(), target, body, content_type);
  }
  RawReply get(const std::string& target) {
    return testing::http_get("127.0.0.1", instance_.port(), target);
  }
  // Sends the head only, announcing a body that never comes.
  RawReply post_head_only(const std::string& target, std::size_t declared, double timeout) {
    // The request ends after the blank line although Content-Length promises more. A reply before
    // the timeout therefore means that the server decided without waiting for the body.
    return testing::parse_reply(testing::raw_exchange(
        "127.0.0.1", instance_.port(),
        "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
            std::to_string(declared) + "\r\n\r\n",
        timeout));
  }
  // The tests check that this file is absent to show that a request registered no device.
  std::filesystem::path store_file() const { return instance_.data_dir() / "devices.json"; }

 private:
  ServerInstance instance_;
};

// The message is inserted without escaping, so it has to be free of quotes and backslashes.
std::string error_body(const std::string& message) {
  return R"({"ok":false,"error":")" + message + "\"}";
}

// True when this process sees no network interface but loopback, that is when
// it runs in the private namespace that tests/netns.sh makes.
bool only_loopback() {
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int interfaces = 0;
  bool other = false;
  while (std::getline(dev, line)) {
    const auto colon = line.find(':');
    // The two heading lines of /proc/self/net/dev have no colon; each interface line has one after
    // its name.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Names are padded on the left, so "    lo" has to be cut to "lo" before it is compared.
    name.erase(0, name.find_first_not_of(' '));
    ++interfaces;
    if (name != "lo") other = true;
  }
  // If the file could not be read, nothing was counted and the answer is false, so the test that
  // depends on it is skipped rather than run on a real network.
  return interfaces > 0 && !other;
}

// Lives for the whole program, so the c_str() pointers taken from it in a case table stay valid.
const std::string kTooLarge = "第一版扫描范围最大为 /24（256个地址）";

TEST(DiscoverRoute, ScansRegistersAndEchoesTheSubnet) {
  // The device at .9 answers 300 ms late, so .10 replies first; the result must still be in
  // address order. The one at .11 reports another model and must not be listed.
  Simulator sim(R"({"devices":[
    {"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E09","routes":{"GET /api/capabilities":{"delay_ms":300}}},
    {"ip":"127.0.0.10","device_id":"TXVA7-0A1B2C3D4E10","capabilities":{"name":"前台"}},
    {"ip":"127.0.0.11","capabilities":{"model":"not a desk sign"}}
  ]})");
  ASSERT_TRUE(sim.ready()) << sim.errors();
  Server server;

  const RawReply reply = server.post("/api/discover", R"({"subnet":"127.0.0.10/29"})");
  ASSERT_EQ(reply.status, 200) << reply.raw;
  const Json body = Json::parse(reply.body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // The extra parentheses keep the commas inside the braces from being read as macro arguments.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "subnet", "devices", "count"}));
  EXPECT_EQ(body["subnet"], "127.0.0.10/29");
  EXPECT_EQ(body["count"], 2);
  ASSERT_EQ(body["devices"].size(), 2u);
  EXPECT_EQ(body["devices"][0]["ip"], "127.0.0.9");
  EXPECT_EQ(body["devices"][1]["ip"], "127.0.0.10");
  EXPECT_EQ(body["devices"][1]["name"], "前台");

  // A scan also registers what it finds: the same two devices now come from the separate device
  // list.
  const Json devices = Json::parse(server.get("/api/devices").body)["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["device_id"], "TXVA7-0A1B2C3D4E09");
  EXPECT_EQ(devices[1]["device_id"], "TXVA7-0A1B2C3D4E10");
  EXPECT_EQ(devices[1]["name"], "前台");
}

TEST(DiscoverRoute, RefusedBodiesAndSubnets) {
  // A device waits at .9, inside some of the refused subnets, so any scan started by mistake would
  // show up in its request log.
  Simulator sim(R"({"devices":[{"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E09"}]})");
  ASSERT_TRUE(sim.ready()) << sim.errors();
  Server server;
  struct Case {
    const char* body;
    const char* error;  // exact, or nullptr for the conversion's own message
  };
  const Case cases[] = {
      {R"({"subnet":"127.0.0.0/23"})", kTooLarge.c_str()},
      {R"({"subnet":"127.0.0.0/255.255.0.0"})", kTooLarge.c_str()},
      {R"({"subnet":"::1/120"})", kTooLarge.c_str()},
      {R"({"subnet":"abc"})", nullptr},
      {R"({"subnet":"127.0.0.9/33"})", nullptr},
      {R"({"subnet":true})", nullptr},
      {"[]", "请求必须是 JSON 对象"},
      {"{", nullptr},
  };
  for (const auto& c : cases) {
    const RawReply reply = server.post("/api/discover", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    if (c.error) {
      EXPECT_EQ(reply.body, error_body(c.error)) << c.body;
    } else {
      // Where the wording is left open, the shape is still fixed: exactly two members, "ok" false
      // and an error that is not empty.
      const Json body = Json::parse(reply.body);
      EXPECT_EQ(body.size(), 2u) << reply.body;
      EXPECT_EQ(body["ok"], false) << reply.body;
      EXPECT_FALSE(body["error"].get<std::string>().empty()) << reply.body;
    }
  }
  EXPECT_TRUE(sim.requests("127.0.0.9").empty());
  EXPECT_FALSE(std::filesystem::exists(server.store_file()));
}

// Without a subnet the scan covers this computer's own /24, here an address
// that the test gives lo inside its private namespace.
TEST(DiscoverRoute, EmptyBodyScansTheDefaultSubnet) {
  if (!only_loopback()) GTEST_SKIP() << "needs the private network namespace of tests/netns.sh";
  testing::add_loopback_address("10.8.0.2/24");
  testing::add_default_route("10.8.0.2");
  Server server;
  // No body, no member, null, an empty string and 0 all count as no subnet given.
  for (const char* body : {"", "{}", R"({"subnet":null})", R"({"subnet":""})", R"({"subnet":0})"}) {
    const auto start = std::chrono::steady_clock::now();
    const RawReply reply = server.post("/api/discover", body);
    EXPECT_EQ(reply.status, 200) << body;
    EXPECT_EQ(reply.body, R"({"ok":true,"subnet":"10.8.0.0/24","devices":[],"count":0})") << body;
    EXPECT_LT(seconds_since(start), 30.0);
  }
  // Puts the namespace back as it was for later tests. The checks in the loop are EXPECTs, so a
  // failed one still gets here.
  testing::remove_default_route();
  testing::remove_loopback_address("10.8.0.2/24");
  EXPECT_FALSE(std::filesystem::exists(server.store_file()));
}

// The device at .11 is the difficult one: it rejects find with 404 and takes 4 seconds to answer
// brightness.
const char* const kControlDevices = R"({"devices":[
  {"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E09"},
  {"ip":"127.0.0.10","device_id":"TXVA7-0A1B2C3D4E10"},
  {"ip":"127.0.0.11","device_id":"TXVA7-0A1B2C3D4E11","routes":{
    "POST /api/find":{"status":404,"body":"Not Found"},
    "POST /api/brightness":{"delay_ms":4000,"body":"BRIGHTNESS=9"}}}
]})";

TEST(ControlRoute, StatusesAndReplies) {
  Simulator sim(kControlDevices);
  ASSERT_TRUE(sim.ready()) << sim.errors();
  Server server;
  // A single address is scanned, so only .9 is registered. The other two devices are running but
  // unknown to the server, and the cases below rely on that.
  ASSERT_EQ(server.post("/api/discover", R"({"subnet":"127.0.0.9"})").status, 200);

  struct Case {
    const char* body;
    int status;
    const char* reply;  // exact, or nullptr when only the status is fixed
  };
  // An unregistered device can be reached by ip but not by device_id: .10 takes the slot action
  // through its address and is "not found" through its id. Ids match in either case, and the
  // action is trimmed and lowercased, but an ip with spaces around it is refused. Nothing answers
  // at .77, hence 502.
  const Case cases[] = {
      {R"({"device_id":"txva7-0a1b2c3d4e09","action":" Brightness ","value":80})", 200,
       R"({"ok":true,"action":"brightness","response":{"ok":true}})"},
      {R"({"ip":"127.0.0.10","action":"slot","slot":150})", 200,
       R"({"ok":true,"action":"slot","response":{"ok":true}})"},
      {R"({"action":"find"})", 400, R"({"ok":false,"error":"找不到设备，请先扫描或添加 IP"})"},
      {R"({"device_id":"TXVA7-0A1B2C3D4E10","action":"find"})", 400,
       R"({"ok":false,"error":"找不到设备，请先扫描或添加 IP"})"},
      {R"({"ip":"127.0.0.9","action":"reboot"})", 400,
       R"({"ok":false,"error":"不支持的操作：reboot"})"},
      {R"({"ip":"127.0.0.9"})", 400, R"({"ok":false,"error":"不支持的操作："})"},
      {R"({"ip":"127.0.0.9","action":"brightness","value":"abc"})", 400, nullptr},
      {R"({"ip":"127.0.0.9","action":"brightness","value":[1]})", 500, nullptr},
      {R"({"ip":" 127.0.0.10 ","action":"find"})", 400, nullptr},
      {R"({"ip":"127.0.0.300","action":"find"})", 400, nullptr},
      {R"({"ip":"127.0.0.77","action":"find"})", 502, nullptr},
      {R"({"ip":"127.0.0.11","action":"find"})", 502,
       R"({"ok":false,"error":"设备返回 HTTP 404: Not Found"})"},
      // Slower than DEVICE_TIMEOUT, well within the 12 s of a control action.
      {R"({"ip":"127.0.0.11","action":"brightness"})", 200,
       R"({"ok":true,"action":"brightness","response":"BRIGHTNESS=9"})"},
      {"[1]", 400, R"({"ok":false,"error":"请求必须是 JSON 对象"})"},
  };
  for (const auto& c : cases) {
    const RawReply reply = server.post("/api/device/control", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body << "\n" << reply.raw;
    if (c.reply) {
      EXPECT_EQ(reply.body, c.reply) << c.body;
    }
  }
  // The scan's probe and one brightness call are all that arrived; the refused actions and values
  // for this device never reached it.
  EXPECT_EQ(sim.requests("127.0.0.9"),
            (std::vector<std::string>{"GET /api/capabilities", "POST /api/brightness?value=80"}));
  // Slot 150 was sent on as 99, the highest slot. There is no capabilities request, because this
  // device was never scanned.
  EXPECT_EQ(sim.requests("127.0.0.10"),
            (std::vector<std::string>{"POST /api/display?mode=image&slot=99"}));
  // The brightness request named no value, so 120 was used.
  EXPECT_EQ(sim.requests("127.0.0.11"),
            (std::vector<std::string>{"POST /api/find", "POST /api/brightness?value=120"}));
}

const char* const kUploadDevices = R"({"devices":[
  {"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E09","transfer":[{"state":"idle","phase":"complete"}]},
  {"ip":"127.0.0.10","device_id":"TXVA7-0A1B2C3D4E10","transfer":[{"state":"idle","phase":"complete"}]},
  {"ip":"127.0.0.11","device_id":"TXVA7-0A1B2C3D4E11","routes":{"POST /upload":{"status":507,"body":"存储已满"}}}
]})";

// The query of the upload the device received, without its time stamp.
std::string upload_query(const std::string& request) {
  const auto start = request.find('?');
  const auto t = request.find("&t=");
  // Takes what lies between "?" and "&t=", so "POST /upload?w=1024&h=600&t=5" gives
  // "w=1024&h=600". Both marks must be present.
  return request.substr(start + 1, t - start - 1);
}

TEST(UploadRoute, TargetSaveAndSlotFromTheQuery) {
  Simulator sim(kUploadDevices);
  ASSERT_TRUE(sim.ready()) << sim.errors();
  Server server;
  // The devices at .9 and .11 are registered and .10 is left out on purpose: unlike a control
  // action, an upload needs a registered target even when it is named by ip.
  ASSERT_EQ(server.post("/api/discover", R"({"subnet":"127.0.0.9"})").status, 200);
  ASSERT_EQ(server.post("/api/discover", R"({"subnet":"127.0.0.11"})").status, 200);
  // The smallest size that is accepted; the next test shows 1023 bytes being refused.
  const std::string jpeg(1024, 'j');

  struct Case {
    const char* query;
    const char* sent;  // the device's upload query before t
    bool save;
    int slot;
  };
  // device_id, or id, wins over ip, and an empty one falls back to ip. Slots are held to 1 to 99,
  // so 0 becomes 1 and 150 becomes 99. "+7+" decodes to a 7 between spaces, and the first of two
  // slots counts. Only 0, false and no, in any case, turn save off; off, yes and an empty value
  // leave it on.
  const Case cases[] = {
      {"device_id=TXVA7-0A1B2C3D4E09",
       "w=1024&h=600&pure=1&save=1&slot=1&protocol=jpeg-other-template", true, 1},
      {"device_id=txva7-0a1b2c3d4e09&ip=127.0.0.10&save=0",
       "w=1024&h=600&pure=1&save=0&slot=1&protocol=jpeg-other-template", false, 1},
      {"ip=127.0.0.9&save=false&slot=150",
       "w=1024&h=600&pure=1&save=0&slot=99&protocol=jpeg-other-template", false, 99},
      {"id=TXVA7-0A1B2C3D4E09&ip=127.0.0.10&save=FALSE&slot=0",
       "w=1024&h=600&pure=1&save=0&slot=1&protocol=jpeg-other-template", false, 1},
      {"device_id=&ip=127.0.0.9&save=no&slot=+7+",
       "w=1024&h=600&pure=1&save=0&slot=7&protocol=jpeg-other-template", false, 7},
      {"ip=127.0.0.9&save=No&slot=2&slot=5",
       "w=1024&h=600&pure=1&save=0&slot=2&protocol=jpeg-other-template", false, 2},
      {"ip=127.0.0.9&save=off", "w=1024&h=600&pure=1&save=1&slot=1&protocol=jpeg-other-template",
       true, 1},
      {"ip=127.0.0.9&save=yes", "w=1024&h=600&pure=1&save=1&slot=1&protocol=jpeg-other-template",
       true, 1},
      {"ip=127.0.0.9&save=", "w=1024&h=600&pure=1&save=1&slot=1&protocol=jpeg-other-template", true,
       1},
  };
  for (const auto& c : cases) {
    const RawReply reply =
        server.post(std::string("/api/device/upload?") + c.query, jpeg, "image/jpeg");
    EXPECT_EQ(reply.status, 200) << c.query << "\n" << reply.raw;
    EXPECT_EQ(reply.body, std::string(R"({"ok":true,"bytes":1024,"slot":)") +
                              std::to_string(c.slot) + R"(,"save":)" + (c.save ? "true" : "false") +
                              R"(,"transfer":{"state":"idle","phase":"complete"}})")
        << c.query;
    // The log keeps growing through the loop, so only its last two entries belong to this case:
    // the upload, then the status poll whose answer becomes "transfer" in the reply.
    const auto received = sim.requests("127.0.0.9");
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(upload_query(received[received.size() - 2]), c.sent) << c.query;
    EXPECT_EQ(received.back(), "GET /api/transfer_status") << c.query;
  }
  // The device at 127.0.0.10 answers but is not registered: never contacted.
  EXPECT_TRUE(sim.requests("127.0.0.10").empty());
}

// Splits the refusals in two groups: those that need only the request head, and those that depend
// on the body or the device's answer.
TEST(UploadRoute, RefusalsAndTheirOrder) {
  Simulator sim(kUploadDevices);
  ASSERT_TRUE(sim.ready()) << sim.errors();
  Server server;
  ASSERT_EQ(server.post("/api/discover", R"({"subnet":"127.0.0.9"})").status, 200);
  ASSERT_EQ(server.post("/api/discover", R"({"subnet":"127.0.0.11"})").status, 200);

  // Target and slot are judged before the body is read: an announced body
  // that never arrives does not hold the reply up.
  struct Early {
    const char* query;
    int status;
    const char* error;
  };
  // "+" decodes to a space, and the address with a leading space matches no registered device. The
  // last case has a good target and slot, so only its announced length is left to refuse: 2097153
  // is one byte over 2 MiB.
  const Early early[] = {
      {"ip=127.0.0.10", 400, "找不到上传目标设备"},
      {"", 400, "找不到上传目标设备"},
      {"ip=+127.0.0.9", 400, "找不到上传目标设备"},
      {"ip=127.0.0.9&slot=abc", 400, nullptr},
      {"ip=127.0.0.9&slot=1.5", 400, nullptr},
      {"ip=127.0.0.9&slot=3", 400, "请求内容过大：2097153 bytes"},
  };
  for (const auto& c : early) {
    const auto start = std::chrono::steady_clock::now();
    // The other cases announce 4096 bytes, an acceptable size, so their refusal can only come from
    // the target or the slot.
    const std::size_t declared = std::string(c.query).ends_with("slot=3") ? 2097153 : 4096;
    const RawReply reply =
        server.post_head_only(std::string("/api/device/upload?") + c.query, declared, 8.0);
    // The same 8 seconds limit the exchange, so a server waiting for the body would use them up
    // and fail here.
    EXPECT_LT(seconds_since(start), 8.0) << c.query;
    EXPECT_EQ(reply.status, c.status) << c.query << "\n" << reply.raw;
    if (c.error) {
      EXPECT_EQ(reply.body, error_body(c.error)) << c.query;
    } else {
      EXPECT_EQ(Json::parse(reply.body)["ok"], false) << reply.body;
    }
  }

  struct Late {
    const char* query;
    std::size_t size;
    int status;
    const char* error;
  };
  const Late late[] = {
      {"ip=127.0.0.9", 10, 400, "JPEG 大小异常：10 bytes"},
      {"ip=127.0.0.9", 1023, 400, "JPEG 大小异常：1023 bytes"},
      {"ip=127.0.0.11", 1024, 502, "设备上传失败 HTTP 507: 存储已满"},
  };
  for (const auto& c : late) {
    // Sent with the default content type, application/json. The last case still reaches the
    // device, so the type is not a reason for refusal.
    const RawReply reply =
        server.post(std::string("/api/device/upload?") + c.query, std::string(c.size, 'j'));
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.body, error_body(c.error)) << c.query;
  }
  // Just the probe of the scan: bodies under 1024 bytes are turned away before the device is
  // contacted.
  EXPECT_EQ(sim.requests("127.0.0.9"), (std::vector<std::string>{"GET /api/capabilities"}));
  EXPECT_TRUE(sim.requests("127.0.0.10").empty());
  const auto refused = sim.requests("127.0.0.11");
  ASSERT_EQ(refused.size(), 2u);  // the scan's probe and the refused upload, no poll
  EXPECT_TRUE(refused[1].starts_with("POST /upload?")) << refused[1];
}

}  // namespace
}  // namespace tavik
