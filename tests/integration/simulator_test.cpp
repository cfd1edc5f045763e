// The device simulator as the other tests use it: started as a program, spoken
// to with plain HTTP, its recording read back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"

namespace tavik {
namespace {

using testing::http_get;
using testing::http_post;
using testing::Process;
using testing::raw_exchange;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Starts the simulator executable with a config file, extra arguments or both, and hands its
// output, its recording and its saved uploads to the tests. The constructor blocks until the
// program has printed its ready line or has ended, so a test looks at ready() before its first
// request, or at exit_status() when the start should be refused. Requests then go to loopback
// addresses on port 80, which the simulator must be allowed to bind. A running simulator keeps
// state between requests, such as brightness, display mode and transfer progress, so the order of
// calls within a test matters.
class Simulator {
 public:
  explicit Simulator(const std::string& config, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{TAVIK_SIMULATOR_BIN};
    // Without a config no --config is passed, and the devices have to come from the extra
    // arguments, such as --range.
    if (!config.empty()) {
      testing::write_file(dir_.path() / "devices.json", config);
      argv.insert(argv.end(), {"--config", (dir_.path() / "devices.json").string()});
    }
    argv.insert(argv.end(), {"--record", record().string(), "--upload-dir", uploads().string()});
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = Process::start(argv, dir_.path(), dir_.path() / "out.txt", dir_.path() / "err.txt");
    // Ready, or gone: a refused start ends the program at once.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && !exit_status_) {
      // The whole file is compared, so a line written only in part does not count as ready.
      if (testing::read_file(dir_.path() / "out.txt") == "ready\n") {
        ready_ = true;
        break;
      }
      // Serves as both the pause between two looks and the check for an early end. If 20 seconds
      // pass with neither, ready() is false and exit_status() stays empty.
      exit_status_ = process_.wait(0.02);
    }
  }
  ~Simulator() {
    // A process whose exit was already collected must not be signalled: its number may belong to
    // another process by now.
    if (exit_status_) return;
    process_.signal(SIGTERM);
    // Gives the program ten seconds to end after SIGTERM and then kills it, so that its addresses
    // are free for the next test.
    if (!process_.wait(10.0)) process_.kill_and_wait();
  }
  std::optional<int> exit_status() const { return exit_status_; }
  bool ready() const { return ready_; }
  std::filesystem::path record() const { return dir_.path() / "record.jsonl"; }
  std::filesystem::path uploads() const { return dir_.path() / "uploads"; }
  // Reads the recording anew at each call, one JSON document per line in the order written, so the
  // result is a snapshot of the requests so far.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::istringstream lines(testing::read_file(record()));
    for (std::string line; std::getline(lines, line);) out.push_back(parse_json_text(line));
    return out;
  }

 private:
  TempDir dir_;
  Process process_;
  bool ready_ = false;
  std::optional<int> exit_status_;
};

