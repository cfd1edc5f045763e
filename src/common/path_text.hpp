#pragma once
// Paths are UTF-8 text inside the program. std::filesystem::path reads and writes narrow text in
// the system's own code page, which on some systems is not UTF-8: every conversion between a
// path and text goes through these two, so that a folder named 张三 is the same everywhere.
#include <filesystem>
#include <string>
#include <string_view>

namespace tavik {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

}  // namespace tavik
