// Image upload and the transfer wait, against simulated devices on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "device/http_client.hpp"
#include "device/transfer_status.hpp"
#include "device/upload.hpp"
#include "device/upload_query.hpp"
#include "support/elapsed.hpp"
#include "support/failure_message.hpp"
#include "support/process.hpp"
#include "support/simulator_instance.hpp"

namespace tavik {
namespace {

using testing::failure_message;
using testing::header_value;
using testing::seconds_since;

// Uploaded files land in the simulator's folder.
class Simulator : public testing::SimulatorInstance {
 public:
  // BusyThenComplete reads the received image back through sim.dir(), so the upload folder given
  // here has to be the instance's own directory.
  explicit Simulator(const std::string& config)
      : SimulatorInstance(config, {"--upload-dir", "{dir}"}) {}
};

// Comparing the serialized text instead of single members pins their order too, and
// BusyThenComplete expects the same order in the request target. The time is an argument, which
// keeps the text fixed. Slots are clamped to 1..99: 0 becomes 1, 100 becomes 99 and 42 passes
// unchanged.
TEST(UploadQuery, MembersInOrderWithSlotClamped) {
  EXPECT_EQ(
      json_bytes(upload_query(false, 0, 1700000000123)),
      R"({"w":1024,"h":600,"pure":1,"save":0,"slot":1,"protocol":"jpeg-other-template","t":1700000000123})");
  EXPECT_EQ(upload_query(true, 100, 5)["slot"], 99);
  EXPECT_EQ(upload_query(true, 100, 5)["save"], 1);
  EXPECT_EQ(upload_query(true, 42, 5)["slot"], 42);
}

// An error in either field outweighs everything else, so idle with phase "error" fails, and so
// does state "ERROR" with phase "complete". Otherwise the state must be idle and the phase
// complete, idle, empty, null or absent. Any other status, even an empty object, is pending and
// keeps the wait going. Letter case is ignored but blanks are not trimmed: " idle" stays pending.
TEST(TransferStatus, CompletionErrorOrPending) {
  struct Case {
    const char* status;
    TransferState state;
  };
  const Case cases[] = {
      {R"({"state":"idle","phase":"complete"})", TransferState::complete},
      {R"({"state":"IDLE","phase":"Complete"})", TransferState::complete},
      {R"({"state":"idle","phase":"idle"})", TransferState::complete},
      {R"({"state":"idle"})", TransferState::complete},
      {R"({"state":"idle","phase":null})", TransferState::complete},
      {R"({"state":"idle","phase":""})", TransferState::complete},
      {R"({"state":"idle","phase":"decoding"})", TransferState::pending},
      {R"({"state":"busy","phase":"complete"})", TransferState::pending},
      {R"({"phase":"complete"})", TransferState::pending},
      {R"({"value":[1,2]})", TransferState::pending},
      {R"({})", TransferState::pending},
      {R"({"state":" idle","phase":"complete"})", TransferState::pending},
      {R"({"state":"busy","phase":"Error"})", TransferState::failed},
      {R"({"state":"ERROR","phase":"complete"})", TransferState::failed},
      {R"({"state":"idle","phase":"error"})", TransferState::failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transfer_state(parse_json_text(c.status)), c.state) << c.status;
  }
  // The device's own error text is passed on when there is one. An empty or absent error falls
  // back to a fixed message, and a value that is not a string is shown as its JSON text, so 7
  // gives "7".
  EXPECT_EQ(transfer_error_text(parse_json_text(R"({"phase":"error","error":"Decode failed"})")),
            "Decode failed");
  EXPECT_EQ(transfer_error_text(parse_json_text(R"({"phase":"error","error":""})")),
            "设备处理图片失败");
  EXPECT_EQ(transfer_error_text(parse_json_text(R"({"phase":"error"})")), "设备处理图片失败");
  EXPECT_EQ(transfer_error_text(parse_json_text(R"({"phase":"error","error":7})")), "7");
}

// The accepted range is 1024 to 2097152 bytes. The sizes here are zero and the nearest value
// beyond each bound; the bounds themselves are uploaded successfully in BusyThenComplete and
// OutcomesOfTheWait.
TEST(UploadJpeg, SizeCheckedBeforeSending) {
  Simulator sim(R"({"devices":[{"ip":"127.0.0.9","device_id":"TXVA7-000000000009"}]})");
  ASSERT_TRUE(sim.ready());
  for (std::size_t size : {std::size_t{0}, std::size_t{1023}, std::size_t{2097153}}) {
    // Starts as a kind other than the expected one, so the check below fails if the call leaves it
    // unset.
    FailureKind kind = FailureKind::internal;
    EXPECT_EQ(
        failure_message([&] { upload_jpeg("127.0.0.9", std::string(size, 'x'), true, 1); }, &kind),
        "JPEG 大小异常：" + std::to_string(size) + " bytes");
    EXPECT_EQ(kind, FailureKind::input);
  }
  EXPECT_TRUE(sim.requests("127.0.0.9").empty());
}

// Entries under "transfer" answer successive status polls in order, while "routes" replaces the
// reply of one endpoint. Each test starts its own simulator from this text, so scripts and request
// logs begin afresh. The request counts expected below depend on the number of entries, so adding
// or removing one changes them.
const char* const kDevices = R"({"devices":[
  {"ip":"127.0.0.9","device_id":"TXVA7-000000000009","transfer":[
    {"state":"busy","phase":"decoding"},{"state":"busy","phase":"writing","progress":50},
    {"state":"idle","phase":"complete","slot":1,"written":1024}]},
  {"ip":"127.0.0.10","device_id":"TXVA7-00000000000A","transfer":[{"state":"IDLE","phase":"Complete"}]},
  {"ip":"127.0.0.11","device_id":"TXVA7-00000000000B","transfer":[
    {"state":"busy"},{"state":"error","phase":"error","error":"Decode failed"}]},
  {"ip":"127.0.0.12","device_id":"TXVA7-00000000000C","transfer":[{"state":"busy","phase":"error","error":""}]},
  {"ip":"127.0.0.13","device_id":"TXVA7-00000000000D","transfer":[
    {"raw":{"status":404,"body":"Not Found"}},{"raw":{"status":503,"body":"{\"state\":\"idle\"}"}},
    {"raw":{"status":204,"body":""}},{"raw":{"status":200,"body":"not json","content_type":"text/plain"}},
    {"state":"idle","phase":"idle","note":"done"}]},
  {"ip":"127.0.0.14","device_id":"TXVA7-00000000000E","routes":{"POST /upload":{"status":500,"body":"存储已满"}}},
  {"ip":"127.0.0.15","device_id":"TXVA7-00000000000F","routes":{"GET /api/transfer_status":{"json":[1,2]}}},
  {"ip":"127.0.0.16","device_id":"TXVA7-000000000010","routes":{"GET /api/transfer_status":{"hang":true}}},
  {"ip":"127.0.0.17","device_id":"TXVA7-000000000011","routes":{"GET /api/transfer_status":{"reset":true}}},
  {"ip":"127.0.0.18","device_id":"TXVA7-000000000012","routes":{"GET /api/transfer_status":{"garbage":true,"body":"hello"}}}
]})";

