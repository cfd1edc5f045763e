// POSIX side of the folders and files for the user alone (the access key's): the modes they
// end with, and a link at the name that must not pass the change on to where it points.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/owner_only.hpp"
#include "support/process.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

TEST(RestrictToUser, NarrowsWhatOthersCouldOpen) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "private";
  const fs::path file = folder / "access_key.json";
  fs::create_directory(folder);
  std::ofstream(file) << "{}";
  ::chmod(folder.c_str(), 0777);
  ::chmod(file.c_str(), 0666);
  EXPECT_FALSE(platform::restrict_to_user(folder, EntryKind::kFolder));
  EXPECT_FALSE(platform::restrict_to_user(file, EntryKind::kFile));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
}

// Links, entries of the other kind and missing ones are refused, and nothing changes: not the
// link, not what it points to. Asked for a folder, Linux says the link is none (ENOTDIR).
TEST(RestrictToUser, RefusesLinksAndTheWrongKind) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "shared";
  const fs::path file = dir.path() / "shared.json";
  fs::create_directory(folder);
  std::ofstream(file) << "{}";
  ::chmod(folder.c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  fs::create_directory_symlink(folder, dir.path() / "folder-link");
  fs::create_symlink(file, dir.path() / "file-link");
  const struct {
    const char* name;
    EntryKind kind;
    int error;
  } cases[] = {
      {"folder-link", EntryKind::kFolder, ENOTDIR}, {"file-link", EntryKind::kFile, ELOOP},
      {"file-link", EntryKind::kFolder, ENOTDIR},   {"shared.json", EntryKind::kFolder, ENOTDIR},
      {"shared", EntryKind::kFile, EISDIR},         {"missing", EntryKind::kFolder, ENOENT},
      {"missing.json", EntryKind::kFile, ENOENT},
  };
  for (const auto& c : cases) {
    const std::error_code error = platform::restrict_to_user(dir.path() / c.name, c.kind);
    EXPECT_EQ(error.value(), c.error) << c.name << ": " << error.message();
  }
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(mode_of(file), 0644u);
}

}  // namespace
}  // namespace tavik
