#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/durable_file.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/system_error.hpp"
#include "platform/line_ending.hpp"
#include "registry/device_store.hpp"
#include "registry/document_file.hpp"
#include "support/failure_message.hpp"
#include "support/temp_dir.hpp"
#include "support/timestamp_form.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testing::is_timestamp;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string keys_of(const Json& record) {
  std::string out;
  for (auto it = record.begin(); it != record.end(); ++it)
    out += (out.empty() ? "" : ",") + it.key();
  return out;
}

// The text with its line breaks as the registry file writes them: the
// system's own ending.
std::string in_native_lines(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n')
      out += platform::native_line_ending();
    else
      out += c;
  }
  return out;
}

// A registry file with the given records (compact JSON texts) in order.
std::string file_with(const std::vector<std::string>& records) {
  std::string out = "{\"version\":1,\"updated_at\":\"x\",\"devices\":[";
  for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]}";
}

class DeviceStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "data" / "devices.json"; }
  DeviceStore store_with(const std::vector<std::string>& records) {
    fs::create_directories(file().parent_path());
    write_file(file(), file_with(records));
    return DeviceStore(file());
  }
  TempDir dir_;
};

TEST_F(DeviceStoreTest, UnusableFilesGiveAnEmptyRegistryAndStayUntouched) {
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF{\"devices\":[{\"ip\":\"10.0.0.1\"}]}",
      "{\"devices\":[{\"ip\":\"10.0.0.1\",\"name\":\"\xC0\xAF\"}]}",
      "{\"devices\":[{\"ip\":\"10.0.0.1\"}]",
      "[{\"ip\":\"10.0.0.1\"}]",
      "{\"devices\":{\"ip\":\"10.0.0.1\"}}",
      "{\"devices\":\"10.0.0.1\"}",
      "{\"devices\":7}",
      "{\"devices\":null}",
      "{}",
      "null",
  };
  for (const auto& text : cases) {
    fs::create_directories(file().parent_path());
    write_file(file(), text);
    DeviceStore store(file());
    EXPECT_TRUE(store.all().empty()) << text;
    EXPECT_FALSE(store.get("10.0.0.1")) << text;
    EXPECT_EQ(read_file(file()), text);
  }
  fs::remove(file());
  DeviceStore missing(file());
  EXPECT_TRUE(missing.all().empty());
  EXPECT_FALSE(fs::exists(file()));
}

