// Meetings and shared templates through the real executable: what is saved
// comes back byte for byte, survives a restart, and bad input is refused
// without touching anything on disk.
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

class Server {
 public:
  Server() : instance_(ServerOptions{}, true) {}
  void start() { instance_.start(); }
  void stop() {
    instance_.process().signal(SIGINT);
    ASSERT_EQ(instance_.process().wait(10.0), 0) << instance_.errors();
  }
  RawReply get(const std::string& target) {
    return testing::http_get("127.0.0.1", instance_.port(), target);
  }
  RawReply post(const std::string& target, const std::string& body) {
    return testing::http_post("127.0.0.1", instance_.port(), target, body);
  }
  // A save that must succeed; its reply.
  Json save(const Json& meeting) {
    const RawReply reply = post("/api/meeting/save", meeting.dump());
    EXPECT_EQ(reply.status, 200) << reply.raw.substr(0, 400);
    return Json::parse(reply.body);
  }
  fs::path data() const { return instance_.data_dir(); }
  fs::path meetings() const { return data() / "meetings"; }
  std::string errors() const { return instance_.errors(); }

 private:
  ServerInstance instance_;
};

// The names of the files in a folder, sorted; none when it does not exist.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string error_reply(const std::string& message) {
  return Json{{"ok", false}, {"error", message}}.dump();
}

// A 28-row meeting as the designer holds it.
Json sample_meeting() {
  Json rows = Json::array();
  for (int i = 1; i <= 28; ++i) {
    rows.push_back({"参会者" + std::to_string(i), "经理", "A-" + std::to_string(i)});
  }
  return Json{
      {"name", "2026年度工作会议"},
      {"date", "2026-03-01"},
      {"roster",
       {{"headers", {"姓名", "职务", "座位号"}},
        {"rows", rows},
        {"count", 28},
        {"has_header", true}}},
      {"header_row", 1},
      {"columns", {{"name", 0}, {"title", 1}, {"seat", 2}}},
      {"template", {{"preset", "band"}, {"nameSize", 120}, {"logo", "data:image/png;base64,iVBO"}}},
      {"assignments", Json::array({{{"row", 0}, {"device_id", "TXVA7-00000000000A"}}})},
      {"row_changes", Json::array({{{"row", 3}, {"name", "Alexander\nMontgomery-Smith"}}})},
      {"push_results", Json::array({{{"device_id", "TXVA7-00000000000A"},
                                     {"ok", true},
                                     {"attempt", 1},
                                     {"at", "2026-03-01T09:00:00"}}})},
  };
}

