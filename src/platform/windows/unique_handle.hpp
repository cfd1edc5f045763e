#pragma once
// A handle the Windows implementations own for the length of one call (a file opened to look
// at it, a process token), closed however the call ends.
#include <windows.h>

#include <memory>

namespace tavik::platform::windows {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace tavik::platform::windows
