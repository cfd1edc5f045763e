#include "platform/user_folders.hpp"

#include <windows.h>
// After windows.h; initguid.h defines the folder's GUID here instead of taking it from uuid.lib.
#include <initguid.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace tavik::platform {

namespace fs = std::filesystem;

std::vector<fs::path> user_cache_folders(std::string_view name) {
  const fs::path leaf(std::u8string(name.begin(), name.end()));
  std::vector<fs::path> folders;
  wchar_t* local = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local)) &&
      local != nullptr && local[0] != L'\0')
    folders.push_back(fs::path(local) / leaf);
  ::CoTaskMemFree(local);
  // The user's own temporary folder (in the profile, unlike the temporary folder of Linux).
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  if (length > 0 && length <= MAX_PATH) {
    fs::path folder = fs::path(std::wstring(temp, length)) / leaf;
    if (folders.empty() || folders.front() != folder) folders.push_back(std::move(folder));
  }
  return folders;
}

std::string user_cache_folder_advice() {
  return "然后重新启动程序。";
}

}  // namespace tavik::platform