// One hand-added value that strict JSON has no word for must not cost the
// whole list: it is read as device documents are, and written back so that
// the file loads again.
TEST_F(DeviceStoreTest, NonFiniteValuesAddedByHandKeepEveryRecord) {
  DeviceStore store =
      store_with({R"({"ip":"10.0.0.1","n":NaN})", R"({"ip":"10.0.0.2","big":1e400,"l":[-1e999]})",
                  R"({"ip":"10.0.0.3","i":Infinity,"m":-Infinity,"s":"NaN"})"});
  ASSERT_EQ(store.all().size(), 3u);
  EXPECT_TRUE(store.load_notice().empty());
  EXPECT_TRUE(std::isnan(store.all()[0]["n"].get<double>()));
  EXPECT_EQ(store.all()[1]["big"].get<double>(), std::numeric_limits<double>::infinity());

  store.upsert(Json{{"ip", "10.0.0.4"}});
  const std::string text = read_file(file());
  EXPECT_NE(text.find(in_native_lines("\"n\": NaN\n")), std::string::npos) << text;
  EXPECT_NE(text.find(in_native_lines("\"big\": Infinity,\n")), std::string::npos) << text;
  EXPECT_NE(text.find(in_native_lines("\"l\": [\n        -Infinity\n      ]\n")), std::string::npos)
      << text;
  EXPECT_NE(text.find(in_native_lines("\"m\": -Infinity,\n")), std::string::npos) << text;
  EXPECT_NE(text.find(in_native_lines("\"s\": \"NaN\"\n")), std::string::npos) << text;

  DeviceStore reloaded(file());
  ASSERT_EQ(reloaded.all().size(), 4u);
  EXPECT_EQ(reloaded.all()[2]["m"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(reloaded.all()[2]["s"], "NaN");
  EXPECT_EQ(read_file(file()), text);
}

// A file that still cannot be read is copied aside, byte for byte, before
// anything can replace it; a later start with the same file makes no second copy.
TEST_F(DeviceStoreTest, UnreadableFileIsCopiedAsideBeforeTheFirstChange) {
  const std::string broken = "{\"devices\":[{\"ip\":\"10.0.0.1\",\"name\":\"一\"},";
  fs::create_directories(file().parent_path());
  write_file(file(), broken);
  auto copies = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("devices.unreadable-")) found.push_back(entry.path());
    }
    return found;
  };
  {
    DeviceStore store(file());
    EXPECT_TRUE(store.all().empty());
    ASSERT_EQ(copies().size(), 1u);
    const std::string name = copies()[0].filename().string();
    // devices.unreadable-YYYYMMDD-HHMMSS.json
    ASSERT_EQ(name.size(), std::string("devices.unreadable-20261216-091500.json").size()) << name;
    EXPECT_TRUE(name.ends_with(".json"));
    EXPECT_EQ(read_file(copies()[0]), broken);
    EXPECT_EQ(store.load_notice(), "注意：设备列表文件 devices.json 无法读取，已原样另存为 " +
                                       name +
                                       "（在数据文件夹中），设备列表暂时为空；恢复方法见 README");
    EXPECT_EQ(read_file(file()), broken);  // untouched until the first change
  }
  DeviceStore again(file());
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_NE(again.load_notice().find(copies()[0].filename().string()), std::string::npos);
  again.upsert(Json{{"ip", "10.0.0.9"}});
  EXPECT_EQ(parse_json_text(read_file(file()))["devices"].size(), 1u);
  EXPECT_EQ(read_file(copies()[0]), broken);

  // Files that hold no list to lose are not copied.
  fs::remove(copies()[0]);
  for (const std::string text : {"", "  \n", "{}", "{\"devices\":null}"}) {
    write_file(file(), text);
    DeviceStore store(file());
    EXPECT_TRUE(store.load_notice().empty()) << text;
  }
  EXPECT_TRUE(copies().empty());
}

TEST_F(DeviceStoreTest, KeepsObjectRecordsWholeAndDropsOtherElements) {
  fs::create_directories(file().parent_path());
  write_file(
      file(),
      "{\"extra\":true,\r\n\"devices\":[1,\r\"x\",\n{\"ip\":\"10.0.0.1\",\"note\":{\"a\":[1,2.5]},"
      "\"name\":7},null,[]],\"version\":9}");
  DeviceStore store(file());
  ASSERT_EQ(store.all().size(), 1u);
  EXPECT_EQ(json_bytes(store.all()[0]),
            "{\"ip\":\"10.0.0.1\",\"note\":{\"a\":[1,2.5]},\"name\":7}");

  // Unknown members survive an upsert and its save; the extra top-level member does not.
  const Json updated = store.upsert(Json{{"ip", "10.0.0.1"}, {"group", "A"}});
  EXPECT_EQ(keys_of(updated), "ip,note,name,group,updated_at");
  EXPECT_EQ(updated["name"], 7);
  const Json saved = parse_json_text(read_file(file()));
  EXPECT_EQ(keys_of(saved), "version,updated_at,devices");
  EXPECT_EQ(saved["devices"][0], updated);
  EXPECT_EQ(json_bytes(DeviceStore(file()).all()[0]), json_bytes(updated));
}

