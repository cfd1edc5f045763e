#include "support/server_instance.hpp"

#include <stdexcept>

#include "support/raw_http.hpp"

namespace tavik::testing {

std::filesystem::path ServerInstance::program() const { return dir() / server_file_name(); }

std::vector<std::string> ServerInstance::command(const std::vector<std::string>& args) const {
  return program_command(program(), args);
}

ServerInstance::ServerInstance(const ServerOptions& options) : ServerInstance(options, false) {}

ServerInstance::ServerInstance(const ServerOptions& options, bool defer_start) : options_(options) {
  namespace fs = std::filesystem;
  fs::copy_file(server_program(), program());
  if (options_.with_web) {
    fs::copy(fs::path(TAVIK_SOURCE_DIR) / "web", web_dir(), fs::copy_options::recursive);
  }
  if (!defer_start) start();
}

void ServerInstance::start() {
  std::vector<std::string> args = {"--no-browser", "--host", options_.host, "--port",
                                   std::to_string(options_.port)};
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  const std::vector<std::string> argv = command(args);
  process_ = Process::start(argv, dir(), dir() / "stdout.log", dir() / "stderr.log");
  if (options_.wait_until_listening && !wait_for_port(options_.host == "0.0.0.0" ? "127.0.0.1" : options_.host,
                                                      options_.port, 20.0)) {
    throw std::runtime_error("server did not start listening: " + errors());
  }
}

}  // namespace tavik::testing
