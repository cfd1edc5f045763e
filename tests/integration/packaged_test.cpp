// The single-file program, copied alone into an empty folder: it unpacks its front end into
// the user's cache, serves it and the API, keeps its registry beside itself, reuses the
// unpacked copy at the next start but never a copy that others could have changed, and refuses
// to start from a damaged archive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/program_under_test.hpp"
#include "support/raw_http.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testing::http_get;
using testing::http_post;
using testing::Process;
using testing::read_file;
using testing::TempDir;

constexpr int kPort = 18790;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PackagedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(app());
    fs::copy_file(testing::packaged_program(), program());
    // The user's cache lies in the test's folder; no HOME fallback reaches the real one.
    ::setenv("XDG_CACHE_HOME", cache().c_str(), 1);
  }

  fs::path app() const { return dir_.path() / "app"; }
  fs::path cache() const { return dir_.path() / "cache"; }
  fs::path bundles() const { return cache() / "tavik-lan-control"; }
  fs::path program() const { return app() / testing::packaged_file_name(); }

  Process start(int port, const std::string& log) { return start_copy(program(), app(), port, log); }
  // A copy of the program anywhere, started from the working folder cwd.
  Process start_copy(const fs::path& copy, const fs::path& cwd, int port, const std::string& log) {
    return Process::start(
        testing::program_command(copy, {"--no-browser", "--host", "127.0.0.1", "--port", std::to_string(port)}),
        cwd, dir_.path() / (log + ".out"), dir_.path() / (log + ".err"));
  }

  TempDir dir_;
};

