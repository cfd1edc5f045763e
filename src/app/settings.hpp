#pragma once
// The application shell's settings and the folders the program reads and
// writes. Constants that lower layers need too live in common/.
#include <filesystem>
#include <string_view>

#include "common/constants.hpp"

namespace tavik {

inline constexpr std::string_view DEFAULT_HOST = "0.0.0.0";
inline constexpr int DEFAULT_PORT = 8765;
inline constexpr double BROWSER_DELAY_SECONDS = 0.8;
inline constexpr double SERVE_LOOP_WAKE_SECONDS = 0.4;
inline constexpr std::string_view FALLBACK_SUBNET = "192.168.1.0/24";

// The writable root is the folder that holds the executable, links followed.
// The resource root is the same folder when the program runs unpackaged, and
// the folder its front end was unpacked into when it runs packaged.
std::filesystem::path resource_root();
std::filesystem::path writable_root();

// Makes `root` the resource root; the packaged program calls it at start,
// before anything reads the roots.
void use_unpacked_resources(std::filesystem::path root);

struct AppPaths {
  std::filesystem::path web_root;           // resource root / "web"
  std::filesystem::path data_root;          // writable root / "data"
  std::filesystem::path device_store_path;  // data root / "devices.json"
};

AppPaths app_paths();

}  // namespace tavik