TEST_F(DeviceStoreTest, NewRecordByIpAloneThenTheRealDevice) {
  DeviceStore store(file());
  const Json created = store.upsert(Json{{"ip", " 192.168.1.20 "}});
  EXPECT_EQ(keys_of(created), "device_id,ip,name,group,created_at,updated_at");
  EXPECT_EQ(created["device_id"], "IP-192.168.1.20");
  EXPECT_EQ(created["ip"], "192.168.1.20");
  EXPECT_EQ(created["name"], "192.168.1.20");
  EXPECT_EQ(created["group"], "默认分组");
  EXPECT_TRUE(is_timestamp(created["created_at"]));
  EXPECT_EQ(created["created_at"], created["updated_at"]);
  ASSERT_TRUE(fs::exists(file()));

  const Json real = store.upsert(Json{{"device_id", "txva7-0a1b2c3d4e5f"}, {"ip", "192.168.1.20"}});
  EXPECT_EQ(keys_of(real), "device_id,ip,name,group,created_at,updated_at");
  EXPECT_EQ(real["device_id"], "TXVA7-0A1B2C3D4E5F");
  EXPECT_EQ(real["name"], "192.168.1.20");
  EXPECT_EQ(real["created_at"], created["created_at"]);
  EXPECT_EQ(store.all().size(), 1u);

  // An ID-only new record is named after its ID; a supplied name wins.
  EXPECT_EQ(store.upsert(Json{{"device_id", "rq-mwps4-00000000000a"}, {"ip", "fe80::1"}})["name"],
            "RQ-MWPS4-00000000000A");
  EXPECT_EQ(store.upsert(Json{{"ip", "::1"}, {"name", "前台"}, {"group", "一楼"}})["name"], "前台");
  EXPECT_EQ(store.all().size(), 3u);
}

TEST_F(DeviceStoreTest, UpsertMatching) {
  const std::vector<std::string> records = {
      R"({"device_id":"IP-10.0.0.1","ip":"10.0.0.1","name":"A"})",
      R"({"device_id":"TXVA7-00000000000Q","ip":"10.0.0.2","name":"B"})",
      R"({"device_id":"txva7-00000000000c","ip":" 10.0.0.3","name":"C"})",
      R"({"device_id":"TXVA7-00000000000D","ip":10,"name":"D"})",
      R"({"device_id":"","ip":"10.0.0.5","name":"E"})",
  };
  struct Case {
    const char* label;
    Json data;
    const char* updated_name;  // the record that is the target, by its name; nullptr: a new one
    std::string device_id_after;
    std::string ip_after;
  };
  const Case cases[] = {
      {"first match wins: A by IP before B by ID",
       Json{{"device_id", "TXVA7-00000000000Q"}, {"ip", "10.0.0.1"}}, "A", "TXVA7-00000000000Q",
       "10.0.0.1"},
      {"moved device found by ID", Json{{"device_id", " txva7-00000000000q "}, {"ip", "10.0.0.9"}},
       "B", "TXVA7-00000000000Q", "10.0.0.9"},
      {"stored ID compared upper-cased",
       Json{{"device_id", "TXVA7-00000000000C"}, {"ip", "10.0.0.8"}}, "C", "TXVA7-00000000000C",
       "10.0.0.8"},
      {"stored IP not trimmed", Json{{"ip", "10.0.0.3"}}, nullptr, "IP-10.0.0.3", "10.0.0.3"},
      {"input IP trimmed", Json{{"ip", "\t10.0.0.2\u3000"}}, "B", "TXVA7-00000000000Q", "10.0.0.2"},
      // Blanks count as supplied: the new record's placeholder ID is then set to empty text.
      {"empty ID skips the ID test", Json{{"device_id", " "}, {"ip", "10.0.0.7"}}, nullptr, "",
       "10.0.0.7"},
      {"no ID skips the ID test", Json{{"ip", "10.0.0.7"}}, nullptr, "IP-10.0.0.7", "10.0.0.7"},
  };
  for (const auto& c : cases) {
    DeviceStore store = store_with(records);
    const Json result = store.upsert(c.data);
    const auto all = store.all();
    if (c.updated_name) {
      ASSERT_EQ(all.size(), records.size()) << c.label;
      EXPECT_EQ(result["name"], c.updated_name) << c.label;
      for (const auto& record : all) {
        if (record["name"] == c.updated_name) {
          EXPECT_EQ(record, result) << c.label;
        } else {
          EXPECT_FALSE(record.contains("updated_at")) << c.label;
        }
      }
    } else {
      ASSERT_EQ(all.size(), records.size() + 1) << c.label;
      EXPECT_EQ(all.back(), result) << c.label;
    }
    EXPECT_EQ(result["device_id"], c.device_id_after) << c.label;
    EXPECT_EQ(result["ip"], c.ip_after) << c.label;
  }
}

