// Windows' side of the folders and files for the user alone (the access key's): their access
// lists read back from the file system, as another program would see them.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/durable_files.hpp"
#include "platform/owner_only.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;

// The user of this process, read here rather than through the code under test.
std::vector<unsigned char> token_user() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD length = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
  std::vector<unsigned char> buffer(length);
  const bool read =
      length > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), length, &length);
  ::CloseHandle(token);
  if (!read) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> out(::GetLengthSid(sid));
  ::CopySid(static_cast<DWORD>(out.size()), out.data(), sid);
  return out;
}

struct AceSeen {
  BYTE type = 0;
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  std::vector<unsigned char> sid;
};

struct DaclSeen {
  DWORD status = ERROR_SUCCESS;
  bool present = false;
  bool is_protected = false;
  std::vector<AceSeen> aces;
};

DaclSeen dacl_of(const fs::path& path) {
  DaclSeen seen;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  seen.status = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (seen.status != ERROR_SUCCESS) return seen;
  const std::unique_ptr<void, decltype(&::LocalFree)> memory(descriptor, &::LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  seen.is_protected = (control & SE_DACL_PROTECTED) != 0;
  seen.present = dacl != nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    AceSeen entry{header->AceType, header->AceFlags, 0, {}};
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      entry.mask = allowed->Mask;
      entry.sid.assign(static_cast<unsigned char*>(sid),
                       static_cast<unsigned char*>(sid) + ::GetLengthSid(sid));
    }
    seen.aces.push_back(std::move(entry));
  }
  return seen;
}

