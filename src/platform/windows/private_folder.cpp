#include "platform/private_folder.hpp"
#include "platform/system_error.hpp"
#include "platform/windows/token_identity.hpp"
#include "platform/windows/unique_handle.hpp"

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tavik::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error_code() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

HANDLE handle_of(const OpenFile& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

OpenFile own(HANDLE handle) {
  return OpenFile(reinterpret_cast<NativeFile>(handle));
}

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return ::IsWellKnownSid(sid, type) != FALSE;
}

// Whether the folder's access list lets anyone but the user, the system and the administrators
// add, change or remove what is in it. No list at all means everybody may.
bool open_to_others(PACL dacl, const TokenIdentity& identity) {
  if (dacl == nullptr) return true;
  constexpr ACCESS_MASK kChanges = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_DATA |
                                   FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                   WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // An entry only for what is made inside later does not apply to the folder itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kChanges) == 0) continue;
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (identity.is_one_of_us(sid) || is_well_known(sid, WinLocalSystemSid) ||
        is_well_known(sid, WinBuiltinAdministratorsSid) || is_well_known(sid, WinCreatorOwnerSid))
      continue;
    return true;
  }
  return false;
}

}  // namespace

// Under Wine 8 (where the cross-built program is tried) the access list is kept and checked,
// but every file has the user as its owner, and Unix links show as plain folders rather than
// reparse points (its CreateSymbolicLinkW makes nothing): those two checks only bite on Windows.
FolderCheck check_private_folder(const fs::path& folder) {
  // The folder itself, not what a reparse point (a link or junction) leads to.
  const HANDLE raw =
      ::CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return {FolderFault::kMissing, last_error_code(), folder};
    return {FolderFault::kUnreadable, last_error_code(), folder};
  }
  const windows::UniqueHandle handle(raw);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(raw, &info))
    return {FolderFault::kUnreadable, last_error_code(), folder};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return {FolderFault::kLink, {}, folder};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return {FolderFault::kNotFolder, {}, folder};

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      ::GetSecurityInfo(raw, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS)
    return {FolderFault::kUnreadable,
            std::error_code(static_cast<int>(status), std::system_category()), folder};
  const std::unique_ptr<void, LocalFreer> descriptor_memory(descriptor);
  TokenIdentity identity;
  if (const std::error_code error = token_identity(identity))
    return {FolderFault::kUnreadable, error, folder};
  if (owner == nullptr || !identity.is_one_of_us(owner))
    return {FolderFault::kForeignOwner, {}, folder};
  if (open_to_others(dacl, identity)) return {FolderFault::kOpenToOthers, {}, folder};
  return {};
}

FolderCheck check_folders_above(const fs::path&) {
  return {};
}

std::error_code make_private_folder(const fs::path& folder) {
  // The new folder takes the access rules of the one it is made in: in the user's profile, the
  // user's own (the checks above refuse it otherwise).
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
  return last_error_code();
}

OpenFile create_new_file(const fs::path& path, std::error_code& error) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error_code();
    return OpenFile();
  }
  error.clear();
  return own(handle);
}

std::error_code write_all(const OpenFile& file, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_of(file), bytes.data(), chunk, &written, nullptr))
      return last_error_code();
    bytes = bytes.subspan(written);
  }
  return {};
}

std::error_code close_written(OpenFile& file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.release());
  if (handle != reinterpret_cast<HANDLE>(kNoFile) && !::CloseHandle(handle))
    return last_error_code();
  return {};
}

OpenFile open_plain_file(const fs::path& path, std::uint64_t& size, std::error_code& error) {
  const HANDLE handle = ::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error_code();
    return OpenFile();
  }
  OpenFile file = own(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    error = last_error_code();
    return OpenFile();
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    error = std::make_error_code(std::errc::invalid_argument);
    return OpenFile();
  }
  size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  error.clear();
  return file;
}

std::size_t read_some(const OpenFile& file, std::span<unsigned char> bytes,
                      std::error_code& error) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  DWORD read = 0;
  if (!::ReadFile(handle_of(file), bytes.data(), chunk, &read, nullptr)) {
    error = last_error_code();
    return 0;
  }
  error.clear();
  return read;
}

std::error_code rename_folder(const fs::path& from, const fs::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
  const DWORD error = ::GetLastError();
  // A folder in the way may also come back as "access denied".
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
      (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES))
    return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(error), std::system_category()};
}

std::string unique_name_suffix() {
  unsigned int random = 0;
  // RtlGenRandom: the system's random numbers, part of every Windows (advapi32).
  if (!RtlGenRandom(&random, sizeof random)) random = ::GetTickCount();
  char text[32];
  std::snprintf(text, sizeof text, "%lu-%08x", static_cast<unsigned long>(::GetCurrentProcessId()),
                random);
  return text;
}

std::string folder_error_reason(const std::error_code& error) {
  if (error.category() == std::system_category()) {
    switch (static_cast<DWORD>(error.value())) {
      case ERROR_ACCESS_DENIED:
        return "没有写入权限";
      case ERROR_WRITE_PROTECT:
        return "位于只读的磁盘上";
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return "磁盘空间不足";
      case ERROR_PATH_NOT_FOUND:
      case ERROR_DIRECTORY:
        return "路径中的文件夹不存在，或被一个同名的文件挡住了";
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return "正被另一个程序使用";
      default:
        return error_text(static_cast<SystemError>(error.value()));
    }
  }
  // std::filesystem reports the C runtime's error numbers.
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
    return "没有写入权限";
  if (error == std::errc::not_a_directory) return "路径中有一个同名的文件挡住了文件夹";
  if (error == std::errc::read_only_file_system) return "位于只读的磁盘上";
  if (error == std::errc::no_space_on_device) return "磁盘空间不足";
  return error.message();
}

}  // namespace tavik::platform