TEST_F(DeviceStoreTest, UpsertSetsOnlySuppliedMembers) {
  DeviceStore store = store_with({R"({"device_id":"TXVA7-000000000001","ip":"10.0.0.1","name":"N",)"
                                  R"("group":"G","created_at":"2020-01-01T00:00:00"})"});
  struct Case {
    Json extra;
    std::string name;
    std::string group;
  };
  const Case cases[] = {
      {Json{{"name", ""}}, "N", "G"},
      {Json{{"name", nullptr}, {"group", nullptr}}, "N", "G"},
      {Json{{"name", "   "}}, "", "G"},
      {Json{{"name", 42}, {"group", " 二楼 "}}, "42", "二楼"},
      {Json{{"name", 4.5}}, "4.5", "二楼"},
      {Json{{"name", "Ünïcode"}, {"group", "x"}}, "Ünïcode", "x"},
  };
  for (const auto& c : cases) {
    Json data = c.extra;
    data["ip"] = "10.0.0.1";
    const Json result = store.upsert(data);
    EXPECT_EQ(result["name"], c.name) << data;
    EXPECT_EQ(result["group"], c.group) << data;
    EXPECT_EQ(result["created_at"], "2020-01-01T00:00:00");
    EXPECT_EQ(keys_of(result), "device_id,ip,name,group,created_at,updated_at");
  }
}

TEST_F(DeviceStoreTest, UpsertRefusesMissingOrMalformedAddressWithoutWriting) {
  DeviceStore store(file());
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "缺少设备 IP"},
      {Json{{"ip", nullptr}, {"device_id", "TXVA7-000000000001"}}, "缺少设备 IP"},
      {Json{{"ip", "  "}}, "缺少设备 IP"},
      {Json{{"ip", "300.1.2.3"}}, ""},
      {Json{{"ip", "10.0.0.1:80"}}, ""},
      {Json::array({1}), "缺少设备 IP"},
  };
  for (const auto& [data, message] : cases) {
    try {
      store.upsert(data);
      ADD_FAILURE() << data;
    } catch (const InputFailure& e) {
      if (!message.empty()) {
        EXPECT_EQ(e.what(), message);
      }
      EXPECT_GT(std::string(e.what()).size(), 0u);
    }
  }
  EXPECT_TRUE(store.all().empty());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(file().parent_path()));
}

