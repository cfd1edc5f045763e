#include "platform/allocator_tuning.hpp"

namespace tavik::platform {

// The Windows heap keeps freed blocks for reuse by itself and has no thresholds to set.
void keep_reply_memory() {}

}  // namespace tavik::platform