TEST(MeetingRoutes, SaveGetListUpdateRemove) {
  Server server;
  server.start();
  EXPECT_EQ(server.get("/api/meetings").body, R"({"ok":true,"meetings":[],"damaged":[]})");

  const Json meeting = sample_meeting();
  const Json created = server.save(meeting);
  const std::string id = created["id"];
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(created["revision"], 1);
  EXPECT_EQ(created["created_at"], created["updated_at"]);
  EXPECT_EQ(created.begin().key(), "ok");

  // The stored meeting: the server's members first, then the body's in its order.
  Json expected = {{"id", id},
                   {"name", meeting["name"]},
                   {"date", meeting["date"]},
                   {"created_at", created["created_at"]},
                   {"updated_at", created["updated_at"]},
                   {"revision", 1}};
  for (const auto& [key, value] : meeting.items()) {
    if (key != "name" && key != "date") expected[key] = value;
  }
  const RawReply got = server.get("/api/meeting?id=" + id);
  ASSERT_EQ(got.status, 200) << got.raw;
  EXPECT_EQ(got.body, R"({"ok":true,"meeting":)" + expected.dump() + "}");
  EXPECT_EQ(testing::read_file(server.meetings() / (id + ".json")), expected.dump());

  const std::string listed = server.get("/api/meetings").body;
  EXPECT_EQ(listed, R"({"ok":true,"meetings":[{"id":")" + id +
                        R"(","name":"2026年度工作会议","date":"2026-03-01","updated_at":")" +
                        created["updated_at"].get<std::string>() +
                        R"(","row_count":28}],"damaged":[]})");

  // An update replaces the content, keeps created_at and counts the revision;
  // a save from a window that still holds revision 1 is refused.
  Json changed = meeting;
  changed["id"] = id;
  changed["revision"] = 1;
  changed["name"] = "  明天同一场  ";
  changed.erase("push_results");
  const Json updated = server.save(changed);
  EXPECT_EQ(updated["id"], id);
  EXPECT_EQ(updated["revision"], 2);
  EXPECT_EQ(updated["created_at"], created["created_at"]);
  const RawReply stale = server.post("/api/meeting/save", changed.dump());
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body, error_reply("会议已在别处修改过（第 2 版），请重新打开后再保存"));
  const Json reread = Json::parse(server.get("/api/meeting?id=" + id).body)["meeting"];
  EXPECT_EQ(reread["name"], "明天同一场");
  EXPECT_EQ(reread["revision"], 2);
  EXPECT_FALSE(reread.contains("push_results"));

  // Without a revision the last save wins; without an id it is a new meeting.
  changed.erase("revision");
  EXPECT_EQ(server.save(changed)["revision"], 3);
  Json copy = meeting;
  copy["name"] = "";
  const std::string second = server.save(copy)["id"];
  EXPECT_NE(second, id);
  const Json list = Json::parse(server.get("/api/meetings").body)["meetings"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second);  // most recently saved first
  EXPECT_EQ(list[0]["name"], "未命名会议");

  // A full roster, 5000 rows of 21 columns, is an ordinary meeting.
  Json full = meeting;
  full["roster"]["rows"] = Json::array();
  for (int row = 0; row < 5000; ++row) {
    full["roster"]["rows"].push_back(Json(std::vector<std::string>(21, "张")));
  }
  const Json big = server.save(full);
  EXPECT_EQ(Json::parse(server.get("/api/meeting?id=" + big["id"].get<std::string>())
                            .body)["meeting"]["roster"]["rows"]
                .size(),
            5000u);
  EXPECT_EQ(
      server.post("/api/meeting/remove", R"({"id":")" + big["id"].get<std::string>() + R"("})")
          .status,
      200);

  EXPECT_EQ(server.post("/api/meeting/remove", R"({"id":")" + id + R"("})").body, R"({"ok":true})");
  EXPECT_EQ(files_in(server.meetings()), std::vector<std::string>{second + ".json"});
  for (const RawReply& gone : {server.get("/api/meeting?id=" + id),
                               server.post("/api/meeting/remove", R"({"id":")" + id + R"("})"),
                               server.post("/api/meeting/save", R"({"id":")" + id + R"("})")}) {
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, error_reply("会议不存在"));
  }
}

