#pragma once
// Constants shared by every module, and the folders the program reads and writes.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tavik {

inline constexpr std::string_view APP_NAME = "Tavik LAN Control";
inline constexpr std::string_view APP_VERSION = "1.1.0";
inline constexpr std::string_view DEVICE_RE = "^(?:TXVA7|RQ-MWPS4)-[0-9A-F]{12}$";
inline constexpr std::int64_t MAX_REQUEST_BYTES = 20 * 1024 * 1024;
inline constexpr std::int64_t MAX_IMAGE_BYTES = 2 * 1024 * 1024;
inline constexpr double DEVICE_TIMEOUT = 2.5;
inline constexpr double SCAN_TIMEOUT = 0.55;

inline constexpr std::string_view DEFAULT_HOST = "0.0.0.0";
inline constexpr int DEFAULT_PORT = 8765;
inline constexpr double BROWSER_DELAY_SECONDS = 0.8;
inline constexpr double SERVE_LOOP_WAKE_SECONDS = 0.4;
inline constexpr std::string_view FALLBACK_SUBNET = "192.168.1.0/24";

// DEVICE_RE, matched without regard to case.
bool matches_device_id(std::string_view text);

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
