#pragma once
// Joining a name from outside to a folder, resolving the result and telling whether it stayed
// inside, each by the rules of the system the program runs on: which characters separate
// folders, which names are paths of their own, how links and "..", and how case are treated.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace tavik::platform {

// The UTF-8 `name` joined beneath `root`; nullopt when the system reads the name as a path of
// its own that would replace `root` (on Windows one that names a drive, a share or a device):
// such a name lies outside the folder.
std::optional<std::filesystem::path> join_beneath(const std::filesystem::path& root,
                                                  std::string_view name);

struct ResolvedPath {
  // Absolute, "." and ".." resolved and links followed as far as the path exists; the part
  // that does not exist appended as it reads.
  std::filesystem::path path;
  // What `path` names, links followed; not_found when it does not exist.
  std::filesystem::file_status status;
  // Set when looking at `path` failed other than by its being missing.
  std::error_code refusal;
};

// Throws std::filesystem::filesystem_error when the file system refuses to resolve the path.
ResolvedPath resolve_path(const std::filesystem::path& path);

// Whether `root` is `target` itself or one of its ancestor folders, both resolved, compared
// component by component as the system compares names (/srv/web2 is not inside /srv/web).
bool is_same_or_inside(const std::filesystem::path& root, const std::filesystem::path& target);

}  // namespace tavik::platform