TEST(MeetingRoutes, BadInputIsRefusedAndNothingIsWritten) {
  Server server;
  server.start();
  const std::string logo_over(2 * 1024 * 1024 + 1, 'A');
  const std::string rows_near_limit(8 * 1024 * 1024 - 100, 'x');
  std::string many_members = "{";
  for (int i = 0; i < 1001; ++i) {
    many_members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  }
  many_members += "}";
  std::string many_values = R"({"roster":{"rows":[0)";
  for (int i = 0; i < 500000; ++i) many_values += ",0";
  many_values += "]}}";

  struct Case {
    std::string body;
    int status;
    std::string error;  // the whole message, or its beginning when it ends with "…"
  };
  const std::vector<Case> cases = {
      {"{\"name\":", 400, "JSON 格式错误…"},
      {"[]", 400, "请求必须是 JSON 对象"},
      {R"({"name":42})", 400, "会议名称必须是文字"},
      {R"({"name":")" + std::string(101, 'n') + R"("})", 400, "会议名称过长：最多 100 个字"},
      {R"({"date":["2026"]})", 400, "会议日期必须是文字"},
      {R"({"roster":"a.xlsx"})", 400, "会议的 roster 必须是对象"},
      {R"({"roster":{"rows":{"0":["张三"]}}})", 400, "会议的 roster.rows 必须是数组"},
      {R"({"assignments":{"0":"TXVA7-00000000000A"}})", 400, "会议的 assignments 必须是数组"},
      {R"({"header_row":-1})", 400, "会议的 header_row 不能是负数"},
      {R"({"revision":"1"})", 400, "会议的 revision 必须是整数"},
      {R"({"template":{"logo":7}})", 400, "Logo 必须是图片的 data URL 文字"},
      {R"({"template":{"logo":")" + logo_over + R"("}})", 413,
       "Logo 过大：2.1 MiB，最多 2 MiB，请换一张小一些的图片"},
      // Within the body limit, but over it once stored with the server's members.
      {R"({"roster":{"rows":[")" + rows_near_limit + R"("]}})", 413,
       "会议内容过大：8.1 MiB，一个会议最多 8 MiB"},
      {R"({"name":")" + std::string(8 * 1024 * 1024, 'n') + R"("})", 413,
       "会议内容过大：8.1 MiB，最多 8 MiB"},
      {"{\"columns\":" + many_members + "}", 400, "JSON 对象的成员过多：一个对象最多 1000 个成员"},
      {many_values, 400, "JSON 内容过多：最多 500000 个值"},
      {R"({"id":"0123456789abcdef"})", 404, "会议不存在"},
  };
  for (const Case& c : cases) {
    const RawReply reply = server.post("/api/meeting/save", c.body);
    const std::string label = c.body.substr(0, 60);
    EXPECT_EQ(reply.status, c.status) << label;
    if (c.error.ends_with("…")) {
      const std::string start = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(reply.body.starts_with(R"({"ok":false,"error":")" + start)) << reply.body;
    } else {
      EXPECT_EQ(reply.body, error_reply(c.error)) << label;
    }
  }
  EXPECT_EQ(files_in(server.meetings()), std::vector<std::string>{});
  EXPECT_EQ(server.get("/api/meetings").body, R"({"ok":true,"meetings":[],"damaged":[]})");
}

TEST(MeetingRoutes, AnIdNeverBecomesAPath) {
  Server server;
  server.start();
  const std::string id = server.save(sample_meeting())["id"];
  ASSERT_TRUE(fs::exists(server.data() / "devices.json") == false);

  // Query values are percent-decoded, so these reach the store as ../, /, NUL …
  for (const std::string& query : std::vector<std::string>{
           "../devices", "%2e%2e%2fdevices", "..%2F..%2Fetc%2Fpasswd", "%2fetc%2fpasswd",
           id + "%00", id + "%2f..", "%00", id.substr(0, 15) + "G", "0123456789ABCDEF",
           id + ".json", id + "0"}) {
    const RawReply reply = server.get("/api/meeting?id=" + query);
    EXPECT_EQ(reply.status, 400) << query;
    EXPECT_EQ(reply.body, error_reply("会议编号无效")) << query;
  }
  EXPECT_EQ(server.get("/api/meeting").body, error_reply("缺少会议编号"));
  EXPECT_EQ(server.get("/api/meeting").status, 400);

  for (const std::string& body : std::vector<std::string>{
           R"({"id":"../meetings/)" + id + R"("})", R"({"id":"/tmp/x"})",
           R"({"id":")" + id + R"(\u0000"})", R"({"id":["x"]})", R"({"id":1})"}) {
    for (const std::string route : {"/api/meeting/save", "/api/meeting/remove"}) {
      const RawReply reply = server.post(route, body);
      EXPECT_EQ(reply.status, 400) << route << " " << body;
      EXPECT_EQ(reply.body, error_reply("会议编号无效")) << route << " " << body;
    }
  }
  EXPECT_EQ(server.post("/api/meeting/remove", "{}").body, error_reply("缺少会议编号"));
  EXPECT_EQ(files_in(server.meetings()), std::vector<std::string>{id + ".json"});
  // Beside the meetings only the access key's folder, once the banner has shown a LAN address.
  std::vector<std::string> data = files_in(server.data());
  std::erase(data, "private");
  EXPECT_EQ(data, std::vector<std::string>{"meetings"});
}

// Only an absent id, null or "" asks for a new meeting; an id of another type
// is a mistake of the sender and creates nothing.
TEST(MeetingRoutes, AnIdOfAnotherTypeCreatesNoMeeting) {
  Server server;
  server.start();
  for (const char* body : {R"({"id":0})", R"({"id":false})", R"({"id":true})", R"({"id":[]})",
                           R"({"id":{}})", R"({"id":1.5})", R"({"id":"0"})"}) {
    const RawReply reply = server.post("/api/meeting/save", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, error_reply("会议编号无效")) << body;
  }
  EXPECT_EQ(files_in(server.meetings()), std::vector<std::string>{});
  for (const char* body : {R"({"id":""})", R"({"id":null})", "{}"}) {
    EXPECT_EQ(server.post("/api/meeting/save", body).status, 200) << body;
  }
  EXPECT_EQ(files_in(server.meetings()).size(), 3u);
}

// A meetings folder that cannot be listed is said so, with status 500, instead
// of a list that looks as if every meeting were gone; once repaired, the list
// is read. No reply names where the data folder lies on this computer.
TEST(MeetingRoutes, AFolderThatCannotBeListedIs500AndNoReplyShowsTheDataPath) {
  Server server;
  fs::create_directories(server.data());
  testing::write_file(server.meetings(), "not a folder");
  server.start();
  const std::string as_file = error_reply("无法读取会议列表：数据文件夹中的 meetings 不是文件夹");
  EXPECT_EQ(server.get("/api/meetings").status, 500);
  EXPECT_EQ(server.get("/api/meetings").body, as_file);
  EXPECT_EQ(server.post("/api/meeting/save", "{}").status, 500);
  fs::remove(server.meetings());
  // A Linux link is no link to the Windows program: Wine shows what it leads to.
  if (!testing::windows_program()) {
    fs::create_symlink(server.data() / "nowhere", server.meetings());
    EXPECT_EQ(server.get("/api/meetings").body,
              error_reply("无法读取会议列表：数据文件夹中的 meetings 是一个指向不存在位置的链接"));
    fs::remove(server.meetings());
  }
  EXPECT_EQ(server.get("/api/meetings").body, R"({"ok":true,"meetings":[],"damaged":[]})");

  // A write that fails names its file relative to the data folder.
  const std::string id = server.save(sample_meeting())["id"];
  fs::create_directories(server.meetings() / (id + ".tmp") / "keep");
  Json again = sample_meeting();
  again["id"] = id;
  const RawReply failed = server.post("/api/meeting/save", again.dump());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body,
            error_reply("无法保存会议：写入 " + testing::native_separators("meetings/" + id + ".tmp") +
                        " 失败（目标是一个文件夹）"));
  EXPECT_EQ(failed.body.find(fs::canonical(server.data()).string()), std::string::npos);
}

