#pragma once
// Paths as Windows itself resolves them, shared by the Windows implementations.
#include <windows.h>

#include <filesystem>
#include <optional>

namespace tavik::platform {

// GetFullPathNameW: absolute, "/" made "\", "." and ".." taken lexically and trailing dots and
// blanks of names dropped, exactly as every Win32 call reads the path. nullopt with the
// thread's last error set when it fails.
std::optional<std::filesystem::path> full_path(const std::filesystem::path& path);

// The path of what `path` names, opened and asked for its final name: links and junctions
// followed, short 8.3 names made long, the case of every name as stored. In the \\?\ form the
// call gives ("\\?\C:\…", "\\?\UNC\server\share\…"), which every wide call takes, long paths
// included. nullopt with the thread's last error set when it cannot be opened.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path,
                                                DWORD* attributes = nullptr);

// A \\?\ path as people write it ("C:\…", "\\server\share\…") when it fits the classic length
// limit; otherwise unchanged.
std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path);

}  // namespace tavik::platform
