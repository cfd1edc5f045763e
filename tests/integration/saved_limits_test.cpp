// What a save acknowledges loads again: meetings and templates saved exactly
// at every limit are read back after a restart, whole, and one step beyond a
// limit is refused at the save, never discovered later as a damaged file.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::RawReply;
using testing::ServerInstance;
using testing::ServerOptions;

// The limits as the README gives them.
constexpr std::size_t kMembers = 1000;
constexpr std::size_t kValues = 500000;
constexpr std::size_t kDepth = 64;
constexpr std::size_t kMeetingBytes = 8 * 1024 * 1024;
constexpr std::size_t kLogoBytes = 2 * 1024 * 1024;
constexpr std::size_t kTemplateBytes = 3 * 1024 * 1024;
constexpr std::size_t kTemplatesBytes = 16 * 1024 * 1024;
constexpr std::size_t kCellChars = 1000;

class Server {
 public:
  Server() : instance_(ServerOptions{}, true) {}
  void start() { instance_.start(); }
  void restart() {
    instance_.process().signal(SIGINT);
    ASSERT_EQ(instance_.process().wait(10.0), 0) << instance_.errors();
    instance_.start();
  }
  RawReply get(const std::string& target) {
    return testing::http_get("127.0.0.1", instance_.port(), target);
  }
  RawReply post(const std::string& target, const std::string& body) {
    return testing::http_post("127.0.0.1", instance_.port(), target, body);
  }
  fs::path meetings() const { return instance_.data_dir() / "meetings"; }
  fs::path data() const { return instance_.data_dir(); }
  std::string errors() const { return instance_.errors(); }

 private:
  ServerInstance instance_;
};

// {"x":[0,0,…]} with n zeros: 2 + n values.
Json zeros(const std::string& key, std::size_t n) {
  Json list = Json::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back(0);
  return Json{{key, list}};
}

// A value nested `depth` levels deep, counting the outer object as one.
Json nested(std::size_t depth) {
  Json inner = Json::array();
  for (std::size_t level = 2; level < depth; ++level) inner = Json::array({inner});
  return Json{{"deep", inner}};
}

std::string text_of_chars(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "名";
  return text;
}

struct Saved {
  std::string label;
  std::string id;
  std::string stored;  // GET /api/meeting's meeting, as text
};

TEST(SavedLimits, MeetingsAtEveryLimitLoadAfterARestartAndOneBeyondIsRefused) {
  Server server;
  server.start();
  // The server adds id, name, date, created_at, updated_at and revision: the
  // stored meeting has six members and six values more than a body without them.
  Json members = Json::object();
  for (std::size_t i = 0; i + 6 < kMembers; ++i) members["m" + std::to_string(i)] = i;
  Json one_member_more = members;
  one_member_more["one_more"] = true;

  // The stored size: measured on a meeting of the same shape, then filled up.
  Json small = {{"filler", ""}};
  const RawReply measured = server.post("/api/meeting/save", small.dump());
  ASSERT_EQ(measured.status, 200);
  const std::string small_id = Json::parse(measured.body)["id"];
  const std::size_t small_size = fs::file_size(server.meetings() / (small_id + ".json"));
  Json full_size = {{"filler", std::string(kMeetingBytes - small_size, 'x')}};
  Json one_byte_more = {{"filler", std::string(kMeetingBytes - small_size + 1, 'x')}};

  Json roster_at_limit = {{"roster",
                           {{"headers", {text_of_chars(kCellChars)}},
                            {"rows", Json::array({Json::array({text_of_chars(kCellChars)})})}}}};
  Json long_cell = {
      {"roster", {{"rows", Json::array({Json::array({"a", text_of_chars(kCellChars + 1)})})}}}};

  struct Case {
    std::string label;
    Json body;
    int status;
    std::string message;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"members", members, 200, ""},
      {"members + 1", one_member_more, 400, "成员过多"},
      {"values", zeros("x", kValues - 8), 200, ""},
      {"values + 1", zeros("x", kValues - 7), 400, "JSON 内容过多"},
      {"depth", nested(kDepth), 200, ""},
      {"depth + 1", nested(kDepth + 1), 400, ""},
      {"bytes", full_size, 200, ""},
      {"bytes + 1", one_byte_more, 413, "会议内容过大"},
      {"logo", {{"template", {{"logo", std::string(kLogoBytes, 'l')}}}}, 200, ""},
      {"logo + 1", {{"template", {{"logo", std::string(kLogoBytes + 1, 'l')}}}}, 413, "Logo 过大"},
      {"name", {{"name", text_of_chars(100)}, {"date", std::string(40, '2')}}, 200, ""},
      {"name + 1", {{"name", text_of_chars(101)}}, 400, "会议名称过长"},
      {"roster cells", roster_at_limit, 200, ""},
      {"roster cell + 1", long_cell, 400, "roster.rows[0][1] 过长：名单的一格最多 1000 个字"},
  };
  std::vector<Saved> saved;
  for (const Case& c : cases) {
    const RawReply reply = server.post("/api/meeting/save", c.body.dump());
    ASSERT_EQ(reply.status, c.status) << c.label << ": " << reply.body.substr(0, 300);
    if (c.status == 200) {
      const std::string id = Json::parse(reply.body)["id"];
      saved.push_back(
          {c.label, id, Json::parse(server.get("/api/meeting?id=" + id).body)["meeting"].dump()});
    } else {
      EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.label << ": " << reply.body;
    }
  }
  // The refusals wrote nothing: the measuring meeting and one file per acknowledged save.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(server.meetings()))
    files += entry.is_regular_file();
  EXPECT_EQ(files, saved.size() + 1);

  server.restart();
  const Json listing = Json::parse(server.get("/api/meetings").body);
  EXPECT_EQ(listing["damaged"], Json::array()) << server.errors();
  EXPECT_EQ(listing["meetings"].size(), saved.size() + 1);
  for (const Saved& s : saved) {
    const RawReply reply = server.get("/api/meeting?id=" + s.id);
    ASSERT_EQ(reply.status, 200) << s.label << ": " << reply.body.substr(0, 300);
    EXPECT_EQ(Json::parse(reply.body)["meeting"].dump(), s.stored) << s.label;
    // And it can be saved again as it was read.
    EXPECT_EQ(server.post("/api/meeting/save", Json::parse(reply.body)["meeting"].dump()).status,
              200)
        << s.label;
  }
}

