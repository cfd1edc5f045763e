#pragma once
#include <cstdint>
#include <string_view>

#include "common/json.hpp"

namespace tavik {

// Sends a JPEG into an image slot and waits until the device has processed it.
Json upload_jpeg(std::string_view ip, std::string_view jpeg, bool save, std::int64_t slot);

// Polls the transfer status until completion, error or the limit (seconds).
Json wait_transfer(std::string_view ip, double limit = 120.0);

}  // namespace tavik
