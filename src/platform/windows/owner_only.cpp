#include "platform/owner_only.hpp"

#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <memory>
#include <vector>

#include "platform/windows/token_identity.hpp"
#include "platform/windows/unique_handle.hpp"

namespace tavik::platform {

namespace {

// What a call answers when it meets a link it will not follow; mingw-w64's winerror.h lacks the
// name.
constexpr DWORD kStoppedOnLink = 681;  // ERROR_STOPPED_ON_SYMLINK

std::error_code win32_error_code(DWORD error) {
  return {static_cast<int>(error), std::system_category()};
}

}  // namespace

// std::filesystem::permissions only sets or clears the read-only flag here: the access list is
// what keeps other users of the computer out.
std::error_code restrict_to_user(const std::filesystem::path& path, EntryKind kind) {
  const bool folder = kind == EntryKind::kFolder;
  TokenIdentity identity;
  if (const std::error_code error = token_identity(identity)) return error;

  // The entry itself, not what a reparse point (a link or junction) at the name leads to; the
  // list is then set through this handle, so the name cannot be swapped in between.
  const HANDLE raw =
      ::CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return win32_error_code(::GetLastError());
  const windows::UniqueHandle handle(raw);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(raw, &info)) return win32_error_code(::GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return win32_error_code(kStoppedOnLink);
  const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && !is_folder) return win32_error_code(ERROR_DIRECTORY);
  if (!folder && is_folder) return win32_error_code(ERROR_ACCESS_DENIED);

  // One entry: full control for the user. Protected, so that nothing of the folders above (all
  // users of C:\, a shared folder's group) is inherited.
  const PSID user = identity.user_sid();
  const DWORD acl_size =
      static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
      ::GetLengthSid(user);
  std::vector<unsigned char> acl_memory(acl_size);
  const auto acl = reinterpret_cast<PACL>(acl_memory.data());
  const DWORD inheritance = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, FILE_ALL_ACCESS, user))
    return win32_error_code(::GetLastError());
  const DWORD status = ::SetSecurityInfo(
      raw, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
      nullptr, acl, nullptr);
  if (status != ERROR_SUCCESS) return win32_error_code(status);
  return {};
}

}  // namespace tavik::platform