// Busy for two polls, then complete: the result carries the completing status
// whole; the device got the image with the slot clamped and save 0.
TEST(UploadJpeg, BusyThenComplete) {
  Simulator sim(kDevices);
  ASSERT_TRUE(sim.ready());
  // The smallest accepted size, opening with the JPEG start marker FF D8. The zero bytes after it
  // also show that the body is sent by length and not cut at a NUL.
  std::string jpeg(1024, '\0');
  jpeg[0] = '\xFF';
  jpeg[1] = '\xD8';
  // Wall-clock readings on both sides of the call bracket the "t" parameter, which is in Unix
  // milliseconds; the elapsed time is taken from the steady clock, which clock adjustments cannot
  // disturb.
  const std::int64_t before = unix_millis();
  const auto start = std::chrono::steady_clock::now();
  const Json result = upload_jpeg("127.0.0.9", jpeg, false, 0);
  const double took = seconds_since(start);
  const std::int64_t after = unix_millis();

  EXPECT_EQ(
      json_bytes(result),
      R"({"ok":true,"bytes":1024,"slot":1,"save":false,"transfer":{"state":"idle","phase":"complete","slot":1,"written":1024}})");
  EXPECT_LT(took, 30.0);

  const auto requests = sim.requests("127.0.0.9");
  // One upload and three polls, matching the three scripted statuses. This is an ASSERT because
  // requests[0] is read next.
  ASSERT_EQ(requests.size(), 4u);
  const Json& upload = requests[0];
  EXPECT_EQ(upload["method"], "POST");
  const std::string prefix =
      "/upload?w=1024&h=600&pure=1&save=0&slot=1&protocol=jpeg-other-template&t=";
  const std::string target = upload["target"];
  // Stops the test before substr, which would throw on a target shorter than the prefix. What
  // follows the prefix must be the timestamp, so "t" has to remain the last parameter.
  ASSERT_TRUE(target.starts_with(prefix)) << target;
  const std::int64_t t = std::stoll(target.substr(prefix.size()));
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(header_value(upload, "Content-Type"), "image/jpeg");
  EXPECT_EQ(header_value(upload, "Content-Length"), "1024");
  EXPECT_EQ(upload["body_size"], 1024);
  EXPECT_EQ(testing::read_file(sim.dir() / "127.0.0.9-1.jpg"), jpeg);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["method"], "GET");
    EXPECT_EQ(requests[i]["target"], "/api/transfer_status");
    EXPECT_EQ(header_value(requests[i], "Content-Type"), "application/json");
  }
}

