// The packaged program's front end: unpacking the embedded archive into a per-user folder,
// reusing it, keeping versions apart, never serving a folder someone else made or changed, and
// the failures a user can meet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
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

std::vector<fs::path> one_folder(const fs::path& path) {
  return {path};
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
      bytes_of(web_archive()), {dir.path() / "blocker" / "cache", dir.path() / "second"});
  EXPECT_EQ(root.parent_path(), dir.path() / "second");
}

TEST(WebBundle, NoWritableFolderIsReportedWithEveryFolderAndItsReason) {
  TempDir dir;
  write_file(dir.path() / "blocker", "x");
  const fs::path a = dir.path() / "blocker" / "cache";
  const fs::path b = dir.path() / "blocker" / "tmp";
  try {
    unpack_web_bundle(bytes_of(web_archive()), {a, b});
    FAIL() << "no error";
  } catch (const WebBundleError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("无法解压程序内置的网页资源：下列文件夹都无法写入。"))
        << message;
    EXPECT_NE(message.find(a.string() + "：路径中有一个同名的文件挡住了文件夹"), std::string::npos)
        << message;
    EXPECT_NE(message.find(b.string() + "："), std::string::npos) << message;
    // The way out it offers is a folder of the user's own, never one that all users share.
    EXPECT_NE(message.find("XDG_CACHE_HOME 设为您本人的一个文件夹"), std::string::npos) << message;
    EXPECT_EQ(message.find("可写的文件夹"), std::string::npos) << message;
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(WebBundle, TheFoldersItMakesAreTheUsersAloneWhateverTheUmask) {
  TempDir dir;
  const mode_t saved = ::umask(0);
  const fs::path root = unpack_web_bundle(bytes_of(web_archive()), one_folder(dir.path() / "c"));
  ::umask(saved);
  EXPECT_EQ(mode_of(dir.path() / "c"), 0700u);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "web/js"), 0700u);
  EXPECT_EQ(mode_of(root / "web/index.html"), 0600u);
}

// Someone else's user id, for folders planted by another user.
constexpr uid_t kOtherUser = 4242;

// Whether this test can give a file to another user: root can, but not in a user namespace
// that maps no second user (tests/netns.sh makes one; tests/netns_users.sh does not).
bool can_give_files_away(const fs::path& dir) {
  write_file(dir / "probe", "x");
  const bool can = ::lchown((dir / "probe").c_str(), kOtherUser, kOtherUser) == 0;
  fs::remove(dir / "probe");
  return can;
}

void give_away(const fs::path& path) {
  ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path << " " << errno;
}

// Same size as the real page, so that only its content can tell.
std::string planted_index() {
  std::string page = "<script>steal()</script>";
  page.resize(kIndex.size(), ' ');
  return page;
}

// A copy of the program's own unpacked folder (its stamp included) with the page replaced.
void plant_copy(const fs::path& genuine, const fs::path& target) {
  fs::copy(genuine, target, fs::copy_options::recursive);
  write_file(target / "web/index.html", planted_index());
}

struct PlantCase {
  const char* name;
  // Plants a copy folder named like `genuine` below or at the folder it returns, which the
  // program is then offered first.
  std::function<fs::path(const fs::path& dir, const fs::path& genuine)> plant;
  // Empty: the folder is fine and the copy in it is made anew. Otherwise the folder is refused
  // with this reason (after "folder：") and the next one is used.
  std::string refusal;
  bool needs_other_user = false;
};

// The case's name, not its bytes, in test listings.
void PrintTo(const PlantCase& plant, std::ostream* out) {
  *out << plant.name;
}

class WebBundlePlanted : public ::testing::TestWithParam<PlantCase> {};

TEST_P(WebBundlePlanted, IsNeverServed) {
  const PlantCase& plant = GetParam();
  TempDir dir;
  if (plant.needs_other_user && !can_give_files_away(dir.path()))
    GTEST_SKIP() << "no second user in this namespace (tests/netns_users.sh runs this as root)";
  const std::string archive = web_archive();
  const fs::path genuine = unpack_web_bundle(bytes_of(archive), one_folder(dir.path() / "made"));
  const fs::path base = plant.plant(dir.path(), genuine);
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path second = dir.path() / "second";

  const fs::path root = unpack_web_bundle(bytes_of(archive), {base, second});
  EXPECT_EQ(read_file(root / "web/index.html"), kIndex);
  EXPECT_FALSE(fs::is_symlink(root / "web/index.html"));
  if (plant.refusal.empty()) {
    EXPECT_EQ(root, base / genuine.filename());
    EXPECT_TRUE(leftovers(base).empty());
    return;
  }
  EXPECT_EQ(root.parent_path(), second);
  try {
    unpack_web_bundle(bytes_of(archive), one_folder(base));
    FAIL() << "the planted folder was used";
  } catch (const WebBundleError& e) {
    EXPECT_NE(std::string(e.what()).find(base.string() + "：" + plant.refusal), std::string::npos)
        << e.what();
  }
}

// Makes `base` as the program would and plants the copy in it.
fs::path planted_inside(const fs::path& base, const fs::path& genuine) {
  fs::create_directories(base);
  fs::permissions(base, fs::perms::owner_all);
  plant_copy(genuine, base / genuine.filename());
  return base;
}