TEST(MeetingRoutes, MeetingsSurviveARestartAndDamagedFilesAreLeftAlone) {
  Server server;
  server.start();
  const Json first = server.save(sample_meeting());
  Json other = sample_meeting();
  other["name"] = "第二场";
  const Json second = server.save(other);
  const std::string kept = server.get("/api/meeting?id=" + first["id"].get<std::string>()).body;
  server.stop();

  const std::string damaged = "00000000000000ff.json";
  testing::write_file(server.meetings() / damaged, "{\"id\":\"00000000000000ff\",\"name\":");
  testing::write_file(server.meetings() / "notes.txt", "not a meeting");
  server.start();

  EXPECT_EQ(server.get("/api/meeting?id=" + first["id"].get<std::string>()).body, kept);
  const Json listing = Json::parse(server.get("/api/meetings").body);
  ASSERT_EQ(listing["meetings"].size(), 2u);
  EXPECT_EQ(listing["damaged"], Json::array({damaged}));
  EXPECT_NE(server.errors().find("会议文件 " + damaged + " 无法读取"), std::string::npos)
      << server.errors();

  // The damaged file can be neither opened, nor overwritten, nor removed.
  const RawReply opened = server.get("/api/meeting?id=00000000000000ff");
  EXPECT_EQ(opened.status, 500);
  EXPECT_EQ(opened.body, error_reply("会议文件 00000000000000ff.json 已损坏，无法打开"));
  EXPECT_EQ(server.post("/api/meeting/remove", R"({"id":"00000000000000ff"})").status, 404);
  EXPECT_EQ(server.post("/api/meeting/save", R"({"id":"00000000000000ff"})").status, 404);
  EXPECT_EQ(testing::read_file(server.meetings() / damaged),
            "{\"id\":\"00000000000000ff\",\"name\":");

  Json update = other;
  update["id"] = second["id"];
  update["revision"] = 1;
  EXPECT_EQ(server.save(update)["revision"], 2);
}

