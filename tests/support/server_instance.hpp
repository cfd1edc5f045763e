#pragma once
// The real executable started from a temporary folder of its own, with a `web`
// folder beside it, so that its data/ lands there too.
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/program_under_test.hpp"

namespace tavik::testing {

struct ServerOptions {
  int port = 18765;
  std::string host = "127.0.0.1";
  std::vector<std::string> extra_args;  // appended after --no-browser --host --port
  bool with_web = true;                 // copy the repository's web/ beside the program
  bool wait_until_listening = true;
};

class ServerInstance {
 public:
  explicit ServerInstance(const ServerOptions& options = {});
  // Prepares the folder without starting; start() then launches.
  ServerInstance(const ServerOptions& options, bool defer_start);
  void start();

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir() / "data"; }
  std::filesystem::path web_dir() const { return dir() / "web"; }
  // The copy of the program in dir(), and the command that starts it with these arguments
  // (under the launcher when the Windows program is under test).
  std::filesystem::path program() const;
  std::vector<std::string> command(const std::vector<std::string>& args) const;
  int port() const { return options_.port; }
  Process& process() { return process_; }
  std::string output() const { return process_.stdout_text(); }
  std::string errors() const { return process_.stderr_text(); }

 private:
  ServerOptions options_;
  TempDir dir_;
  Process process_;
};

}  // namespace tavik::testing
