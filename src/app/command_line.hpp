#pragma once
// The command line: --host, --port, --no-browser, --allow-host, --new-access-key, --open-lan,
// the help option and --licenses.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavik {

struct CommandLine {
  std::string host = "0.0.0.0";
  // Any decimal integer is taken here; whether it is a usable TCP port is
  // the listening socket's question, so an out-of-range port fails like a
  // bind failure and not like a malformed command line.
  std::int64_t port = 8765;
  std::string port_text = "8765";  // as given (blanks trimmed), for messages about it
  bool no_browser = false;
  // Host names besides this computer's own under which browsers may reach
  // the server (--allow-host, repeatable).
  std::vector<std::string> allowed_hosts;
  // Replace the access key at start (--new-access-key) and go on serving.
  bool new_access_key = false;
  // Serve every client of the network without the access key (--open-lan).
  bool open_lan = false;
};

// Reads argv into out. Returns nothing when the program goes on, or the exit
// status to end with: 0 after the help text or the licence notices (on standard output), 2 after a
// usage line and an error line on the error stream.
std::optional<int> parse_command_line(int argc, const char* const* argv, CommandLine& out);

}  // namespace tavik