TEST(MeetingRoutes, TheNumberOfMeetingsIsBounded) {
  Server server;
  fs::create_directories(server.meetings());
  for (int i = 0; i < 200; ++i) {
    char id[17];
    std::snprintf(id, sizeof id, "%016x", i + 1);
    testing::write_file(server.meetings() / (std::string(id) + ".json"),
                        std::string(R"({"id":")") + id + R"(","name":"会议","revision":1})");
  }
  server.start();
  const RawReply full = server.post("/api/meeting/save", R"({"name":"第 201 个"})");
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(full.body, error_reply("会议数量已达上限（200 个），请先删除不再需要的会议"));
  // Updating one of them is still possible.
  EXPECT_EQ(server.post("/api/meeting/save", R"({"id":"0000000000000001","name":"改名"})").status,
            200);
  EXPECT_EQ(files_in(server.meetings()).size(), 200u);
}

TEST(MeetingRoutes, TemplatesAreSharedAndKept) {
  Server server;
  server.start();
  EXPECT_EQ(server.get("/api/templates").body, R"({"ok":true,"templates":[]})");

  const Json blue = {
      {"layout", "band"}, {"bandColor", "#1f4e99"}, {"logo", "data:image/png;base64,AA"}};
  const RawReply saved =
      server.post("/api/template/save", Json{{"name", " 蓝色横幅 "}, {"template", blue}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.raw;
  const Json reply = Json::parse(saved.body);
  EXPECT_EQ(reply["name"], "蓝色横幅");
  EXPECT_EQ(reply["count"], 1);
  ASSERT_EQ(server
                .post("/api/template/save",
                      Json{{"name", "简洁"}, {"template", {{"layout", "plain"}}}}.dump())
                .status,
            200);
  // Saving under an existing name replaces that template in its place.
  Json darker = blue;
  darker["bandColor"] = "#0b2a5b";
  ASSERT_EQ(
      server.post("/api/template/save", Json{{"name", "蓝色横幅"}, {"template", darker}}.dump())
          .status,
      200);

  auto names_and_colours = [&server] {
    std::vector<std::string> seen;
    const Json listed = Json::parse(server.get("/api/templates").body);
    for (const Json& entry : listed["templates"]) {
      seen.push_back(entry["name"].get<std::string>() + " " +
                     entry["template"].value("bandColor", "-"));
    }
    return seen;
  };
  const std::vector<std::string> expected = {"蓝色横幅 #0b2a5b", "简洁 -"};
  EXPECT_EQ(names_and_colours(), expected);
  const std::string whole = server.get("/api/templates").body;

  struct Case {
    std::string route;
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/api/template/save", R"({"template":{}})", 400, "缺少模板名称"},
      {"/api/template/save", R"({"name":"  ","template":{}})", 400, "缺少模板名称"},
      {"/api/template/save", R"({"name":"x"})", 400, "模板内容 template 必须是对象"},
      {"/api/template/save",
       R"({"name":"x","template":{"logo":")" + std::string(2 * 1024 * 1024 + 1, 'A') + R"("}})",
       413, "Logo 过大：2.1 MiB，最多 2 MiB，请换一张小一些的图片"},
      {"/api/template/remove", R"({"name":"没有这个"})", 404, "模板不存在"},
      {"/api/template/remove", R"({})", 400, "缺少模板名称"},
  };
  for (const Case& c : cases) {
    const RawReply refused = server.post(c.route, c.body);
    EXPECT_EQ(refused.status, c.status) << c.body.substr(0, 60);
    EXPECT_EQ(refused.body, error_reply(c.error)) << c.body.substr(0, 60);
  }

  server.stop();
  server.start();
  EXPECT_EQ(server.get("/api/templates").body, whole);
  EXPECT_EQ(server.post("/api/template/remove", R"({"name":"简洁"})").body, R"({"ok":true})");
  EXPECT_EQ(names_and_colours(), std::vector<std::string>{"蓝色横幅 #0b2a5b"});

  for (int i = 1; i < 30; ++i) {
    ASSERT_EQ(
        server
            .post("/api/template/save",
                  Json{{"name", "模板" + std::to_string(i)}, {"template", Json::object()}}.dump())
            .status,
        200);
  }
  const RawReply full = server.post("/api/template/save", R"({"name":"第 31 个","template":{}})");
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(full.body, error_reply("模板数量已达上限（30 个），请先删除不再需要的模板"));
}

TEST(MeetingRoutes, ADamagedTemplateFileIsSetAsideNotOverwritten) {
  Server server;
  fs::create_directories(server.data());
  testing::write_file(server.data() / "templates.json", "{\"templates\":[");
  server.start();
  EXPECT_EQ(server.get("/api/templates").body, R"({"ok":true,"templates":[]})");
  ASSERT_EQ(server.post("/api/template/save", R"({"name":"新","template":{}})").status, 200);
  std::vector<std::string> aside;
  for (const std::string& name : files_in(server.data())) {
    if (name.starts_with("templates.damaged-")) {
      aside.push_back(name);
      EXPECT_EQ(testing::read_file(server.data() / name), "{\"templates\":[");
    }
  }
  EXPECT_EQ(aside.size(), 1u);
  EXPECT_EQ(Json::parse(server.get("/api/templates").body)["templates"].size(), 1u);
}

}  // namespace
}  // namespace tavik
