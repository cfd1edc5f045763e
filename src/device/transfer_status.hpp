#pragma once
// How the transfer wait reads one status document of GET /api/transfer_status.
#include <string>

#include "common/json.hpp"

namespace tavik {

enum class TransferState { pending, complete, failed };

// state or phase "error": failed; state "idle" with phase "complete", "idle" or
// empty: complete; anything else: pending. Compared without regard to case.
TransferState transfer_state(const Json& status);

// The device's own `error` text when it has one, else "设备处理图片失败".
std::string transfer_error_text(const Json& status);

}  // namespace tavik
