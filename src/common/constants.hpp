#pragma once
// Constants that more than one layer needs: the program's name and version
// (the server token, the device client's User-Agent), body limits, and the
// device time-outs.
#include <cstdint>
#include <string_view>

namespace tavik {

inline constexpr std::string_view APP_NAME = "Tavik LAN Control";
inline constexpr std::string_view APP_VERSION = "1.1.0";
inline constexpr std::int64_t MAX_REQUEST_BYTES = 20 * 1024 * 1024;
inline constexpr std::int64_t MAX_IMAGE_BYTES = 2 * 1024 * 1024;
inline constexpr double DEVICE_TIMEOUT = 2.5;
inline constexpr double SCAN_TIMEOUT = 0.55;

}  // namespace tavik
