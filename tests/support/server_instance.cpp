#include "support/server_instance.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/raw_http.hpp"

namespace tavik::testing {

std::filesystem::path ServerInstance::program() const {
  return dir() / server_file_name();
}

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
  if (!options_.wait_until_listening) return;
  // A server that ends before it listens says so at once, with its exit status, instead of
  // after the whole wait.
  const std::string host = options_.host == "0.0.0.0" ? "127.0.0.1" : options_.host;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!wait_for_port(host, options_.port, 0.2)) {
    if (const std::optional<int> status = process_.wait(0)) {
      throw std::runtime_error("server ended with status " + std::to_string(*status) +
                               " before listening: " + errors());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("server did not start listening: " + errors());
    }
  }
}

}  // namespace tavik::testing
