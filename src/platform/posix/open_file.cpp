#include "platform/open_file.hpp"

#include <unistd.h>

namespace tavik::platform {

void OpenFile::close() {
  if (native_ != kNoFile) ::close(static_cast<int>(native_));
  native_ = kNoFile;
}

}  // namespace tavik::platform
