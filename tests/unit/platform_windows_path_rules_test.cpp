#include <gtest/gtest.h>

#include <string_view>

#include "platform/windows_path_rules.hpp"

namespace tavik::platform {
namespace {

// Names as they reach the static files with their leading "/" removed. Those
// that Windows reads as a path of their own would replace the web folder
// (and get 403); the others go below it, whatever they are named.
TEST(WindowsPathRules, NamesThatLeaveTheFolder) {
  const struct {
    std::string_view name;
    bool leaves;
  } cases[] = {
      // Drives, also drive-relative and with either separator.
      {"C:/Windows/win.ini", true},
      {"c:\\Windows\\win.ini", true},
      {"C:", true},
      {"z:secret.txt", true},
      // Shares, the device namespace and the root of the current drive.
      {"\\\\server\\share\\file.txt", true},
      {"\\/server/share", true},
      {"\\\\?\\C:\\Windows\\win.ini", true},
      {"\\\\.\\PhysicalDrive0", true},
      {"\\Windows\\win.ini", true},
      // A colon further on names an alternate data stream of a file.
      {"index.html::$DATA", true},
      {"css/site.css:hidden", true},
      // Devices, in any folder, with an extension or trailing blanks, any case.
      {"CON", true},
      {"nul.txt", true},
      {"assets/aux", true},
      {"logs\\com1.log", true},
      {"LPT9", true},
      {"COM1 .txt", true},
      {"com\xC2\xB9", true},
      {"conout$", true},
      {"Clock$", true},
      // Ordinary names, including some that only look like the ones above.
      {"index.html", false},
      {"css/site.css", false},
      {"css\\site.css", false},
      {"", false},
      {"a/../b.js", false},
      {"console.js", false},
      {"nul", true},
      {"null.txt", false},
      {"com10", false},
      {"lpt", false},
      {"comx", false},
      {"my con/x.png", false},
      {"\xE5\x90\x8D.png", false},
      {"%E5%90%8D.png", false},
      {"a/b/", false},
  };
  for (const auto& [name, leaves] : cases)
    EXPECT_EQ(windows_name_leaves_folder(name), leaves) << name;
}

}  // namespace
}  // namespace tavik::platform
