#pragma once
// Which build of the program the integration tests drive. By default the Linux build's
// local_server (and tavik-lan-control); the Windows set (make windows-test) names the Windows
// programs and the launcher that runs them on this Linux machine instead:
//   TAVIK_SERVER_EXE      local_server.exe of the Windows build
//   TAVIK_PACKAGED_EXE    the packaged tavik-lan-control.exe
//   TAVIK_SERVER_LAUNCHER the program that starts them (Wine's wine64)
// The tests themselves stay on Linux either way.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::testing {

// True when the tests drive the Windows programs.
bool windows_program();

// The program to copy for a test: the unpackaged or the packaged build.
std::filesystem::path server_program();
std::filesystem::path packaged_program();
// The file name the copy gets beside its web folder or alone: with ".exe" on Windows.
std::string server_file_name();
std::string packaged_file_name();

// The command that starts a copy of the program: the launcher (if any), then the program and
// its arguments.
std::vector<std::string> program_command(const std::filesystem::path& program,
                                         const std::vector<std::string>& args);

// The line ending the program writes its text files with: "\r\n" on Windows.
std::string native_newline();

// A path of this machine as the program names it: as it is, or as Wine shows the Linux file
// system to Windows programs (drive Z:, backslashes).
std::string native_path(const std::filesystem::path& path);
// A relative path written with '/' as the program writes it: with '\\' on Windows.
std::string native_separators(std::string relative);

}  // namespace tavik::testing

// For a case about a fact of Linux alone (file modes, symbolic links, /proc, signals other than
// Ctrl+C): skipped, with the reason, when the Windows program is under test.
#define TAVIK_LINUX_ONLY(reason)                                                       \
  do {                                                                                 \
    if (::tavik::testing::windows_program()) GTEST_SKIP() << "Linux only: " << reason; \
  } while (false)