TEST(DeviceSimulator, DefaultDeviceBehaviour) {
  Simulator sim(R"({"devices":[
    {"ip":"127.0.0.9","device_id":"TXVA7-0A1B2C3D4E5F","capabilities":{"model":"TXVA7","battery_percent":87.5},
     "transfer":[{"state":"busy","phase":"decoding"},{"state":"idle","phase":"complete"}]},
    {"ip":"127.0.0.10"}]})");
  ASSERT_TRUE(sim.ready());
  const char* ip = "127.0.0.9";

  auto caps = http_get(ip, 80, "/api/capabilities");
  EXPECT_EQ(caps.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(caps.header("Content-Type"), "application/json");
  EXPECT_EQ(caps.header("Connection"), "close");
  // The configured device_id is placed in front of the configured capabilities. The second device
  // has neither, and answers with an empty object.
  EXPECT_EQ(caps.body, R"({"device":"TXVA7-0A1B2C3D4E5F","model":"TXVA7","battery_percent":87.5})");
  EXPECT_EQ(http_get("127.0.0.10", 80, "/api/capabilities").body, "{}");

  EXPECT_EQ(http_get(ip, 80, "/api/display").body, R"({"mode":"home"})");
  const auto brightness = http_get(ip, 80, "/api/brightness");
  EXPECT_EQ(brightness.body, "BRIGHTNESS=120");
  EXPECT_EQ(brightness.header("Content-Type"), "text/plain");
  EXPECT_EQ(http_post(ip, 80, "/api/brightness?value=80", "").body, R"({"ok":true})");
  EXPECT_EQ(http_get(ip, 80, "/api/brightness").body, "BRIGHTNESS=80");
  http_post(ip, 80, "/api/display?mode=image&slot=3", "");
  // The slot comes back as the string "3", as it stood in the query, not as a number.
  EXPECT_EQ(http_get(ip, 80, "/api/display").body, R"({"mode":"image","slot":"3"})");

  for (const char* target : {"/api/time?epoch=1", "/api/nothing"}) {
    EXPECT_EQ(http_get(ip, 80, target).status, std::string(target) == "/api/nothing" ? 404 : 200);
  }
  const auto missing = http_post(ip, 80, "/api/capabilities", "");  // wrong method
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain");

  // The transfer list runs once per upload; its last entry repeats.
  EXPECT_EQ(http_get(ip, 80, "/api/transfer_status").body, R"({"state":"idle","phase":"idle"})");
  // Two rounds show that an upload rewinds the list. Each round reads busy, complete and complete
  // again, the third read being past the end of the list. The uploads differ, 1500 times "b" and
  // then "c", so each numbered file can be matched to its round.
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(
        http_post(ip, 80, "/upload?slot=1", std::string(1500, char('a' + round)), "image/jpeg")
            .status,
        200);
    EXPECT_EQ(http_get(ip, 80, "/api/transfer_status").body,
              R"({"state":"busy","phase":"decoding"})");
    EXPECT_EQ(http_get(ip, 80, "/api/transfer_status").body,
              R"({"state":"idle","phase":"complete"})");
    EXPECT_EQ(http_get(ip, 80, "/api/transfer_status").body,
              R"({"state":"idle","phase":"complete"})");
    EXPECT_EQ(testing::read_file(sim.uploads() / ("127.0.0.9-" + std::to_string(round) + ".jpg")),
              std::string(1500, char('a' + round)));
  }

  // Every request is recorded with its headers exactly as sent.
  raw_exchange(ip, 80,
               "POST /api/power?mode=deep%20sleep HTTP/1.1\r\nhost: x\r\nX-B: 2\r\nx-a:  1\r\n"
               "Content-Length: 3\r\n\r\nabc");
  const auto requests = sim.requests();
  // Asserted, because back() and front() on an empty vector are undefined.
  ASSERT_FALSE(requests.empty());
  // Header names keep their case and order, but blanks before a value are dropped: "x-a:  1" is
  // recorded with the value "1". Of the body only the size is kept, and the query stays
  // percent-encoded.
  EXPECT_EQ(
      json_bytes(requests.back()),
      R"({"ip":"127.0.0.9","method":"POST","target":"/api/power?mode=deep%20sleep","path":"/api/power",)"
      R"("query":"mode=deep%20sleep","headers":[["host","x"],["X-B","2"],["x-a","1"],)"
      R"(["Content-Length","3"]],"body_size":3})");
  // A request without a query records an empty string, not null.
  EXPECT_EQ(json_bytes(requests.front()["query"]), "\"\"");
}

