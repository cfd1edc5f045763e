// Windows' side of the static files' path rules and of the durable replace,
// on the real file system: names compared without case, links and junctions
// followed to where they lead, a file held open by another program.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/durable_file.hpp"
#include "common/path_text.hpp"
#include "platform/path_rules.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the user's temporary folder, named in Chinese so that
// every call has to carry the path as wide text.
class WindowsFiles : public ::testing::Test {
 protected:
  WindowsFiles() {
    root_ = fs::temp_directory_path() / (L"tavik-张三-" + std::to_wstring(::GetCurrentProcessId()) +
                                         L"-" + std::to_wstring(::GetTickCount64()));
    fs::create_directories(root_ / L"web" / L"sub");
    fs::create_directories(root_ / L"outside");
    put(root_ / L"web" / L"index.html", "<html>");
    put(root_ / L"web" / L"sub" / L"a.css", "a{}");
    put(root_ / L"outside" / L"secret.txt", "secret");
  }
  ~WindowsFiles() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The web folder resolved as the static files resolve it.
  fs::path web() const { return platform::resolve_path(root_ / L"web").path; }
  fs::path root_;
};

TEST(WindowsPathComparison, NamesCompareWithoutCaseComponentByComponent) {
  const struct {
    const wchar_t* root;
    const wchar_t* target;
    bool inside;
  } cases[] = {
      {L"C:\\Web", L"c:\\wEB\\app.js", true},
      {L"C:\\web", L"C:\\web", true},
      {L"C:\\web", L"C:\\web2\\app.js", false},
      {L"C:\\web\\sub", L"C:\\web", false},
      {L"\\\\?\\C:\\Web", L"\\\\?\\c:\\WEB\\a", true},
      {L"\\\\?\\UNC\\Server\\Share\\web", L"\\\\?\\UNC\\server\\SHARE\\Web\\a", true},
      {L"C:\\Ärger", L"C:\\äRGER\\x", true},
      // Case, not language: no folding of ß into SS.
      {L"C:\\Straße", L"C:\\STRASSE\\x", false},
      {L"C:\\web", L"D:\\web\\x", false},
  };
  for (const auto& [root, target, inside] : cases) {
    EXPECT_EQ(platform::is_same_or_inside(root, target), inside)
        << path_utf8(root) << " / " << path_utf8(target);
  }
}

TEST_F(WindowsFiles, NamesThatAreAPathOfTheirOwnAreNotJoined) {
  for (const char* name : {"C:/Windows/win.ini", "c:\\x", "\\\\server\\share", "\\Windows", "nul"})
    EXPECT_FALSE(platform::join_beneath(web(), name)) << name;
  const auto joined = platform::join_beneath(web(), "sub\\a.css");
  ASSERT_TRUE(joined);
  EXPECT_EQ(platform::resolve_path(*joined).path, web() / L"sub" / L"a.css");
}

TEST_F(WindowsFiles, ResolvesAsWindowsOpens) {
  // Another case than on disk, ".." taken as Windows takes it, a trailing dot dropped.
  const platform::ResolvedPath upper = platform::resolve_path(root_ / L"WEB" / L"SUB" / L"A.CSS");
  EXPECT_EQ(upper.path.filename(), L"a.css");
  EXPECT_TRUE(platform::is_same_or_inside(web(), upper.path));
  EXPECT_TRUE(fs::is_regular_file(upper.status));
  EXPECT_EQ(platform::resolve_path(root_ / L"web" / L"sub" / L".." / L"index.html.").path,
            web() / L"index.html");
  // A missing name resolves as far as it exists.
  const platform::ResolvedPath missing = platform::resolve_path(root_ / L"web" / L"no" / L"x.js");
  EXPECT_EQ(missing.path, web() / L"no" / L"x.js");
  EXPECT_EQ(missing.status.type(), fs::file_type::not_found);
  EXPECT_FALSE(missing.refusal);
}

TEST_F(WindowsFiles, LinksAreFollowedOutOfTheFolder) {
  const fs::path link = root_ / L"web" / L"out";
  if (!::CreateSymbolicLinkW(
          link.c_str(), (root_ / L"outside").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no right to create links here";
  }
  // Wine may report success for a folder link that it cannot follow.
  if (::GetFileAttributesW((link / L"secret.txt").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "this system does not follow folder links";
  const platform::ResolvedPath through = platform::resolve_path(link / L"secret.txt");
  EXPECT_FALSE(platform::is_same_or_inside(web(), through.path)) << path_utf8(through.path);
  EXPECT_TRUE(fs::is_regular_file(through.status));
}

TEST_F(WindowsFiles, ReplaceWaitsBrieflyForAFileHeldOpen) {
  const fs::path target = root_ / L"数据" / L"devices.json";
  const fs::path temporary = root_ / L"数据" / L"devices.tmp";
  write_file_durably(target, temporary, "{\r\n}", "无法保存设备列表：");
  auto hold = [&](std::chrono::milliseconds how_long) {
    // No FILE_SHARE_DELETE: as an editor or a virus scanner may open it.
    const HANDLE file = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    std::this_thread::sleep_for(how_long);
    ::CloseHandle(file);
  };
  {
    std::thread holder(hold, std::chrono::milliseconds(300));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_file_durably(target, temporary, "short", "无法保存设备列表：");
    holder.join();
    EXPECT_EQ(read(target), "short");
  }
  {
    std::thread holder(hold, std::chrono::milliseconds(3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string message;
    try {
      write_file_durably(target, temporary, "long", "无法保存设备列表：");
    } catch (const std::exception& e) {
      message = e.what();
    }
    holder.join();
    EXPECT_EQ(message, "无法保存设备列表：替换 devices.json 失败（文件正被其他程序使用）");
    EXPECT_EQ(read(target), "short");
  }
}

}  // namespace
}  // namespace tavik