std::vector<PlantCase> plant_cases() {
  const std::string copy = "其中的文件夹 web-1.1.0-";
  std::vector<PlantCase> cases;
  cases.push_back({"FolderIsALink",
                   [](const fs::path& dir, const fs::path& genuine) {
                     planted_inside(dir / "theirs", genuine);
                     fs::create_directory_symlink(dir / "theirs", dir / "cache");
                     return dir / "cache";
                   },
                   "是一个链接"});
  cases.push_back({"CopyIsALink",
                   [](const fs::path& dir, const fs::path& genuine) {
                     plant_copy(genuine, dir / "theirs");
                     fs::create_directories(dir / "cache");
                     fs::permissions(dir / "cache", fs::perms::owner_all);
                     fs::create_directory_symlink(dir / "theirs",
                                                  dir / "cache" / genuine.filename());
                     return dir / "cache";
                   },
                   copy});
  for (const auto& [name, mode] :
       {std::pair{"FolderWritableByGroup", 0770}, std::pair{"FolderWritableByOthers", 0703}}) {
    cases.push_back({name,
                     [mode](const fs::path& dir, const fs::path& genuine) {
                       planted_inside(dir / "cache", genuine);
                       fs::permissions(dir / "cache", static_cast<fs::perms>(mode));
                       return dir / "cache";
                     },
                     "其他用户也可以写入"});
  }
  cases.push_back({"CopyWritableByGroup",
                   [](const fs::path& dir, const fs::path& genuine) {
                     planted_inside(dir / "cache", genuine);
                     fs::permissions(dir / "cache" / genuine.filename(), fs::perms::group_write,
                                     fs::perm_options::add);
                     return dir / "cache";
                   },
                   copy});
  // Anyone may rename the folder away there and put theirs in its place.
  cases.push_back({"FolderAboveOpenToAll",
                   [](const fs::path& dir, const fs::path& genuine) {
                     planted_inside(dir / "open" / "cache", genuine);
                     fs::permissions(dir / "open", fs::perms::all);
                     return dir / "open" / "cache";
                   },
                   "上级文件夹 "});
  cases.push_back({"FolderOfAnotherUser",
                   [](const fs::path& dir, const fs::path& genuine) {
                     planted_inside(dir / "cache", genuine);
                     give_away(dir / "cache");
                     return dir / "cache";
                   },
                   "属于另一个用户", true});
  cases.push_back({"CopyOfAnotherUser",
                   [](const fs::path& dir, const fs::path& genuine) {
                     planted_inside(dir / "cache", genuine);
                     give_away(dir / "cache" / genuine.filename());
                     return dir / "cache";
                   },
                   copy, true});
  cases.push_back({"FolderAboveOfAnotherUser",
                   [](const fs::path& dir, const fs::path& genuine) {
                     planted_inside(dir / "theirs" / "cache", genuine);
                     give_away(dir / "theirs");
                     return dir / "theirs" / "cache";
                   },
                   "上级文件夹 ", true});

  // In a folder of the user's own, a copy that is not exactly what the archive makes is made
  // anew: a changed file under the genuine stamp, a stamp of another archive, no stamp (an
  // older program's copy), a link in place of a file.
  cases.push_back({"ChangedFileUnderTheGenuineStamp",
                   [](const fs::path& dir, const fs::path& genuine) {
                     return planted_inside(dir / "cache", genuine);
                   },
                   ""});
  cases.push_back({"StampOfAnotherArchive",
                   [](const fs::path& dir, const fs::path& genuine) {
                     const fs::path base = dir / "cache";
                     fs::create_directories(base);
                     fs::permissions(base, fs::perms::owner_all);
                     fs::copy(genuine, base / genuine.filename(), fs::copy_options::recursive);
                     std::string stamp = read_file(genuine / ".complete");
                     stamp[stamp.size() - 2] = stamp[stamp.size() - 2] == '0' ? '1' : '0';
                     write_file(base / genuine.filename() / ".complete", stamp);
                     return base;
                   },
                   ""});
  cases.push_back({"NoStamp",
                   [](const fs::path& dir, const fs::path& genuine) {
                     const fs::path base = dir / "cache";
                     fs::create_directories(base);
                     fs::permissions(base, fs::perms::owner_all);
                     fs::copy(genuine, base / genuine.filename(), fs::copy_options::recursive);
                     fs::remove(base / genuine.filename() / ".complete");
                     return base;
                   },
                   ""});
  cases.push_back({"FileReplacedByALink",
                   [](const fs::path& dir, const fs::path& genuine) {
                     const fs::path base = dir / "cache";
                     fs::create_directories(base);
                     fs::permissions(base, fs::perms::owner_all);
                     const fs::path copy_path = base / genuine.filename();
                     fs::copy(genuine, copy_path, fs::copy_options::recursive);
                     // Right content today; whoever owns the target decides tomorrow's.
                     fs::rename(copy_path / "web/index.html", dir / "their-index.html");
                     fs::create_symlink(dir / "their-index.html", copy_path / "web/index.html");
                     return base;
                   },
                   ""});
  // The temporary folder's sticky bit keeps others from renaming what is not theirs.
  cases.push_back({"FolderAboveStickyLikeTheTemporaryFolder",
                   [](const fs::path& dir, const fs::path& genuine) {
                     planted_inside(dir / "tmp" / "cache", genuine);
                     fs::permissions(dir / "tmp", fs::perms::all | fs::perms::sticky_bit);
                     return dir / "tmp" / "cache";
                   },
                   ""});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, WebBundlePlanted, ::testing::ValuesIn(plant_cases()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

struct DamageCase {
  const char* name;
  std::string archive;
};

void PrintTo(const DamageCase& damage, std::ostream* out) {
  *out << damage.name;
}

class WebBundleDamagedArchive : public ::testing::TestWithParam<DamageCase> {};

TEST_P(WebBundleDamagedArchive, IsRefusedWithAClearMessageAndLeavesNothingBehind) {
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

INSTANTIATE_TEST_SUITE_P(Cases, WebBundleDamagedArchive, ::testing::ValuesIn(damage_cases()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace tavik