// Exactly one entry, full control for the user, with the given inheritance flags.
void expect_user_only(const fs::path& path, BYTE flags, bool is_protected) {
  const DaclSeen seen = dacl_of(path);
  ASSERT_EQ(seen.status, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  ASSERT_TRUE(seen.present) << path << ": no list at all lets everybody in";
  EXPECT_EQ(seen.is_protected, is_protected) << path;
  ASSERT_EQ(seen.aces.size(), 1u) << path;
  const AceSeen& ace = seen.aces[0];
  EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE) << path;
  EXPECT_EQ(ace.flags, flags) << path;
  EXPECT_EQ(ace.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << path;
  EXPECT_EQ(ace.sid, token_user()) << path;
}

constexpr char kNoLists[] =
    "the file system keeps no access list to read back (Wine maps them to Unix modes)";

// A fresh folder under the temporary folder (whose list lets in more than the user: the
// entries of the profile, SYSTEM, the administrators), named in Chinese so that every call
// has to carry the path as wide text.
class OwnerOnly : public ::testing::Test {
 protected:
  OwnerOnly() {
    root_ = fs::temp_directory_path() / (L"tavik-密钥-" + std::to_wstring(::GetCurrentProcessId()) +
                                         L"-" + std::to_wstring(::GetTickCount64()));
    fs::create_directories(root_);
  }
  ~OwnerOnly() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Wine 8 keeps no access list: it turns one that is set into the Unix mode of the file and
  // makes a list up from the mode when asked (SYSTEM, the user, everybody reading), never
  // protected. Tried on a folder of its own with the system's call, not the code under test;
  // Windows itself always keeps them.
  bool access_lists_kept() {
    const fs::path probe = root_ / L"probe";
    fs::create_directory(probe);
    std::vector<unsigned char> acl_memory(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                          SECURITY_MAX_SID_SIZE);
    const std::vector<unsigned char> user = token_user();
    const auto acl = reinterpret_cast<PACL>(acl_memory.data());
    ::InitializeAcl(acl, static_cast<DWORD>(acl_memory.size()), ACL_REVISION);
    ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS,
                          const_cast<unsigned char*>(user.data()));
    const DWORD status =
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(probe.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    return status != ERROR_SUCCESS || dacl_of(probe).is_protected;
  }

  fs::path root_;
};

// The folder shuts out everything it would inherit from above, and hands its one entry to what
// is made in it; the file written there by the durable replace (a temporary file created in the
// folder, then moved over the target) has that entry alone from its first moment, before the
// file itself is narrowed.
TEST_F(OwnerOnly, FolderAndTheFileWrittenInIt) {
  if (!access_lists_kept()) GTEST_SKIP() << kNoLists;
  const fs::path folder = root_ / L"private";
  fs::create_directory(folder);
  ASSERT_FALSE(platform::restrict_to_user(folder, platform::EntryKind::kFolder));
  expect_user_only(folder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, true);

  const fs::path key = folder / L"access_key.json";
  for (const char* content : {"{\"key\":1}", "{\"key\":2}"}) {  // made, then replaced
    ASSERT_FALSE(platform::replace_file_durably(key, folder / L"access_key.tmp", content));
    expect_user_only(key, INHERITED_ACE, false);
  }
  const fs::path inner = folder / L"子文件夹";
  fs::create_directory(inner);
  expect_user_only(inner, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE, false);

  ASSERT_FALSE(platform::restrict_to_user(key, platform::EntryKind::kFile));
  expect_user_only(key, 0, true);
}

// Restricting a folder again, or one whose list was opened to everybody, gives the same one
// entry; a file already in it that only inherits its list follows the folder.
TEST_F(OwnerOnly, NarrowsAgainWhatWasOpened) {
  if (!access_lists_kept()) GTEST_SKIP() << kNoLists;
  const fs::path folder = root_ / L"private";
  fs::create_directory(folder);
  std::ofstream(folder / L"old.json") << "{}";
  ASSERT_FALSE(platform::restrict_to_user(folder, platform::EntryKind::kFolder));
  ASSERT_FALSE(platform::restrict_to_user(folder, platform::EntryKind::kFolder));
  expect_user_only(folder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, true);
  expect_user_only(folder / L"old.json", INHERITED_ACE, false);

  // Opened to everybody, for the folder and all in it, as a shared folder may be.
  std::vector<unsigned char> everybody(SECURITY_MAX_SID_SIZE);
  DWORD sid_size = static_cast<DWORD>(everybody.size());
  ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everybody.data(), &sid_size));
  std::vector<unsigned char> acl_memory(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sid_size);
  const auto acl = reinterpret_cast<PACL>(acl_memory.data());
  ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(acl_memory.size()), ACL_REVISION));
  ASSERT_TRUE(::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                      FILE_ALL_ACCESS, everybody.data()));
  ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  const DaclSeen opened = dacl_of(folder / L"old.json");
  ASSERT_EQ(opened.aces.size(), 1u);
  ASSERT_EQ(opened.aces[0].sid,
            std::vector<unsigned char>(everybody.begin(), everybody.begin() + sid_size));

  ASSERT_FALSE(platform::restrict_to_user(folder, platform::EntryKind::kFolder));
  expect_user_only(folder / L"old.json", INHERITED_ACE, false);
  expect_user_only(folder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, true);
}

// What is not there, or not of the kind asked for, is refused and left as it was.
TEST_F(OwnerOnly, RefusesTheWrongKindOfEntry) {
  const fs::path folder = root_ / L"folder";
  const fs::path file = root_ / L"file.json";
  fs::create_directory(folder);
  std::ofstream(file) << "{}";
  const DaclSeen folder_before = dacl_of(folder);
  const DaclSeen file_before = dacl_of(file);
  const struct {
    fs::path path;
    platform::EntryKind kind;
  } cases[] = {
      {file, platform::EntryKind::kFolder},
      {folder, platform::EntryKind::kFile},
      {root_ / L"missing", platform::EntryKind::kFolder},
      {root_ / L"missing.json", platform::EntryKind::kFile},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(platform::restrict_to_user(c.path, c.kind))
        << c.path << " as " << (c.kind == platform::EntryKind::kFolder ? "folder" : "file");
  }
  EXPECT_EQ(dacl_of(folder).aces.size(), folder_before.aces.size());
  EXPECT_EQ(dacl_of(folder).is_protected, folder_before.is_protected);
  EXPECT_EQ(dacl_of(file).aces.size(), file_before.aces.size());
  EXPECT_EQ(dacl_of(file).is_protected, file_before.is_protected);
}

}  // namespace
}  // namespace tavik
