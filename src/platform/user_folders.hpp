#pragma once
// Where a program keeps files of its own for the user who runs it, best first.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::platform {

// The folders named `name` in which the program may keep a cache for this user, best first.
// Linux: $XDG_CACHE_HOME/{name} (when absolute), ~/.cache/{name}, then {name}-{user id} in the
// temporary folder. Windows: {name} in the user's local application data, then in the user's
// temporary folder.
std::vector<std::filesystem::path> user_cache_folders(std::string_view name);

// The last sentence of the message that no cache folder could be used: how a user picks a folder
// of their own instead (never a folder that all users share).
std::string user_cache_folder_advice();

}  // namespace tavik::platform