TEST_F(DeviceStoreTest, GetAndRemoveMatching) {
  const std::vector<std::string> records = {
      R"({"device_id":"TXVA7-00000000000A","ip":"10.0.0.1"})",
      R"({"device_id":"txva7-00000000000b","ip":"10.0.0.2"})",
      R"({"ip":"10.0.0.3"})",
      R"({"device_id":null,"ip":"10.0.0.4"})",
      R"({"device_id":"","ip":"10.0.0.5"})",
      R"({"device_id":"TXVA7-00000000000A","ip":"10.0.0.6"})",
      R"({"device_id":"TXVA7-00000000000F","ip":" 10.0.0.7"})",
  };
  struct Case {
    std::string key;
    std::vector<std::string> matches;  // ips of every matching record, in order
  };
  const Case cases[] = {
      {" txva7-00000000000a\t", {"10.0.0.1", "10.0.0.6"}},
      {"TXVA7-00000000000B", {"10.0.0.2"}},
      {"10.0.0.2", {"10.0.0.2"}},
      {" 10.0.0.2", {}},
      {" 10.0.0.7", {" 10.0.0.7"}},
      {"", {"10.0.0.3", "10.0.0.4", "10.0.0.5"}},
      {"  ", {"10.0.0.3", "10.0.0.4", "10.0.0.5"}},
      {"TXVA7-000000000009", {}},
  };
  for (const auto& c : cases) {
    DeviceStore store = store_with(records);
    const auto found = store.get(c.key);
    ASSERT_EQ(found.has_value(), !c.matches.empty()) << "[" << c.key << "]";
    if (found) {
      EXPECT_EQ((*found)["ip"], c.matches.front()) << "[" << c.key << "]";
    }

    const std::string before = read_file(file());
    EXPECT_EQ(store.remove(c.key), !c.matches.empty()) << "[" << c.key << "]";
    EXPECT_EQ(store.all().size(), records.size() - c.matches.size()) << "[" << c.key << "]";
    if (c.matches.empty()) {
      EXPECT_EQ(read_file(file()), before) << "nothing removed, nothing written";
    } else {
      EXPECT_EQ(parse_json_text(read_file(file()))["devices"].size(),
                records.size() - c.matches.size());
    }
  }
}

TEST_F(DeviceStoreTest, FileLayoutByteForByte) {
  DeviceStore store(file());
  store.upsert(Json{{"ip", "10.0.0.1"}, {"name", "a\"b\\c/\b\f\n\r\t\x01\x1f\x7f前台 é"}});
  const std::string text = read_file(file());
  const Json record = store.all().front();
  const std::string expected =
      "{\n"
      "  \"version\": 1,\n"
      "  \"updated_at\": \"" +
      parse_json_text(text)["updated_at"].get<std::string>() +
      "\",\n"
      "  \"devices\": [\n"
      "    {\n"
      "      \"device_id\": \"IP-10.0.0.1\",\n"
      "      \"ip\": \"10.0.0.1\",\n"
      "      \"name\": \"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f前台 é\",\n"
      "      \"group\": \"默认分组\",\n"
      "      \"created_at\": \"" +
      record["created_at"].get<std::string>() +
      "\",\n"
      "      \"updated_at\": \"" +
      record["updated_at"].get<std::string>() +
      "\"\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(text, in_native_lines(expected));
  EXPECT_TRUE(is_timestamp(parse_json_text(text)["updated_at"]));

  // Nested values read from the file, and the empty list.
  DeviceStore nested =
      store_with({R"({"ip":"10.0.0.2","e":[],"o":{},"l":[1,{"k":null}],"f":0.5})"});
  nested.upsert(Json{{"ip", "10.0.0.2"}});
  const std::string nested_text = read_file(file());
  EXPECT_NE(nested_text.find(in_native_lines(
                "      \"e\": [],\n      \"o\": {},\n      \"l\": [\n        1,\n"
                "        {\n          \"k\": null\n        }\n      ],\n      \"f\": 0.5,\n")),
            std::string::npos)
      << nested_text;
  EXPECT_TRUE(nested.remove("10.0.0.2"));
  const std::string empty_text = read_file(file());
  EXPECT_TRUE(
      empty_text.starts_with(in_native_lines("{\n  \"version\": 1,\n  \"updated_at\": \"")));
  EXPECT_TRUE(empty_text.ends_with(in_native_lines("\",\n  \"devices\": []\n}"))) << empty_text;
  EXPECT_FALSE(fs::exists(file().parent_path() / "devices.tmp"));
}

