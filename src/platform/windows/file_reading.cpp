#include "platform/file_reading.hpp"

#include <windows.h>

#include <utility>

namespace tavik::platform {

std::optional<ReadableFile> open_regular_file(const std::filesystem::path& path) {
  // Others may go on reading, writing, renaming or deleting the file meanwhile, as on POSIX
  // systems; the size is the one of the moment it was opened.
  OpenFile file(reinterpret_cast<NativeFile>(::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
  const HANDLE handle = reinterpret_cast<HANDLE>(file.native());
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  // A folder does not open without backup semantics; a device or a pipe is no disk file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return ReadableFile{std::move(file), size};
}

// Windows has no call that resolves beneath a folder without links; the full resolution,
// with Windows' own rules, always runs.
std::optional<ReadableFile> open_beneath_without_links(const std::filesystem::path&,
                                                       std::string_view) {
  return std::nullopt;
}

}  // namespace tavik::platform
