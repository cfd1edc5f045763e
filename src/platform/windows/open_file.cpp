#include "platform/open_file.hpp"

#include <windows.h>

namespace tavik::platform {

void OpenFile::close() {
  if (native_ != kNoFile) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = kNoFile;
}

}  // namespace tavik::platform
