#include "platform/console.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/utf16.hpp"

namespace tavik::platform {

namespace {

// A console gets UTF-16 through WriteConsoleW, which puts the characters into the console's
// buffer as they are, whatever code page the console has (936 on a Chinese Windows, 437 or
// 850 elsewhere), in cmd.exe, PowerShell and Windows Terminal alike. Switching the console to
// CP_UTF8 instead would change a setting that outlives this process for everything started
// in the same window later, and older console hosts garble a UTF-8 character that arrives split
// across two writes. Invalid UTF-8 (a client's request line, say) shows as
// U+FFFD.
void write_console(HANDLE console, std::string_view utf8) {
  const std::wstring wide = windows::utf16_of(utf8);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const DWORD rest = static_cast<DWORD>(wide.size() - done);
    if (!::WriteConsoleW(console, wide.data() + done, rest, &written, nullptr) || written == 0)
      return;
    done += written;
  }
}

// Files and pipes get the bytes themselves, through WriteFile rather than the C runtime, whose
// text mode would turn every line feed into CR LF.
void write_bytes(HANDLE file, std::string_view utf8) {
  std::size_t done = 0;
  while (done < utf8.size()) {
    DWORD written = 0;
    const std::size_t rest = utf8.size() - done;
    const DWORD piece = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
    if (!::WriteFile(file, utf8.data() + done, piece, &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace

void write_standard_stream(StandardStream stream, std::string_view utf8) {
  const HANDLE handle =
      ::GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // No stream at all (started without a console and without redirection).
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    write_console(handle, utf8);
  } else {
    write_bytes(handle, utf8);
  }
}

}  // namespace tavik::platform