TEST(DeviceSimulator, RouteOverrides) {
  Simulator sim(R"({"devices":[{"ip":"127.0.0.9","device_id":"TXVA7-000000000009","routes":{
    "GET /api/display": {"status": 500, "body": "oops", "content_type": "text/html; charset=UTF-8"},
    "POST /api/find": {"status": 404, "body": "Not Found"},
    "GET /api/capabilities": {"json": [1, "x"], "content_type": null},
    "GET /api/brightness": {"delay_ms": 600},
    "POST /api/brightness": {"status": 503},
    "GET /api/transfer_status": {"hang": true},
    "POST /api/power": {"reset": true},
    "POST /api/lan_mode": {"garbage": true, "body": "HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
    "GET /custom": {"status": 200, "body": "made up"}
  }}]})");
  ASSERT_TRUE(sim.ready());
  const char* ip = "127.0.0.9";

  const auto display = http_get(ip, 80, "/api/display");
  EXPECT_EQ(display.status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(display.body, "oops");
  EXPECT_EQ(display.header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(http_post(ip, 80, "/api/find", "").status, 404);
  const auto caps = http_get(ip, 80, "/api/capabilities");
  EXPECT_EQ(caps.body, R"([1,"x"])");
  // A null content_type leaves the header out altogether.
  EXPECT_FALSE(caps.header("Content-Type"));
  EXPECT_EQ(http_get(ip, 80, "/custom").body, "made up");

  // An error status keeps the default body and suppresses the change.
  const auto refused = http_post(ip, 80, "/api/brightness?value=9", "");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"ok":true})");
  const auto start = Clock::now();
  EXPECT_EQ(http_get(ip, 80, "/api/brightness").body, "BRIGHTNESS=120");
  // The configured delay is 600 ms; the lower bound leaves 50 ms for differences in timing.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(550));

  const auto hang_start = Clock::now();
  EXPECT_EQ(raw_exchange(ip, 80, "GET /api/transfer_status HTTP/1.1\r\nHost: x\r\n\r\n", 0.7), "");
  // An empty reply alone could also mean a closed connection. The elapsed time shows that it was
  // held open until the client gave up after 0.7 seconds.
  EXPECT_GE(Clock::now() - hang_start, std::chrono::milliseconds(650));
  EXPECT_EQ(raw_exchange(ip, 80, "POST /api/power HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 5.0), "");
  // The configured bytes arrive exactly as given, without a status line or headers added by the
  // simulator.
  EXPECT_EQ(raw_exchange(ip, 80, "POST /api/lan_mode HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 5.0),
            "HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
  EXPECT_EQ(sim.requests().size(), 9u);  // hung and reset requests are recorded too
}

TEST(DeviceSimulator, ManyDevicesStayResponsiveWhileOthersHang) {
  Simulator sim(R"({"devices":[{"ip":"127.0.1.1","device_id":"RQ-MWPS4-000000000101"}]})",
                {"--range", "127.0.0.1-127.0.0.254", "--hang"});
  ASSERT_TRUE(sim.ready());
  // Hundreds of connections held open by hung devices.
  std::vector<int> held;
  for (int i = 0; i < 400; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    ::inet_pton(AF_INET, ("127.0.0." + std::to_string(i % 254 + 1)).c_str(), &addr.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
    const std::string request = "GET /api/capabilities HTTP/1.1\r\nHost: x\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into a failed assertion instead of
    // a SIGPIPE that would end the whole test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    held.push_back(fd);
  }
  const auto start = Clock::now();
  // These requests go to the one device that does not hang, one after another while all 400
  // connections are open. A simulator blocked by them would miss the limit.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(http_get("127.0.1.1", 80, "/api/capabilities").body,
              R"({"device":"RQ-MWPS4-000000000101","model":"RQ-MWPS4"})");
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  for (int fd : held) ::close(fd);

  // The --range IDs come from the address.
  Simulator plain("", {"--range", "127.0.2.250-127.0.2.251", "--model", "RQ-MWPS4"});
  ASSERT_TRUE(plain.ready());
  // The last two octets in hexadecimal end the ID: 2 is 02 and 251 is FB, which gives
  // 0000000002FB.
  EXPECT_EQ(http_get("127.0.2.251", 80, "/api/capabilities").body,
            R"({"device":"RQ-MWPS4-0000000002FB","model":"RQ-MWPS4"})");
}

TEST(DeviceSimulator, RefusesBadStarts) {
  // In order: an address outside loopback, text that is no address, a route that is not an object,
  // devices that are not an array, and a file that is not JSON.
  const std::string cases[] = {
      R"({"devices":[{"ip":"192.168.1.5"}]})",
      R"({"devices":[{"ip":"abc"}]})",
      R"({"devices":[{"ip":"127.0.0.9","routes":{"GET /x":1}}]})",
      R"({"devices":{}})",
      "not json",
  };
  for (const auto& config : cases) {
    Simulator sim(config);
    EXPECT_FALSE(sim.ready()) << config;
    // The value must be 1, so a crash by a signal or a start that merely never becomes ready does
    // not pass as a refusal.
    EXPECT_EQ(sim.exit_status(), 1) << config;
  }
  // Each entry is valid by itself; the repeated address is what makes the start fail.
  Simulator twice(R"({"devices":[{"ip":"127.0.0.9"},{"ip":"127.0.0.9"}]})");
  EXPECT_FALSE(twice.ready());
  EXPECT_EQ(twice.exit_status(), 1);
}

}  // namespace
}  // namespace tavik
