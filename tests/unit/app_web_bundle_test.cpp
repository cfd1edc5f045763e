// The packaged program's front end: unpacking the embedded archive into a per-user folder,
// reusing it, keeping versions apart, and the failures a user can meet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/web_bundle.hpp"
#include "support/process.hpp"
#include "support/xlsx_builder.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::span<const unsigned char> bytes_of(const std::string& archive) {
  return {reinterpret_cast<const unsigned char*>(archive.data()), archive.size()};
}

const std::string kIndex = "<!doctype html><title>桌牌</title>";

std::string web_archive(const std::string& index = kIndex) {
  return testing::make_zip({
      {"web/index.html", index},
      {"web/js/", ""},
      {"web/js/main.js", std::string(70000, 'x'), true},
      {"web/vendor/font.woff2", std::string(3000, '\x7f'), false},
  });
}

std::vector<WebBundleFolder> one_folder(const fs::path& path) {
  return {{path, false}};
}

ino_t inode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Everything in `base` that is not a finished copy: leftovers of an unpack.
std::vector<std::string> leftovers(const fs::path& base) {
  std::vector<std::string> names;
  if (!fs::exists(base)) return names;
  for (const auto& entry : fs::directory_iterator(base)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("web-")) names.push_back(name);
  }
  return names;
}

TEST(WebBundle, UnpacksOnceAndReusesTheCopyAtTheNextStart) {
  TempDir dir;
  const std::string archive = web_archive();
  const fs::path root = unpack_web_bundle(bytes_of(archive), one_folder(dir.path() / "cache"));

  EXPECT_EQ(root.parent_path(), dir.path() / "cache");
  EXPECT_TRUE(root.filename().string().starts_with("web-1.1.0-")) << root;
  EXPECT_EQ(read_file(root / "web/index.html"), kIndex);
  EXPECT_EQ(read_file(root / "web/js/main.js"), std::string(70000, 'x'));
  EXPECT_EQ(fs::file_size(root / "web/vendor/font.woff2"), 3000u);
  EXPECT_TRUE(leftovers(dir.path() / "cache").empty());

  const ino_t first = inode(root / "web/index.html");
  EXPECT_EQ(unpack_web_bundle(bytes_of(archive), one_folder(dir.path() / "cache")), root);
  EXPECT_EQ(inode(root / "web/index.html"), first) << "the copy was unpacked again";
}

TEST(WebBundle, AnotherVersionGetsAFolderOfItsOwnAndLeavesTheFirstAlone) {
  TempDir dir;
  const auto folders = one_folder(dir.path() / "cache");
  const fs::path first = unpack_web_bundle(bytes_of(web_archive()), folders);
  const fs::path second = unpack_web_bundle(bytes_of(web_archive("<p>新版</p>")), folders);
  EXPECT_NE(first, second);
  EXPECT_EQ(read_file(first / "web/index.html"), kIndex);
  EXPECT_EQ(read_file(second / "web/index.html"), "<p>新版</p>");
}

