#pragma once
// A device simulator started from a configuration text, recording every
// request it receives; stopped when the object goes.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "support/process.hpp"

namespace tavik::testing {

class SimulatorInstance {
 public:
  // An extra argument "{dir}" stands for the simulator's own folder.
  explicit SimulatorInstance(const std::string& config, std::vector<std::string> extra_args = {});

  // Whether the simulator said it is ready within 20 s.
  bool ready() const { return ready_; }
  std::string errors() const { return process_.stderr_text(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The recording as the simulator wrote it: one JSON line per request.
  std::string recorded() const;
  // The recorded requests in arrival order; with an address, only those sent to it.
  std::vector<Json> requests(std::string_view ip = {}) const;
  // The same, each as "ip METHOD target".
  std::vector<std::string> request_lines() const;

 private:
  TempDir dir_;
  Process process_;
  bool ready_ = false;
};

// The recorded request's first header of that name, or null.
Json header_value(const Json& request, std::string_view name);

}  // namespace tavik::testing