TEST(UploadJpeg, OutcomesOfTheWait) {
  Simulator sim(kDevices);
  ASSERT_TRUE(sim.ready());
  const std::string jpeg(2048, 'j');

  // Capital letters complete at the first poll; the largest image is accepted.
  const Json capital = upload_jpeg("127.0.0.10", std::string(2097152, 'j'), true, 100);
  EXPECT_EQ(
      json_bytes(capital),
      R"({"ok":true,"bytes":2097152,"slot":99,"save":true,"transfer":{"state":"IDLE","phase":"Complete"}})");
  // The ampersands around the pair make the match exact: a slot sent as 990 would not pass.
  EXPECT_TRUE(
      sim.requests("127.0.0.10").at(0)["target"].get<std::string>().find("&save=1&slot=99&") !=
      std::string::npos);

  // 404, 503, 204 and a 200 that is no JSON are skipped; the fifth poll completes.
  const Json skipped = upload_jpeg("127.0.0.13", jpeg, true, 5);
  // The 503 reply carries {"state":"idle"}, which would count as complete if its body were judged.
  // Getting the status with the note instead shows that the HTTP code is checked first.
  EXPECT_EQ(json_bytes(skipped["transfer"]), R"({"state":"idle","phase":"idle","note":"done"})");
  // One upload plus five polls.
  EXPECT_EQ(sim.requests("127.0.0.13").size(), 6u);

  struct Failing {
    const char* ip;
    const char* message;
  };
  // The three fail at different points: the first on its second poll after a busy one, the second
  // on its first poll with the fallback text for an empty error, the third on the upload itself,
  // whose status and body go into the message.
  const Failing failing[] = {
      {"127.0.0.11", "Decode failed"},
      {"127.0.0.12", "设备处理图片失败"},
      {"127.0.0.14", "设备上传失败 HTTP 500: 存储已满"},
  };
  for (const auto& f : failing) {
    FailureKind kind = FailureKind::input;
    EXPECT_EQ(failure_message([&] { upload_jpeg(f.ip, jpeg, true, 1); }, &kind), f.message) << f.ip;
    EXPECT_EQ(kind, FailureKind::device) << f.ip;
  }
  EXPECT_EQ(sim.requests("127.0.0.14").size(), 1u);  // a refused upload is not followed by polls
}

// Short limits stand in for the two minutes of the product.
TEST(WaitTransfer, DeadlineAndFailedPolls) {
  Simulator sim(kDevices);
  ASSERT_TRUE(sim.ready());
  struct Case {
    const char* ip;
    // In seconds, like the elapsed time it is compared with.
    double limit;
    const char* message;
  };
  const Case cases[] = {
      // A JSON array becomes {"value": [...]} and never completes.
      {"127.0.0.15", 2.0, "等待设备完成超时，最后状态：{\"value\":[1,2]}"},
      // Nobody listens: every poll is refused and skipped.
      {"127.0.0.77", 1.0, "等待设备完成超时，最后状态：{}"},
      // The poll that started before the deadline runs into its own time-out.
      {"127.0.0.16", 1.0, "等待设备完成超时，最后状态：{}"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    FailureKind kind = FailureKind::input;
    // The message quotes the last status that could be read, so it ends in {} when no poll
    // delivered one.
    EXPECT_EQ(failure_message([&] { wait_transfer(c.ip, c.limit); }, &kind), c.message) << c.ip;
    EXPECT_EQ(kind, FailureKind::device);
    // The margin leaves room for a poll still in flight at the deadline, as with the device that
    // hangs.
    EXPECT_LT(seconds_since(start), c.limit + 10.0) << c.ip;
  }
  // Shows that a pending status leads to another poll; the exact number depends on timing, so only
  // a minimum is checked.
  EXPECT_GE(sim.requests("127.0.0.15").size(), 2u);

  // A connection broken off after the request, or a reply that is no HTTP,
  // ends the wait at once with the client's own failure.
  for (const char* ip : {"127.0.0.17", "127.0.0.18"}) {
    const auto start = std::chrono::steady_clock::now();
    // Unlike a refused connection, which is skipped until the deadline, these failures leave
    // wait_transfer as DeviceBadReply. Returning within 10 seconds of a 30-second limit shows that
    // the wait was not run out.
    EXPECT_THROW(wait_transfer(ip, 30.0), DeviceBadReply) << ip;
    EXPECT_LT(seconds_since(start), 10.0) << ip;
    // The wait is called directly, with no upload before it, so the single request is the failed
    // poll and nothing was retried.
    EXPECT_EQ(sim.requests(ip).size(), 1u) << ip;
  }
}

}  // namespace
}  // namespace tavik