TEST_F(DeviceStoreTest, SaveFailureKeepsTheChangeInMemory) {
  DeviceStore store(file());
  store.upsert(Json{{"ip", "10.0.0.1"}});
  const std::string before = read_file(file());
  // A folder in the temporary file's place makes every write fail, also for
  // root, where permission bits would not.
  const fs::path blocker = file().parent_path() / "devices.tmp";
  fs::create_directory(blocker);
  write_file(blocker / "keep", "x");
  try {
    store.upsert(Json{{"ip", "10.0.0.2"}});
    ADD_FAILURE() << "save did not fail";
  } catch (const InternalFailure& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("无法保存设备列表：")) << message;
    EXPECT_NE(message.find("目标是一个文件夹"), std::string::npos) << message;
  }
  EXPECT_EQ(store.all().size(), 2u);
  EXPECT_THROW(store.remove("10.0.0.1"), InternalFailure);
  ASSERT_EQ(store.all().size(), 1u);
  EXPECT_EQ(store.all()[0]["ip"], "10.0.0.2");
  EXPECT_EQ(read_file(file()), before);

  fs::remove_all(blocker);
  store.upsert(Json{{"ip", "10.0.0.3"}});
  const Json saved = parse_json_text(read_file(file()));
  ASSERT_EQ(saved["devices"].size(), 2u);
  EXPECT_EQ(saved["devices"][0]["ip"], "10.0.0.2");
  EXPECT_EQ(saved["devices"][1]["ip"], "10.0.0.3");
}

// A folder in the way reads differently to the user depending on the
// operation: a save knows it hit its target, a removal gives the system's
// words. What the shared table knows, such as a missing folder, is said plainly.
TEST(FileFailures, EachOperationNamesTheReasonAsItKnowsIt) {
  TempDir dir;
  const fs::path folder = dir.path() / "m1.json";
  fs::create_directory(folder);
  write_file(folder / "keep", "x");
  const fs::path missing = dir.path() / "gone" / "m2.json";
  const std::string cases[][2] = {
      {testing::failure_message([&] { remove_file_durably(folder, "无法删除会议："); }),
       "无法删除会议：删除 m1.json 失败（" + errno_text(EISDIR) + "）"},
      {testing::failure_message([&] { remove_file_durably(missing, "无法删除会议："); }),
       "无法删除会议：删除 m2.json 失败（文件夹不存在）"},
      {testing::failure_message(
           [&] { write_file_durably(folder, dir.path() / "m1.tmp", "{}", "无法保存会议："); }),
       "无法保存会议：替换 m1.json 失败（目标是一个文件夹）"},
  };
  for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);
}

// A reply never says where this computer keeps its files: the paths of the
// durable write are named relative to the data folder. A link where a folder
// belongs is named as what it is, not as a temporary file that exists.
TEST(FileFailures, PathsRelativeToTheDataFolderAndLinksNamedAsLinks) {
  TempDir dir;
  show_paths_relative_to(dir.path());
  fs::create_directories(dir.path() / "meetings" / "0123456789abcdef.json");
  write_file(dir.path() / "plain", "x");
  // Windows lets only privileged users make symbolic links (Wine not at all): there the case
  // of the link is left out, the rest holds alike.
  bool links = true;
  try {
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "gone");
  } catch (const fs::filesystem_error&) {
    links = false;
  }
  const auto save = [&](const fs::path& target) {
    return testing::failure_message([&] {
      write_file_durably(target, target.parent_path() / "x.tmp", "{}", "无法保存会议：");
    });
  };
  std::vector<std::array<std::string, 2>> cases = {
      {save(dir.path() / "meetings" / "0123456789abcdef.json"),
       "无法保存会议：替换 " + path_utf8(fs::path("meetings") / "0123456789abcdef.json") +
           " 失败（目标是一个文件夹）"},
      {save(dir.path() / "plain" / "a.json"),
       "无法保存会议：创建文件夹 plain 失败（路径中有一部分不是文件夹）"},
  };
  if (links) {
    cases.push_back({save(dir.path() / "gone" / "a.json"),
                     "无法保存会议：创建文件夹 gone 失败（该位置是一个指向不存在位置的符号链接）"});
  }
  show_paths_relative_to({});
  for (const auto& [shown, expected] : cases) {
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(shown.find(path_utf8(dir.path())), std::string::npos) << shown;
  }
}