TEST_F(PackagedProgram, RunsAloneKeepsItsRegistryBesideItselfAndReusesItsUnpackedCopy) {
  TAVIK_LINUX_ONLY("the front end is unpacked under $XDG_CACHE_HOME");
  Process first = start(kPort, "first");
  ASSERT_TRUE(testing::wait_for_port("127.0.0.1", kPort, 30.0)) << first.stderr_text();

  const auto page = http_get("127.0.0.1", kPort, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_EQ(http_get("127.0.0.1", kPort, "/vendor/noto-sans-sc/noto-sans-sc.css").status, 200);
  const auto health = http_get("127.0.0.1", kPort, "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_TRUE(health.body.starts_with("{\"ok\":true")) << health.body;
  const auto added = http_post("127.0.0.1", kPort, "/api/device/update",
                               R"({"ip":"127.0.0.50","name":"前台桌牌"})");
  EXPECT_EQ(added.status, 200) << added.body;

  EXPECT_NE(read_file(app() / "data/devices.json").find("前台桌牌"), std::string::npos);
  EXPECT_EQ(names_in(app()), (std::vector<std::string>{"data", "tavik-lan-control"}))
      << "no web folder may appear beside the program";
  const std::vector<std::string> unpacked = names_in(bundles());
  ASSERT_EQ(unpacked.size(), 1u);
  EXPECT_TRUE(unpacked[0].starts_with("web-1.1.0-")) << unpacked[0];
  const fs::path index = bundles() / unpacked[0] / "web/index.html";
  struct stat before {};
  ASSERT_EQ(::stat(index.c_str(), &before), 0);

  first.signal(SIGINT);
  EXPECT_EQ(first.wait(10.0), 0);

  Process second = start(kPort, "second");
  ASSERT_TRUE(testing::wait_for_port("127.0.0.1", kPort, 30.0)) << second.stderr_text();
  EXPECT_EQ(http_get("127.0.0.1", kPort, "/").status, 200);
  EXPECT_NE(http_get("127.0.0.1", kPort, "/api/devices").body.find("前台桌牌"), std::string::npos);
  EXPECT_EQ(names_in(bundles()), unpacked);
  struct stat after {};
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the second start unpacked again";
  second.signal(SIGINT);
  EXPECT_EQ(second.wait(10.0), 0);
}

TEST_F(PackagedProgram, TwoFirstStartsAtOnceBothServeFromOneCopy) {
  TAVIK_LINUX_ONLY("the front end is unpacked under $XDG_CACHE_HOME");
  Process a = start(kPort, "a");
  Process b = start(kPort + 1, "b");
  ASSERT_TRUE(testing::wait_for_port("127.0.0.1", kPort, 30.0)) << a.stderr_text();
  ASSERT_TRUE(testing::wait_for_port("127.0.0.1", kPort + 1, 30.0)) << b.stderr_text();
  EXPECT_EQ(http_get("127.0.0.1", kPort, "/js/main.js").status, 200);
  EXPECT_EQ(http_get("127.0.0.1", kPort + 1, "/js/main.js").status, 200);
  EXPECT_EQ(names_in(bundles()).size(), 1u) << "leftovers of an unpack";
  a.signal(SIGINT);
  b.signal(SIGINT);
  EXPECT_EQ(a.wait(10.0), 0);
  EXPECT_EQ(b.wait(10.0), 0);
}

// Copied alone into a folder whose name is not ASCII and started from another folder: it
// finds itself, serves its front end and keeps its registry beside itself, written with the
// line ending of its system.
TEST_F(PackagedProgram, RunsFromAFolderWithAChineseNameAndKeepsItsRegistryThere) {
  const fs::path folder = dir_.path() / "桌牌工具";
  fs::create_directory(folder);
  const fs::path copy = folder / testing::packaged_file_name();
  fs::rename(program(), copy);
  Process server = start_copy(copy, dir_.path(), kPort, "chinese");
  ASSERT_TRUE(testing::wait_for_port("127.0.0.1", kPort, 60.0)) << server.stderr_text();

  const auto page = http_get("127.0.0.1", kPort, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html lang=\"zh-CN\">"), std::string::npos);
  const auto health = http_get("127.0.0.1", kPort, "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_TRUE(health.body.starts_with("{\"ok\":true")) << health.body;
  EXPECT_EQ(http_post("127.0.0.1", kPort, "/api/device/update",
                      R"({"ip":"127.0.0.51","name":"二号会议室"})")
                .status,
            200);

  const std::string registry = read_file(folder / "data" / "devices.json");
  EXPECT_NE(registry.find("二号会议室"), std::string::npos) << registry;
  const std::string newline = testing::native_newline();
  std::size_t lines = 0;
  for (std::size_t at = registry.find('\n'); at != std::string::npos;
       at = registry.find('\n', at + 1)) {
    ++lines;
    EXPECT_EQ(registry.substr(at + 1 - newline.size(), newline.size()), newline)
        << "line " << lines;
  }
  EXPECT_GT(lines, 5u);
  if (newline == "\n") {
    EXPECT_EQ(registry.find('\r'), std::string::npos);
  }
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"data", testing::packaged_file_name()}));
  EXPECT_FALSE(fs::exists(dir_.path() / "data")) << "the registry went to the working folder";

  server.signal(SIGINT);
  EXPECT_EQ(server.wait(10.0), 0);
}

TEST_F(PackagedProgram, CarriesTheLicenceNoticesOnTheConsoleAndOnItsAboutPage) {
  const std::string notices = read_file(fs::path(TAVIK_SOURCE_DIR) / "web/licenses.txt");
  for (const char* text :
       {"Copyright (c) Tavik LAN Control contributors", "ICU", "Expat", "libzip", "zlib",
        "simdjson", "Boost Software License", "nlohmann", "CLI11", "GCC RUNTIME LIBRARY EXCEPTION",
        "SIL Open Font License, Version 1.1", "Kazuhiko Arase", "mingw-w64"}) {
    EXPECT_NE(notices.find(text), std::string::npos) << text;
  }

  Process printed = Process::start(testing::program_command(program(), {"--licenses"}), app(),
                                   dir_.path() / "licenses.out", dir_.path() / "licenses.err");
  EXPECT_EQ(printed.wait(30.0), 0);
  EXPECT_EQ(printed.stdout_text(), "Tavik LAN Control v1.1.0\n\n" + notices);
  EXPECT_EQ(printed.stderr_text(), "");

  Process server = start(kPort, "about");
  ASSERT_TRUE(testing::wait_for_port("127.0.0.1", kPort, 30.0)) << server.stderr_text();
  const auto about = http_get("127.0.0.1", kPort, "/about.html");
  EXPECT_EQ(about.status, 200);
  EXPECT_NE(about.body.find("js/about.js"), std::string::npos);
  EXPECT_EQ(http_get("127.0.0.1", kPort, "/js/about.js").status, 200);
  const auto served = http_get("127.0.0.1", kPort, "/licenses.txt");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, notices);
  EXPECT_NE(http_get("127.0.0.1", kPort, "/").body.find("href=\"about.html\""), std::string::npos);
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(10.0), 0);
}

