#include "platform/program_file.hpp"

#include <windows.h>

#include <string>
#include <system_error>

#include "platform/windows/final_path.hpp"

namespace tavik::platform {

std::filesystem::path program_file() {
  // The call truncates a path longer than the buffer without saying how long it is: the
  // buffer grows until the name fits with room to spare.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      throw std::filesystem::filesystem_error(
          "GetModuleFileNameW",
          std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // The loader's name may run through a link or a short 8.3 name; the final one shows where
  // the program really lies.
  const std::filesystem::path module(buffer);
  if (std::optional<std::filesystem::path> resolved = final_path(module))
    return without_verbatim_prefix(*resolved);
  return module;
}

}  // namespace tavik::platform