// Roster cells saved before the bound existed still open; only a save that
// keeps them is refused.
TEST(SavedLimits, AnOldMeetingWithALongerCellStillOpens) {
  Server server;
  const std::string id = "00000000000000aa";
  Json old = {
      {"id", id},
      {"name", "旧会议"},
      {"date", ""},
      {"created_at", "2026-01-01T00:00:00"},
      {"updated_at", "2026-01-01T00:00:00"},
      {"revision", 3},
      {"roster",
       {{"headers", {"姓名"}}, {"rows", Json::array({Json::array({text_of_chars(5000)})})}}}};
  fs::create_directories(server.meetings());
  testing::write_file(server.meetings() / (id + ".json"), old.dump());
  server.start();
  EXPECT_EQ(Json::parse(server.get("/api/meetings").body)["meetings"].size(), 1u);
  const RawReply opened = server.get("/api/meeting?id=" + id);
  ASSERT_EQ(opened.status, 200);
  EXPECT_EQ(Json::parse(opened.body)["meeting"], old);
  EXPECT_EQ(server.post("/api/meeting/save", old.dump()).status, 400);
}

std::string template_body(const std::string& name, const Json& content) {
  return Json{{"name", name}, {"template", content}}.dump();
}

TEST(SavedLimits, TemplatesAtEveryLimitLoadAfterARestart) {
  Server server;
  server.start();
  // Two templates of 300 000 numbers: each within its own limit, together
  // more values than one document may hold.
  for (const char* name : {"甲", "乙"}) {
    const RawReply reply =
        server.post("/api/template/save", template_body(name, zeros("v", 300000)));
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  // One template at the value limit (its entry adds name and updated_at) and one beyond.
  EXPECT_EQ(server.post("/api/template/save", template_body("丙", zeros("v", kValues - 5))).status,
            200);
  const RawReply beyond =
      server.post("/api/template/save", template_body("丁", zeros("v", kValues - 4)));
  EXPECT_EQ(beyond.status, 400);
  EXPECT_NE(beyond.body.find("JSON 内容过多"), std::string::npos) << beyond.body;
  // One at the nesting limit of a request.
  EXPECT_EQ(server.post("/api/template/save", template_body("深", nested(kDepth - 1))).status, 200);
  const std::string before = server.get("/api/templates").body;

  server.restart();
  EXPECT_EQ(server.get("/api/templates").body, before);
  EXPECT_EQ(server.errors(), "");

  // A template of exactly 3 MiB as stored, and the whole list at exactly 16 MiB.
  for (const char* name : {"甲", "乙", "丙", "深"}) {
    ASSERT_EQ(server.post("/api/template/remove", Json{{"name", name}}.dump()).status, 200);
  }
  const auto entry_size = [&](const std::string& name) {
    const Json list = Json::parse(server.get("/api/templates").body)["templates"];
    for (const Json& entry : list) {
      if (entry["name"] == name) return entry.dump().size();
    }
    return std::size_t{0};
  };
  ASSERT_EQ(server.post("/api/template/save", template_body("量", {{"s", ""}})).status, 200);
  const std::size_t empty_entry = entry_size("量");
  ASSERT_EQ(server.post("/api/template/remove", Json{{"name", "量"}}.dump()).status, 200);
  const auto sized = [&](std::size_t size) {
    return Json{{"s", std::string(size - empty_entry, 's')}};
  };
  // Names of one character each, like 量: five entries of 3 MiB and one of the rest.
  std::size_t total = 0;
  for (const char* name : {"一", "二", "三", "四", "五"}) {
    const RawReply reply =
        server.post("/api/template/save", template_body(name, sized(kTemplateBytes)));
    ASSERT_EQ(reply.status, 200) << name << reply.body;
    total += kTemplateBytes;
  }
  EXPECT_EQ(
      server.post("/api/template/save", template_body("超", sized(kTemplateBytes + 1))).status,
      413);
  EXPECT_EQ(
      server.post("/api/template/save", template_body("六", sized(kTemplatesBytes - total + 1)))
          .status,
      413);
  ASSERT_EQ(
      server.post("/api/template/save", template_body("六", sized(kTemplatesBytes - total))).status,
      200);
  const std::string full = server.get("/api/templates").body;
  server.restart();
  EXPECT_EQ(server.get("/api/templates").body, full);

  // Thirty templates, the most there may be.
  for (const char* name : {"一", "二", "三", "四", "五", "六"}) {
    ASSERT_EQ(server.post("/api/template/remove", Json{{"name", name}}.dump()).status, 200);
  }
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(server.post("/api/template/save", template_body("t" + std::to_string(i), {{"n", i}}))
                  .status,
              200);
  }
  EXPECT_EQ(server.post("/api/template/save", template_body("t30", Json::object())).status, 409);
  server.restart();
  EXPECT_EQ(Json::parse(server.get("/api/templates").body)["templates"].size(), 30u);
}

}  // namespace
}  // namespace tavik