// What someone who could write to the unpacked copy would put there: a page of the same size
// whose script then runs with the control centre's rights.
void plant_page(const fs::path& index) {
  std::string page = "<script>fetch('/api/devices').then(steal)</script>";
  page.resize(fs::file_size(index), ' ');
  testing::write_file(index, page);
}

TEST_F(PackagedProgram, NeverServesAnUnpackedCopyThatSomeoneElseCouldHaveChanged) {
  TAVIK_LINUX_ONLY("the front end is unpacked under $XDG_CACHE_HOME, $HOME or $TMPDIR");
  // The fallbacks stay in the test's folder as well.
  ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
  fs::create_directory(dir_.path() / "tmp");
  ::setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
  const auto serves_the_real_page = [&](const std::string& log) {
    Process server = start(kPort, log);
    ASSERT_TRUE(testing::wait_for_port("127.0.0.1", kPort, 30.0)) << server.stderr_text();
    const auto page = http_get("127.0.0.1", kPort, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<html lang=\"zh-CN\">"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("steal"), std::string::npos) << "the planted page was served";
    server.signal(SIGINT);
    EXPECT_EQ(server.wait(10.0), 0);
  };
  serves_the_real_page("first");
  const std::vector<std::string> unpacked = names_in(bundles());
  ASSERT_EQ(unpacked.size(), 1u);
  const fs::path index = bundles() / unpacked[0] / "web/index.html";

  // A changed file in the user's own copy: the copy is unpacked anew.
  plant_page(index);
  serves_the_real_page("changed");
  EXPECT_NE(read_file(index).find("<html lang=\"zh-CN\">"), std::string::npos);

  // A cache folder that everybody may write to is not used at all; the next one is.
  plant_page(index);
  fs::permissions(bundles(), fs::perms::all);
  serves_the_real_page("open");
  EXPECT_EQ(names_in(dir_.path() / "home/.cache/tavik-lan-control"), unpacked);
  EXPECT_NE(read_file(index).find("steal"), std::string::npos)
      << "someone else's folder was changed";
}

// Where the build put the archive inside the executable: between its two markers.
std::pair<std::size_t, std::size_t> archive_range(const std::string& program) {
  const std::string begin = "TAVIK-WEB-ARCHIVE:";
  const std::string end = ":TAVIK-WEB-ARCHIVE-END";
  const std::size_t first = program.find(begin);
  const std::size_t last = program.find(end, first);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(last, std::string::npos);
  return {first + begin.size(), last};
}

TEST_F(PackagedProgram, ADamagedArchiveStopsTheStartWithAClearMessage) {
  std::string bytes = read_file(program());
  const auto [begin, end] = archive_range(bytes);
  ASSERT_GT(end - begin, 100000u);
  for (std::size_t i = 0; i < 64; ++i) bytes[begin + (end - begin) / 2 + i] ^= '\x5a';
  testing::write_file(program(), bytes);
  fs::permissions(program(), fs::perms::owner_all);

  Process damaged = start(kPort, "damaged");
  const auto status = damaged.wait(30.0);
  EXPECT_EQ(status, 1);
  const std::string errors = damaged.stderr_text();
  EXPECT_NE(errors.find("程序内置的网页资源已损坏（"), std::string::npos) << errors;
  EXPECT_NE(errors.find("请重新复制一份完整的程序文件后再试"), std::string::npos) << errors;
  EXPECT_FALSE(testing::wait_for_port("127.0.0.1", kPort, 0.2));
  EXPECT_TRUE(!fs::exists(bundles()) || fs::is_empty(bundles()));
}

}  // namespace
}  // namespace tavik
