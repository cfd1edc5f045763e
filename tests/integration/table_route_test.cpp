// POST /api/table/parse through the real executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"

namespace tavik {
namespace {

using Json = nlohmann::ordered_json;
using testing::http_post;
using testing::RawReply;
using testing::ServerInstance;

// Each test gets its own server, launched when the fixture is built. Every body is sent with the
// same neutral content type, so the file name in the query is what tells the uploads apart.
class TableRoute : public ::testing::Test {
 protected:
  RawReply post(const std::string& target, const std::string& body) {
    return http_post("127.0.0.1", server_.port(), target, body, "application/octet-stream");
  }
  ServerInstance server_;
};

// Read from disk at the first call and kept for the rest of the process.
const std::string& fixture_workbook() {
  static const std::string data =
      testing::read_file(std::filesystem::path(TAVIK_SOURCE_DIR) / "tests/fixtures/roster.xlsx");
  return data;
}

TEST_F(TableRoute, ReadsTheSavedWorkbookWithOrWithoutAName) {
  // 名单.xlsx percent-encoded, and no name at all: both are read as a workbook.
  for (const std::string target :
       {"/api/table/parse?filename=%E5%90%8D%E5%8D%95.xlsx", "/api/table/parse"}) {
    const RawReply reply = post(target, fixture_workbook());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    const Json table = Json::parse(reply.body);
    // ordered_json keeps the keys in the order of the reply, so this checks their order as well as
    // their names.
    std::vector<std::string> keys;
    for (auto it = table.begin(); it != table.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "headers", "rows", "count", "has_header"}));
    EXPECT_EQ(table["ok"], true);
    EXPECT_EQ(table["headers"], Json({"工号", "姓名", "部门", "职务", "公司"}));
    EXPECT_EQ(table["count"], 3000);
    EXPECT_EQ(table["has_header"], true);
    // Must hold before rows[2999] is read, since indexing a const array past its end is undefined.
    ASSERT_EQ(table["rows"].size(), 3000u);
    EXPECT_EQ(table["rows"][0],
              Json({"10001", "于超秀", "信息技术部", "产品经理", "北辰文化传媒有限公司"}));
    EXPECT_EQ(table["rows"][2999],
              Json({"13000", "袁怡浩", "信息技术部", "总经理", "天成软件股份有限公司"}));
  }
}

TEST_F(TableRoute, ReadsDelimitedTextNamedInTheQuery) {
  // Both uploads must give this exact text. The byte order mark does not end up in the first
  // header, the blank line makes no row, and the missing job title of the second person stays as
  // an empty cell, so two rows are counted.
  const std::string expected =
      R"({"ok":true,"headers":["姓名","职务","公司"],"rows":[["张三","经理","星河科技"],)"
      R"(["李四","","东方电子"]],"count":2,"has_header":true})";
  const std::string csv =
      "\xEF\xBB\xBF姓名,职务,公司\r\n张三,经理,星河科技\r\n\r\n李四,,东方电子\r\n";
  RawReply reply = post("/api/table/parse?filename=my+list.csv", csv);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, expected);

  // The same list in GB18030 with semicolons, under a path with backslashes.
  const std::string gb =
      "\xD0\xD5\xC3\xFB;\xD6\xB0\xCE\xF1;\xB9\xAB\xCB\xBE\n\xD5\xC5\xC8\xFD;\xBE\xAD\xC0\xED;"
      "\xD0\xC7\xBA\xD3\xBF\xC6\xBC\xBC\n\xC0\xEE\xCB\xC4;;\xB6\xAB\xB7\xBD\xB5\xE7\xD7\xD3\n";
  // The name decodes to C:\lists\roster.TXT. The upper-case ending still has to count as text,
  // since without a name the bytes would be read as a workbook.
  reply = post("/api/table/parse?filename=C%3A%5Clists%5Croster.TXT", gb);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, expected);
}

TEST_F(TableRoute, EmptyListGivesTheEmptyTable) {
  // An empty text is a valid list with no has_header key in its answer, whereas an empty .xlsx is
  // a failure, as the next test shows.
  const RawReply reply = post("/api/table/parse?filename=names.csv", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"headers":[],"rows":[],"count":0})");
}

TEST_F(TableRoute, FailuresGetTheStatusOfTheirKind) {
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      // A text sent without a name is read as a workbook: the archive reader refuses it.
      {"/api/table/parse", "姓名,职务\n张三,经理\n", 500, "无法读取 XLSX 文件"},
      {"/api/table/parse?filename=a.xlsx", "", 500, "无法读取 XLSX 文件"},
      {"/api/table/parse?filename=a.xlsx", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       400, "XLSX 中没有工作表"},
      {"/api/table/parse?filename=a.csv", "姓名,职务\n\"张三,经理\n", 500,
       "文本表格第 2 行的引号没有闭合"},
      {"/api/table/parse?filename=a.csv", std::string("a,b\n\0", 5), 500,
       "文本表格第 2 行含有空字符"},
  };
  for (const auto& c : cases) {
    const RawReply reply = post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.target << " " << reply.body;
    const Json error = Json::parse(reply.body);
    // Exactly ok and error, so no further detail slips into the reply.
    ASSERT_EQ(error.size(), 2u) << reply.body;
    EXPECT_EQ(error["ok"], false);
    EXPECT_TRUE(error["error"].get<std::string>().starts_with(c.error_start)) << reply.body;
  }
  // The loop compares how messages begin; here one whole reply is compared byte for byte.
  EXPECT_EQ(
      post("/api/table/parse?filename=a.xlsx", std::string("PK\x05\x06", 4) + std::string(18, '\0'))
          .body,
      R"({"ok":false,"error":"XLSX 中没有工作表"})");
}

TEST_F(TableRoute, RefusesABodyOverTheLimitBeforeReadingIt) {
  // The header announces 20971521 bytes, one more than 20 * 1024 * 1024, but just 4 are sent. The
  // refusal therefore has to come from the header alone; a server that first waited for the body
  // would not get it. The raw exchange is needed to send a length that does not match.
  const RawReply reply = testing::parse_reply(testing::raw_exchange(
      "127.0.0.1", server_.port(),
      "POST /api/table/parse?filename=a.csv HTTP/1.1\r\nContent-Length: 20971521\r\n\r\nx,y\n"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":"请求内容过大：20971521 bytes"})");
}

}  // namespace
}  // namespace tavik
