#include "support/server_instance.hpp"

#include <stdexcept>

#include "support/raw_http.hpp"

namespace tavik::testing {

ServerInstance::ServerInstance(const ServerOptions& options) : ServerInstance(options, false) {}

ServerInstance::ServerInstance(const ServerOptions& options, bool defer_start) : options_(options) {
  namespace fs = std::filesystem;
  fs::copy_file(TAVIK_SERVER_BIN, dir() / "local_server");
  if (options_.with_web) {
    fs::copy(fs::path(TAVIK_SOURCE_DIR) / "web", web_dir(), fs::copy_options::recursive);
  }
  if (!defer_start) start();
}

void ServerInstance::start() {
  std::vector<std::string> argv = {(dir() / "local_server").string(), "--no-browser", "--host", options_.host,
                                   "--port", std::to_string(options_.port)};
  argv.insert(argv.end(), options_.extra_args.begin(), options_.extra_args.end());
  process_ = Process::start(argv, dir(), dir() / "stdout.log", dir() / "stderr.log");
  if (options_.wait_until_listening && !wait_for_port(options_.host == "0.0.0.0" ? "127.0.0.1" : options_.host,
                                                      options_.port, 20.0)) {
    throw std::runtime_error("server did not start listening: " + errors());
  }
}

}  // namespace tavik::testing
