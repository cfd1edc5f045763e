#pragma once
// Opening a file to send it whole: a regular file, with its size at the moment it was opened.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/open_file.hpp"

namespace tavik::platform {

struct ReadableFile {
  OpenFile file;
  std::uint64_t size = 0;
};

// The file opened for reading, links followed; nullopt when it cannot be opened or is no
// regular file (a folder, a device, a pipe).
std::optional<ReadableFile> open_regular_file(const std::filesystem::path& path);

// The common case of a static file in few system calls: `relative` ("/"-separated UTF-8)
// opened beneath `root` where the system resolves it there without following any link and
// without leaving `root` by "..", when it ends at a regular file. That is the very file a full
// resolution would find and accept. nullopt for anything else (a link anywhere, a missing
// file, a folder), and always on a system without such a call: the caller then resolves the
// name the full way.
std::optional<ReadableFile> open_beneath_without_links(const std::filesystem::path& root,
                                                       std::string_view relative);

}  // namespace tavik::platform
