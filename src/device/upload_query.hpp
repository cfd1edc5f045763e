#pragma once
// The parts of an image upload that do not need a device.
#include <cstdint>

#include "common/json.hpp"

namespace tavik {

// Image slots are numbered 1 to 99; anything outside is pulled to the nearer end.
std::int64_t clamp_slot(std::int64_t slot);

// The query of POST /upload, in the order the device expects:
// w, h, pure, save, slot (clamped), protocol, t.
Json upload_query(bool save, std::int64_t slot, std::int64_t unix_ms);

}  // namespace tavik
