#include "platform/windows/final_path.hpp"

#include <string>
#include <string_view>

namespace tavik::platform {

std::optional<std::filesystem::path> full_path(const std::filesystem::path& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(length);
  }
}

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path,
                                                DWORD* attributes) {
  // No access asked for but attributes: opens files that others hold open, and folders
  // (backup semantics) without a privilege.
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::filesystem::path> result;
  BY_HANDLE_FILE_INFORMATION info{};
  if (attributes && !::GetFileInformationByHandle(handle, &info)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(error);
    return std::nullopt;
  }
  if (attributes) *attributes = info.dwFileAttributes;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) break;
    if (length < buffer.size()) {
      buffer.resize(length);
      result = std::filesystem::path(buffer);
      break;
    }
    buffer.resize(length);
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!result) ::SetLastError(error);
  return result;
}

std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path) {
  const std::wstring_view text = path.native();
  std::wstring plain;
  if (text.starts_with(L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + std::wstring(text.substr(8));
  } else if (text.starts_with(L"\\\\?\\") && text.size() >= 6 && text[5] == L':') {
    plain = std::wstring(text.substr(4));
  } else {
    return path;
  }
  return plain.size() < MAX_PATH ? std::filesystem::path(plain) : path;
}

}  // namespace tavik::platform
