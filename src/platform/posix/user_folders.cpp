#include "platform/user_folders.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tavik::platform {

namespace fs = std::filesystem;

std::vector<fs::path> user_cache_folders(std::string_view name) {
  std::vector<fs::path> folders;
  // Only absolute settings count, as the XDG rules say; a relative one is ignored.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    folders.push_back(fs::path(cache) / name);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    folders.push_back(fs::path(home) / ".cache" / name);
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // Everyone writes to the temporary folder: the user id keeps users apart, and the checks of
  // private_folder.hpp refuse a folder of that name that someone else made first.
  folders.push_back(temp / (std::string(name) + "-" + std::to_string(::geteuid())));
  return folders;
}

std::string user_cache_folder_advice() {
  return "或把环境变量 XDG_CACHE_HOME 设为您本人的一个文件夹（例如 ~/.cache；不要用 /tmp "
         "这样所有用户共用的文件夹）后再启动。";
}

}  // namespace tavik::platform
