/*
 * Sorts a device's transfer status into pending, complete or failed, and supplies the error text
 * for a failed one.
 */
#include "device/transfer_status.hpp"

#include "common/convert.hpp"
#include "common/text.hpp"

namespace tavik {

TransferState transfer_state(const Json& status) {
  const std::string state = to_lower(text_of_member(status, "state"));
  const std::string phase = to_lower(text_of_member(status, "phase"));
  // Tested first, so an idle state with phase "error" counts as failed.
  if (state == "error" || phase == "error") return TransferState::failed;
  // Idle with some other phase stays pending.
  if (state == "idle" && (phase == "complete" || phase == "idle" || phase.empty())) {
    return TransferState::complete;
  }
  return TransferState::pending;
}

std::string transfer_error_text(const Json& status) {
  const Json* error = member(status, "error");
  return error && truth_of(*error) ? text_of(*error) : std::string("设备处理图片失败");
}

}  // namespace tavik
