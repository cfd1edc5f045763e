#include "support/program_under_test.hpp"

#include <cstdlib>

namespace tavik::testing {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool windows_program() {
  return !environment("TAVIK_SERVER_EXE").empty();
}

std::filesystem::path server_program() {
  return windows_program() ? std::filesystem::path(environment("TAVIK_SERVER_EXE"))
                           : std::filesystem::path(TAVIK_SERVER_BIN);
}

std::filesystem::path packaged_program() {
  if (!windows_program()) return TAVIK_PACKAGED_BIN;
  return environment("TAVIK_PACKAGED_EXE");
}

std::string server_file_name() {
  return windows_program() ? "local_server.exe" : "local_server";
}

std::string packaged_file_name() {
  return windows_program() ? "tavik-lan-control.exe" : "tavik-lan-control";
}

std::vector<std::string> program_command(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (const std::string launcher = environment("TAVIK_SERVER_LAUNCHER"); !launcher.empty())
    argv.push_back(launcher);
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string native_newline() {
  return windows_program() ? "\r\n" : "\n";
}

std::string native_separators(std::string relative) {
  if (windows_program())
    for (char& c : relative)
      if (c == '/') c = '\\';
  return relative;
}

std::string native_path(const std::filesystem::path& path) {
  if (!windows_program()) return path.string();
  std::string text = "Z:" + path.generic_string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

}  // namespace tavik::testing