// What sits at the temporary name (a stale file of a cut-off save, or a link
// planted by another local user) is never written through: the link's target
// stays as it was and the registry is saved whole.
TEST_F(DeviceStoreTest, SaveNeverWritesThroughWhatSitsAtTheTemporaryName) {
  DeviceStore store(file());
  store.upsert(Json{{"ip", "10.0.0.1"}});
  const fs::path temporary = file().parent_path() / "devices.tmp";
  const fs::path victim = dir_.path() / "victim.txt";
  const std::pair<const char*, std::function<void()>> plants[] = {
      {"link to an existing file", [&] { fs::create_symlink(victim, temporary); }},
      {"dangling link", [&] { fs::create_symlink(dir_.path() / "created-by-link", temporary); }},
      {"stale half-written file", [&] { write_file(temporary, "{\"devices\":["); }},
  };
  int n = 1;
  for (const auto& [name, plant] : plants) {
    SCOPED_TRACE(name);
    write_file(victim, "keep me");
    try {
      plant();
    } catch (const fs::filesystem_error& e) {
      // Windows lets only privileged users make symbolic links (Wine not at all): a link
      // planted by another user is then no threat, and the case is left out.
      const std::error_code code = e.code();
      if (code != std::errc::function_not_supported && code != std::errc::operation_not_supported &&
          code != std::errc::operation_not_permitted && code != std::errc::permission_denied)
        throw;
      std::printf("note: %s not planted: %s\n", name, e.what());
      continue;
    }
    const std::string ip = "10.0.1." + std::to_string(n++);
    store.upsert(Json{{"ip", ip}});
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_FALSE(fs::exists(dir_.path() / "created-by-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    const Json saved = parse_json_text(read_file(file()));
    EXPECT_EQ(saved["devices"].size(), store.all().size());
    EXPECT_EQ(saved["devices"].back()["ip"], ip);
  }
}

// The kept list text must never lag behind the records, failed saves included.
TEST_F(DeviceStoreTest, EncodedListFollowsEveryChange) {
  DeviceStore store =
      store_with({R"({"device_id":"A1","ip":"10.0.0.1","name":"会议室\"一\"","x":[1,2.5,null]})",
                  R"({"ip":"10.0.0.2"})"});
  const fs::path blocker = file().parent_path() / "devices.tmp";
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"loaded", [] {}},
      {"new record",
       [&] {
         store.upsert(Json{{"ip", "10.0.0.3"}, {"name", "前台"}});
       }},
      {"changed record",
       [&] {
         store.upsert(Json{{"device_id", "a1"}, {"ip", "10.0.0.1"}, {"group", "三楼"}});
       }},
      {"removed", [&] { store.remove("10.0.0.2"); }},
      {"nothing removed", [&] { store.remove("10.9.9.9"); }},
      {"upsert whose save fails",
       [&] {
         fs::create_directory(blocker);
         write_file(blocker / "keep", "x");
         EXPECT_THROW(store.upsert(Json{{"ip", "10.0.0.4"}}), InternalFailure);
       }},
      {"removal whose save fails", [&] { EXPECT_THROW(store.remove("A1"), InternalFailure); }},
      {"reloaded",
       [&] {
         fs::remove_all(blocker);
         store.load();
       }},
      {"emptied",
       [&] {
         store.remove("10.0.0.3");
         store.remove("A1");
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    store.all_encoded();  // whatever was kept before the step
    step();
    Json expected = Json::array();
    for (const Json& record : store.all()) expected.push_back(record);
    EXPECT_EQ(*store.all_encoded(), json_bytes(expected));
  }
  EXPECT_EQ(*store.all_encoded(), "[]");
}

TEST_F(DeviceStoreTest, ConcurrentUpsertsAllLand) {
  DeviceStore store(file());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        store.upsert(Json{{"ip", "10.0." + std::to_string(t) + "." + std::to_string(i + 1)}});
        store.all();
        store.all_encoded();
        store.get("10.0.0.1");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.all().size(), 40u);
  EXPECT_EQ(DeviceStore(file()).all().size(), 40u);
}

}  // namespace
}  // namespace tavik