TEST(WebBundle, ACopyThatLostFilesIsUnpackedAgain) {
  TempDir dir;
  const std::string archive = web_archive();
  const fs::path root = unpack_web_bundle(bytes_of(archive), one_folder(dir.path()));
  // What a cleaner of the temporary folder does to old files.
  fs::remove(root / "web/js/main.js");
  write_file(root / "web/index.html", "cut");

  EXPECT_EQ(unpack_web_bundle(bytes_of(archive), one_folder(dir.path())), root);
  EXPECT_EQ(read_file(root / "web/index.html"), kIndex);
  EXPECT_EQ(fs::file_size(root / "web/js/main.js"), 70000u);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(WebBundle, StartsAtTheSameTimeShareOneCompleteCopy) {
  TempDir dir;
  const std::string archive = web_archive();
  std::vector<fs::path> roots(6);
  std::vector<std::string> failures(roots.size());
  {
    std::vector<std::jthread> starts;
    for (std::size_t i = 0; i < roots.size(); ++i) {
      starts.emplace_back([&, i] {
        try {
          roots[i] = unpack_web_bundle(bytes_of(archive), one_folder(dir.path()));
          // What each start serves must be whole the moment it has the folder.
          if (read_file(roots[i] / "web/js/main.js").size() != 70000) failures[i] = "half a copy";
        } catch (const std::exception& e) {
          failures[i] = e.what();
        }
      });
    }
  }
  for (std::size_t i = 0; i < roots.size(); ++i) {
    EXPECT_EQ(failures[i], "") << i;
    EXPECT_EQ(roots[i], roots[0]) << i;
  }
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(WebBundle, AFolderThatCannotBeWrittenGivesWayToTheNextOne) {
  TempDir dir;
  write_file(dir.path() / "blocker", "a file where a folder should be");
  const fs::path root = unpack_web_bundle(
      bytes_of(web_archive()),
      {{dir.path() / "blocker" / "cache", false}, {dir.path() / "second", false}});
  EXPECT_EQ(root.parent_path(), dir.path() / "second");
}

TEST(WebBundle, NoWritableFolderIsReportedWithEveryFolderAndItsReason) {
  TempDir dir;
  write_file(dir.path() / "blocker", "x");
  const fs::path a = dir.path() / "blocker" / "cache";
  const fs::path b = dir.path() / "blocker" / "tmp";
  try {
    unpack_web_bundle(bytes_of(web_archive()), {{a, false}, {b, true}});
    FAIL() << "no error";
  } catch (const WebBundleError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("无法解压程序内置的网页资源：下列文件夹都无法写入。"))
        << message;
    EXPECT_NE(message.find(a.string() + "：路径中有一个同名的文件挡住了文件夹"), std::string::npos)
        << message;
    EXPECT_NE(message.find(b.string() + "："), std::string::npos) << message;
    EXPECT_NE(message.find("XDG_CACHE_HOME"), std::string::npos) << message;
  }
}

TEST(WebBundle, TheSharedTemporaryFolderIsUsedOnlyWhenItIsOurOwnFolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "planted");
  EXPECT_THROW(unpack_web_bundle(bytes_of(web_archive()), {{dir.path() / "planted", true}}),
               WebBundleError);
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));

  const fs::path root =
      unpack_web_bundle(bytes_of(web_archive()), {{dir.path() / "private", true}});
  EXPECT_EQ(fs::status(root.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

struct DamageCase {
  const char* name;
  std::string archive;
};

class DamagedArchive : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchive, IsRefusedWithAClearMessageAndLeavesNothingBehind) {
  TempDir dir;
  try {
    unpack_web_bundle(bytes_of(GetParam().archive), one_folder(dir.path()));
    FAIL() << "no error";
  } catch (const WebBundleError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("程序内置的网页资源已损坏（")) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << leftovers(dir.path()).size();
}

std::vector<DamageCase> damage_cases() {
  const std::string good = web_archive();
  std::vector<DamageCase> cases;
  cases.push_back({"Truncated", good.substr(0, good.size() / 2)});
  std::string flipped = good;
  // The stored font's bytes: only the checksum can tell.
  const std::size_t at = flipped.find(std::string(3000, '\x7f'));
  flipped[at + 1500] = 'X';
  cases.push_back({"ChecksumMismatch", flipped});
  cases.push_back({"NotAnArchive", std::string(5000, 'z')});
  // An archive without entries is only its end record.
  cases.push_back({"Empty", std::string("PK\x05\x06", 4) + std::string(18, '\0')});
  cases.push_back({"PathOutsideWeb", testing::make_zip({{"web/../../escape.txt", "x"}})});
  cases.push_back({"NotUnderWeb", testing::make_zip({{"other/index.html", "x"}})});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedArchive, ::testing::ValuesIn(damage_cases()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace tavik
