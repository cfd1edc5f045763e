// The registry file under faults: a data folder that cannot be written, and
// the process killed in the middle of a burst of updates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/elapsed.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::Clock;
using testing::RawReply;
using testing::ServerInstance;

RawReply post(const ServerInstance& server, const std::string& target, const std::string& body) {
  return testing::http_post("127.0.0.1", server.port(), target, body);
}

Json devices_in_memory(const ServerInstance& server) {
  return Json::parse(testing::http_get("127.0.0.1", server.port(), "/api/devices").body)["devices"];
}

Json devices_on_disk(const ServerInstance& server) {
  return Json::parse(testing::read_file(server.data_dir() / "devices.json"))["devices"];
}

std::vector<std::string> names_of(const Json& devices) {
  std::vector<std::string> names;
  for (const Json& d : devices) names.push_back(d.value("name", ""));
  return names;
}

// Ways to make the next save fail. Tests run as root of their own user
// namespace, where the permission bits may not stop a write: the read-only
// folder is only used where it really refuses one.
struct SaveBlocker {
  const char* name;
  bool (*block)(const fs::path& data);  // false when it cannot block here
  void (*unblock)(const fs::path& data);
};

bool write_denied(const fs::path& data) {
  const fs::path probe = data / "probe.tmp";
  FILE* f = std::fopen(probe.c_str(), "w");
  if (f == nullptr) return true;
  std::fclose(f);
  fs::remove(probe);
  return false;
}

const SaveBlocker kBlockers[] = {
    {"read-only data folder",
     [](const fs::path& data) {
       fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec);
       if (write_denied(data)) return true;
       fs::permissions(data, fs::perms::owner_all, fs::perm_options::add);
       return false;
     },
     [](const fs::path& data) {
       fs::permissions(data, fs::perms::owner_all, fs::perm_options::add);
     }},
    {"folder in the way of devices.tmp",
     [](const fs::path& data) {
       fs::create_directory(data / "devices.tmp");
       fs::create_directory(data / "devices.tmp" / "keep");
       return true;
     },
     [](const fs::path& data) { fs::remove_all(data / "devices.tmp"); }},
};

TEST(StoreFaults, FailedSaveKeepsTheChangeInMemoryUntilTheNextSave) {
  int blocked = 0;
  for (const SaveBlocker& blocker : kBlockers) {
    SCOPED_TRACE(blocker.name);
    ServerInstance server;
    ASSERT_EQ(post(server, "/api/device/update", R"({"ip":"10.0.0.1","name":"一"})").status, 200);
    const std::string before = testing::read_file(server.data_dir() / "devices.json");
    if (!blocker.block(server.data_dir())) {
      std::printf("note: %s not used, writes are not denied in this namespace\n", blocker.name);
      continue;
    }
    ++blocked;

    // The upsert fails with the internal-failure reply...
    RawReply reply = post(server, "/api/device/update", R"({"ip":"10.0.0.2","name":"二"})");
    EXPECT_EQ(reply.status, 500);
    const Json body = Json::parse(reply.body);
    EXPECT_EQ(body.size(), 2u);
    EXPECT_EQ(body["ok"], false);
    EXPECT_EQ(body["error"].get<std::string>().rfind("无法保存设备列表：", 0), 0u) << reply.body;
    // ...and so does a removal; both changes stay in memory, the file is untouched.
    reply = post(server, "/api/device/remove", R"({"ip":"10.0.0.1"})");
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(names_of(devices_in_memory(server)), std::vector<std::string>{"二"});
    EXPECT_EQ(testing::read_file(server.data_dir() / "devices.json"), before);

    // The next save that succeeds writes everything.
    blocker.unblock(server.data_dir());
    ASSERT_EQ(post(server, "/api/device/update", R"({"ip":"10.0.0.3","name":"三"})").status, 200);
    EXPECT_EQ(names_of(devices_on_disk(server)), (std::vector<std::string>{"二", "三"}));
    EXPECT_EQ(devices_on_disk(server), devices_in_memory(server));
  }
  EXPECT_GE(blocked, 1);
}

// Writers each own one device and update its name with rising numbers; the
// server is killed at a random moment of the burst. Whatever the moment, the
// file must be whole and hold at least every change whose reply arrived.
TEST(StoreFaults, KilledDuringABurstOfUpdatesLosesNoAcknowledgedChange) {
  constexpr int kKills = 100;
  constexpr int kWriters = 4;
  ServerInstance server;
  std::mt19937 random(20240501);
  std::vector<long> acknowledged(kWriters, -1);
  std::vector<long> next(kWriters, 0);
  const auto started = Clock::now();
  std::atomic<long> total_acknowledged{0};
  int cut_mid_save = 0;  // kills that left devices.tmp behind

  for (int kill = 0; kill < kKills; ++kill) {
    if (kill > 0) server.start();
    // What the restarted server loaded holds every change acknowledged before.
    const Json loaded = devices_in_memory(server);
    for (int w = 0; w < kWriters; ++w) {
      if (acknowledged[w] < 0) continue;
      const std::string ip = "10.8.0." + std::to_string(w + 1);
      long found = -1;
      for (const Json& d : loaded) {
        if (d.value("ip", "") == ip) found = std::stol(d.value("name", "-1"));
      }
      ASSERT_GE(found, acknowledged[w]) << "kill " << kill << ", writer " << w;
      ASSERT_LT(found, next[w]) << "kill " << kill << ", writer " << w;
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        const std::string ip = "10.8.0." + std::to_string(w + 1);
        while (!stop) {
          const long n = next[w]++;
          RawReply reply;
          try {
            reply = post(server, "/api/device/update",
                         R"({"ip":")" + ip + R"(","name":")" + std::to_string(n) + "\"}");
          } catch (const std::exception&) {
            break;  // no connection: the server is gone
          }
          if (reply.status != 200) break;  // cut off: the server is gone
          acknowledged[w] = n;
          ++total_acknowledged;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 120));
    server.process().signal(SIGKILL);
    ASSERT_TRUE(server.process().wait(10.0).has_value());
    stop = true;
    for (auto& t : writers) t.join();

    if (fs::exists(server.data_dir() / "devices.tmp")) ++cut_mid_save;
    // The file itself is always a whole registry.
    if (!fs::exists(server.data_dir() / "devices.json")) {
      ASSERT_EQ(total_acknowledged.load(), 0) << "kill " << kill;
      continue;
    }
    const std::string text = testing::read_file(server.data_dir() / "devices.json");
    Json file;
    ASSERT_NO_THROW(file = Json::parse(text)) << "kill " << kill << ":\n" << text;
    ASSERT_EQ(file["version"], 1);
    ASSERT_TRUE(file["devices"].is_array());
  }
  server.start();
  EXPECT_EQ(devices_in_memory(server).size(), static_cast<std::size_t>(kWriters));
  RecordProperty("acknowledged_updates", std::to_string(total_acknowledged.load()));
  RecordProperty("kills_during_a_save", std::to_string(cut_mid_save));
  RecordProperty("seconds", std::to_string(testing::seconds_since(started)));
  std::printf("%d kills (%d during a save), %ld acknowledged updates, %.1f s\n", kKills,
              cut_mid_save, total_acknowledged.load(), testing::seconds_since(started));
}

}  // namespace
}  // namespace tavik
