#include "platform/path_rules.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/final_path.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32_error.hpp"
#include "platform/windows_path_rules.hpp"

namespace tavik::platform {

namespace fs = std::filesystem;

namespace {

// Errors that say the path names nothing: a missing file or folder, a file where a folder was
// expected, or a name no file can have (a character Windows refuses in names).
bool names_nothing(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void refused(const fs::path& path, DWORD error) {
  throw fs::filesystem_error("无法解析路径", path,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

fs::file_status status_of(DWORD attributes) {
  return fs::file_status((attributes & FILE_ATTRIBUTE_DIRECTORY) ? fs::file_type::directory
                                                                 : fs::file_type::regular);
}

}  // namespace

std::optional<fs::path> join_beneath(const fs::path& root, std::string_view name) {
  if (windows_name_leaves_folder(name)) return std::nullopt;
  // Text that is not UTF-8 can name no file (Windows names are UTF-16): it stands as a name
  // that no file can have, which resolves as missing.
  const std::optional<std::wstring> wide = windows::strict_utf16_of(name);
  return root / fs::path(wide ? *wide : std::wstring(L"?"));
}

// fs::canonical of the C++ runtime follows no link on Windows and keeps the case and the short
// names as given, so a junction inside the folder could lead out of it unseen. Windows itself
// says where a path leads: the full path as every call reads it, then the final name of what
// it opens.
ResolvedPath resolve_path(const fs::path& path) {
  const std::optional<fs::path> full = full_path(path);
  if (!full) refused(path, ::GetLastError());
  ResolvedPath result;
  DWORD attributes = 0;
  if (std::optional<fs::path> resolved = final_path(*full, &attributes)) {
    result.path = std::move(*resolved);
    result.status = status_of(attributes);
    return result;
  }
  const DWORD error = ::GetLastError();
  if (names_nothing(error)) {
    result.status = fs::file_status(fs::file_type::not_found);
  } else {
    result.status = fs::file_status(fs::file_type::unknown);
    result.refusal = std::error_code(static_cast<int>(error), std::system_category());
  }
  // The longest start of the path that exists, resolved, and the rest as it reads; the full
  // path has no "." or ".." left.
  fs::path rest = full->filename();
  fs::path start = full->parent_path();
  for (;;) {
    if (std::optional<fs::path> resolved = final_path(start)) {
      result.path = *resolved / rest;
      return result;
    }
    if (!start.has_relative_path()) refused(*full, ::GetLastError());
    rest = start.filename() / rest;
    start = start.parent_path();
  }
}

// Names compare as the file system compares them: without regard to case, code unit by code
// unit after Windows' own upper-casing, never by the rules of a language.
bool is_same_or_inside(const fs::path& root, const fs::path& target) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (t == target.end()) return false;
    const std::wstring& a = r->native();
    const std::wstring& b = t->native();
    if (::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                               static_cast<int>(b.size()), TRUE) != CSTR_EQUAL)
      return false;
  }
  return true;
}

}  // namespace tavik::platform
